/*
 * Collects a category, a rating and a text in FeedbackBloc and sends them through an exchangeable
 * sender function. The sections write straight into the bloc's subjects and text model, and
 * builders redraw the chips, the rating and the send button when these change. A tap on the send
 * button runs submitFeedback(), which reports the outcome as a toast, and then the page's
 * follow-up callback. Since the user can leave during the sending, the coroutines check a shared
 * flag or a QPointer after they resume. FeedbackPage owns the bloc and must delete its sections
 * before it.
 */
#include "talvo_app/screens/feedback/feedback_page.h"

#include "pemra_components/accessibility.h"
#include "pemra_utils/async.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "talvo_app/shell/desktop_container.h"
#include "pemra_utils/error.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_utils/log.h"
#include "pemra_components/page_container.h"
#include "talvo_app/screens/page_factories.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "pemra_components/tappable.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace talvo {

// The names serve both as the category in the request and as part of the chips' object names, so
// changing one affects both. A value outside the enum gives an empty string.
QString valueName(FeedbackCategory category)
{
    switch (category) {
    case FeedbackCategory::bug:
        return QStringLiteral("bug");
    case FeedbackCategory::general:
        return QStringLiteral("general");
    case FeedbackCategory::featureRequest:
        return QStringLiteral("featureRequest");
    }
    return {};
}

// ---------------------------------------------------------------- component

FeedbackBloc::FeedbackBloc(TalvoBackendBloc& backend)
    : FeedbackBloc([api = &backend.api()](MainV1SubmitFeedbackPostRequestBody body) {
        // Only a pointer to the backend's API is captured, so the backend has to outlive this
        // component.
        return api->mainV1SubmitFeedbackPost(std::move(body));
    })
{
}

// The other constructor ends here too. Sending is known to the component only as this function, so
// it can run with any sender that returns the same kind of task.
FeedbackBloc::FeedbackBloc(FeedbackSender sender)
    : m_send(std::move(sender))
{
}

// Tells a submitFeedback() that is still waiting for its answer that the members are gone.
FeedbackBloc::~FeedbackBloc()
{
    *m_alive = false;
}

QCoro::Task<void> FeedbackBloc::submitFeedback()
{
    // A second call during a running one ends at once, so one component sends one feedback at a
    // time.
    if (isSubmitting.value())
        co_return;
    // A copy of the shared pointer in the coroutine frame, which can still be read after the
    // component is destroyed.
    auto alive = m_alive;
    isSubmitting.add(true);
    // The values are copied before the first suspension. What the user changes during the sending
    // does not alter the request.
    MainV1SubmitFeedbackPostRequestBody body;
    body.category = valueName(category.value());
    body.rating = rating.value();
    body.feedback = text.text();
    QString failure;
    try {
        auto sending = m_send(std::move(body));
        // A refusal with status 503 and the error text "busy" becomes "HTTP 503: busy"; without an
        // error text it is "HTTP 503".
        const auto response = co_await std::move(sending);
        // a refusal by the service did not store the feedback: it is reported like a lost connection
        if (!response.isSuccessful())
            failure = QStringLiteral("HTTP %1%2")
                          .arg(response.status)
                          .arg(response.error ? QStringLiteral(": ") + *response.error : QString());
    } catch (...) {
        failure = errorText(std::current_exception());
        if (failure.isEmpty())
            failure = QStringLiteral("unknown failure");
    }
    // The toasts do not depend on the component still being there: a user who has already left the
    // page is told the outcome as well.
    if (failure.isEmpty()) {
        ToastBuilder::showAutoCloseToast(kSuccess, std::nullopt, ToastType::success);
    } else {
        // The details go to the log only; the user sees the fixed texts.
        logLine(QStringLiteral("Error sending feedback: ") + failure);
        ToastBuilder::showSimpleToast(kFailure, kFailureDetail);
    }
    // Reached after success and failure alike, so the button becomes usable again. If the
    // component was destroyed during the wait, isSubmitting no longer exists and must not be
    // touched.
    if (*alive)
        isSubmitting.add(false);
}

// ---------------------------------------------------------------- sections

namespace {

// Lines of widgets that wrap to the next line when the width runs out.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent, int spacing)
        : QLayout(parent)
        , m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns its items, and QLayout does not delete them for a subclass. It has to happen
    // here, while this class's takeAt() can still be called. The widgets themselves belong to the
    // parent widget.
    ~WrapLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // An index out of range gives null, which Qt relies on when it walks a layout until no item is
    // left.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same routine that later places the items, so the reserved height matches
    // the lines that result. Only the width matters, so the height of the rectangle is 0.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest width and the largest height among the items, because in the narrowest case each
    // line holds a single item. The height needed for several lines comes from heightForWidth().
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem* item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Walks the items from left to right and returns the height used. With width 200, spacing 8
    // and three items of 90 x 30, the first two start at x = 0 and 98. The third would reach from
    // 196 to 286, so it moves to y = 38 and the result is 68. With `apply` false nothing is moved,
    // and without items the height is 0.
    int place(const QRect& rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // The first item of a line is never wrapped, even if it is wider than the line, since
            // that would only leave an empty line above it. QRect::right() is one less than the
            // left edge plus the width, hence the + 1.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + m_spacing;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            // The next line starts below the tallest item of this one.
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y();
    }
    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// Returns the label it was given, so the call can be nested around makeLabel().
QLabel* wrapped(QLabel* label)
{
    label->setWordWrap(true);
    return label;
}

QWidget* headerSection()
{
    auto* square = new QWidget;
    square->setFixedSize(48, 48);
    auto* squareLayout = new QHBoxLayout(square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    squareLayout->addWidget(new Icon(QStringLiteral("feedback"), 24, Colors::blue), 0, Qt::AlignCenter);
    TappableStyle style;
    style.background = withAlpha(Colors::blue, 0.1);
    style.radius = Radii(12);
    // The tappable gets no action; here it only supplies the tinted, rounded background for the
    // icon.
    auto* iconBox = new SimpleTappable(style, {}, square);

    auto* title = wrapped(makeLabel(
        QStringLiteral("Dein Feedback ist uns wichtig!"), 22, Typography::semiBold, ColorRoles::fixed(Colors::blue)));
    title->setObjectName(QStringLiteral("feedbackTitle"));
    auto* subtitle = wrapped(
        makeLabel(QStringLiteral("Hilf uns dabei, Talvo zu verbessern"), 14, Typography::regular, ColorRoles::muted()));
    auto* texts = new QWidget;
    auto* textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->setSpacing(4);
    textsLayout->addWidget(title);
    textsLayout->addWidget(subtitle);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(16);
    rowLayout->addWidget(iconBox, 0, Qt::AlignVCenter);
    // The stretch gives the texts all the width the icon leaves, and the wrapping labels need that
    // to break beside it.
    rowLayout->addWidget(texts, 1);
    auto* card = new PemraGradientCard(row, QMargins(20, 20, 20, 20));
    card->setObjectName(QStringLiteral("_HeaderSection"));
    return card;
}

// What one chip needs: the value it selects, its visible text and its icon name.
struct CategoryInfo {
    FeedbackCategory value;
    QString text;
    QString icon;
};

// The order here is the order on the page. A new category needs an entry here and a name in
// valueName().
const std::vector<CategoryInfo>& categories()
{
    static const std::vector<CategoryInfo> list {
        { FeedbackCategory::bug, QStringLiteral("Fehler melden"), QStringLiteral("bug_report") },
        { FeedbackCategory::general, QStringLiteral("Allgemeines Feedback"), QStringLiteral("chat_bubble") },
        { FeedbackCategory::featureRequest, QStringLiteral("Feature-Wunsch"), QStringLiteral("lightbulb") },
    };
    return list;
}

// A chip is drawn for one fixed selection state and does not change later; categorySection()
// builds new chips when the category changes.
QWidget* categoryChip(const CategoryInfo& info, bool selected, std::function<void()> onTap)
{
    TappableStyle style;
    style.radius = Radii(8);
    style.padding = QMargins(12, 8, 12, 8);
    if (selected) {
        style.background = withAlpha(Colors::blue, 0.15);
        style.borderColor = withAlpha(Colors::blue, 0.4);
        style.borderWidth = 2;
    } else {
        // The unselected background differs between light and dark, so it is given as a function
        // of the brightness. The selected one is a translucent blue that serves for both.
        style.backgroundByBrightness
            = [](bool dark) { return dark ? QColor(0x27, 0x27, 0x2A) : QColor(0xF4, 0xF4, 0xF5); };
        style.borderColor = withAlpha(Colors::greyMid, 0.2);
        style.borderWidth = 1;
    }
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    const ColorRole color = selected ? ColorRoles::fixed(Colors::blue) : ColorRoles::muted();
    l->addWidget(new Icon(info.icon, 16, color));
    l->addWidget(makeLabel(info.text, 14, selected ? Typography::semiBold : Typography::medium, color));
    auto* chip = new SimpleTappable(style, std::move(onTap), row);
    chip->setObjectName(QStringLiteral("_CategoryChip_") + valueName(info.value));
    chip->setAccessibleName(info.text);
    // Announced as a radio button because choosing one category replaces the previous choice.
    Accessibility::setRole(chip, QAccessible::RadioButton);
    Accessibility::setChecked(chip, selected);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

QWidget* categorySection(FeedbackBloc& bloc)
{
    // A tap only writes the category into the bloc. The subject then triggers this builder, which
    // draws the whole set again with the new selection, so the highlight cannot differ from the
    // stored value.
    auto* chips = new DataSubjectBuilder<FeedbackCategory>(
        bloc.category, [b = &bloc](QWidget*, const FeedbackCategory& current) -> QWidget* {
            auto* box = new QWidget;
            box->setObjectName(QStringLiteral("categoryChips"));
            auto* wrap = new WrapLayout(box, 8);
            for (const auto& info : categories())
                wrap->addWidget(categoryChip(info, info.value == current, [b, v = info.value] { b->category.add(v); }));
            return box;
        });
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("_CategorySection"));
    auto* l = new QVBoxLayout(section);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(new SectionHeader(QStringLiteral("Kategorie")));
    l->addWidget(chips);
    return section;
}

// Gives "1 Stern" but "2 Sterne". The text is used as tooltip and as accessible name.
QString starTooltip(int n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" Stern") : QStringLiteral(" Sterne"));
}

QWidget* starButton(int n, int rating, std::function<void()> onTap)
{
    // All buttons up to the rating are filled, but only the one equal to it counts as checked.
    // With a rating of 3, buttons 1 to 3 are filled and button 3 alone is announced as selected.
    const bool filled = rating >= n;
    TappableStyle style;
    style.radius = Radii(8);
    style.padding = QMargins(6, 6, 6, 6);
    style.tooltip = starTooltip(n);
    style.background = filled ? withAlpha(Colors::blue, 0.1) : QColor(Qt::transparent);
    auto* icon = filled ? new Icon(QStringLiteral("mic"), 28, Colors::blue)
                        : new Icon(QStringLiteral("mic_none"), 28, Colors::greyMid);
    auto* button = new SimpleTappable(style, std::move(onTap), icon);
    button->setObjectName(QStringLiteral("_StarButton_%1").arg(n));
    button->setAccessibleName(starTooltip(n));
    Accessibility::setRole(button, QAccessible::RadioButton);
    Accessibility::setChecked(button, n == rating);
    return button;
}

QWidget* ratingSection(FeedbackBloc& bloc)
{
    auto* stars = new DataSubjectBuilder<int>(bloc.rating, [b = &bloc](QWidget*, const int& rating) -> QWidget* {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("ratingButtons"));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        for (int n = 1; n <= 5; ++n)
            l->addWidget(starButton(n, rating, [b, n] { b->rating.add(n); }));
        // Takes up the remaining width, so the buttons stay together on the left.
        l->addStretch();
        return row;
    });
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("_RatingSection"));
    auto* l = new QVBoxLayout(section);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(makeLabel(QStringLiteral("Bewertung"), 16, Typography::semiBold, ColorRoles::foreground()));
    l->addWidget(wrapped(makeLabel(QStringLiteral("Wie bewerten Deine bisherige Erfahrung mit Talvo?"), 14,
        Typography::regular, ColorRoles::muted())));
    l->addWidget(stars);
    return section;
}

// The field edits the bloc's own text model. submitFeedback() reads the same model, and the send
// section listens to it, so nothing has to be copied between them.
QWidget* textSection(FeedbackBloc& bloc)
{
    StyledTextfieldOptions options;
    options.hint = QStringLiteral("Beschreiben Sie Ihr Feedback hier...");
    options.minLines = 4;
    options.maxLines = 6;
    options.keyboard = KeyboardKind::multiline;
    auto* field = new StyledTextfield(&bloc.text, options);
    field->setObjectName(QStringLiteral("feedbackText"));
    field->editor()->setAccessibleName(QStringLiteral("Dein Feedback"));
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("_FeedbackTextSection"));
    auto* l = new QVBoxLayout(section);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(makeLabel(QStringLiteral("Dein Feedback"), 16, Typography::semiBold, ColorRoles::foreground()));
    l->addWidget(
        wrapped(makeLabel(QStringLiteral("Teilen uns deine Gedanken, Verbesserungsvorschläge oder Probleme mit."), 14,
            Typography::regular, ColorRoles::muted())));
    l->addWidget(field);
    return section;
}

// The send button; while sending, a spinner stands where the icon goes.
class SubmitButton : public Button {
public:
    // Whether it is sending is fixed at construction. submitSection() makes a new button when that
    // changes.
    SubmitButton(bool submitting, std::function<void()> onTap)
        : Button(submitting ? QStringLiteral("Wird gesendet...") : QStringLiteral("Feedback senden"),
            ButtonType::primary, std::move(onTap),
            // while sending the icon place stays free for the spinner
            submitting ? QStringLiteral(" ") : QStringLiteral("send"))
    {
        setObjectName(QStringLiteral("submitFeedbackButton"));
        setAccessibleName(label());
        if (submitting) {
            m_spinner = new ProgressIndicator(16, this);
            m_spinner->setObjectName(QStringLiteral("submitProgress"));
            m_spinner->setAccessibleName(label());
        }
    }

protected:
    // The position depends on the button's width, which is known only once the layout has sized
    // it, so it is worked out anew on each resize.
    void resizeEvent(QResizeEvent* event) override
    {
        Button::resizeEvent(event);
        if (!m_spinner)
            return;
        // where the button draws its 18-pixel icon: left of the centred label, 8 pixels apart
        const QFontMetrics fm(font());
        // With a label 100 pixels wide in a button 300 wide and 40 high, and the upper limit not
        // reached, the total is 126 and x is 150 - 63 = 87. The 16-pixel spinner goes to 88, which
        // centres it in the 18-pixel icon place, and to y = 20 - 8 = 12. The limit applies when
        // the label is too long for the button.
        const int total = std::min(18 + 8 + fm.horizontalAdvance(label()), width() - 2 * kRingMargin - 24);
        const int x = width() / 2 - total / 2;
        m_spinner->move(x + 1, height() / 2 - 8);
    }

private:
    ProgressIndicator* m_spinner = nullptr;
};

// Keeps exactly one current send button in the holder and replaces it whenever the text or the
// sending state changes.
QWidget* submitSection(FeedbackBloc& bloc, std::function<void()> onSubmit)
{
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("_SubmitSection"));
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    // `rebuild` is copied into several connections, and all copies must see the same current
    // button. The pointer therefore lives on the heap and is freed with the holder.
    auto* current = new QPointer<QWidget>();
    auto rebuild = [holder, l, current, b = &bloc, onSubmit] {
        const bool submitting = b->isSubmitting.value();
        std::function<void()> action;
        // While sending, or when the bloc does not allow it, the button gets an empty action, so a
        // tap has nothing to start.
        if (!submitting && b->canSubmit())
            action = onSubmit;
        QPointer<QWidget> old = *current;
        // Read before the new button is made and the old one hidden, because hiding a widget takes
        // its focus away.
        const bool hadFocus = old && old->hasFocus();
        auto* next = new SubmitButton(submitting, action);
        *current = next;
        l->addWidget(next);
        // shown now, so it can take the focus before the old button goes
        if (holder->isVisible())
            next->show();
        if (hadFocus)
            next->setFocus(Qt::TabFocusReason);
        if (old) {
            // Hidden at once, so the two buttons are not seen together. Deletion waits for the
            // event loop, because the rebuild can be caused by the old button's own tap, which
            // sets isSubmitting.
            old->hide();
            old->deleteLater();
        }
    };
    rebuild();
    QObject::connect(holder, &QObject::destroyed, [current] { delete current; });
    // The holder as context ends this connection with it, so `rebuild` does not run on a deleted
    // holder or layout.
    QObject::connect(&bloc.text, &TextEditingModel::textChanged, holder, [rebuild](const QString&) { rebuild(); });
    // The subscription has to last as long as the holder, not just until this function returns. It
    // is deleted with the holder, and the listener ends with it.
    auto* subscription = new Subscription(bloc.isSubmitting.listen([rebuild](const bool&) { rebuild(); }));
    QObject::connect(holder, &QObject::destroyed, [subscription] { delete subscription; });
    return holder;
}

} // namespace

// ---------------------------------------------------------------- page

FeedbackPage::FeedbackPage(TalvoBackendBloc& backend, std::function<void()> afterSubmit, QWidget* parent)
    : FeedbackPage(std::make_unique<FeedbackBloc>(backend), std::move(afterSubmit), parent)
{
}

FeedbackPage::FeedbackPage(std::unique_ptr<FeedbackBloc> bloc, std::function<void()> afterSubmit, QWidget* parent)
    : QWidget(parent)
    , m_bloc(std::move(bloc))
{
    setObjectName(QStringLiteral("FeedbackPage"));
    FeedbackBloc& b = *m_bloc;
    // The action can still be called, and the sending can still be running, when the page is gone.
    // The QPointer makes that visible.
    QPointer<FeedbackPage> self(this);
    auto onSubmit = [self, afterSubmit] {
        if (!self)
            return;
        // The coroutine lambda captures nothing and takes everything as parameters. Parameters are
        // copied into the coroutine frame, whereas captures would stay in the lambda object, which
        // is gone once this function returns, long before the answer arrives.
        auto run = [](QPointer<FeedbackPage> page, std::function<void()> after) -> QCoro::Task<void> {
            co_await page->bloc().submitFeedback();
            // back to the previous page in both outcomes, unless the page is gone already
            if (page && after)
                after();
        };
        startDetached(run(self, afterSubmit), QStringLiteral("Sending feedback"));
    };

    auto* scroll = new ScrollBody;
    scroll->setObjectName(QStringLiteral("feedbackScroll"));
    scroll->addSection(new SliverGap(32));
    const QList<QWidget*> sections { headerSection(), categorySection(b), ratingSection(b), textSection(b),
        submitSection(b, onSubmit) };
    // The gap comes before each section except the first, so the five sections have four gaps of
    // 24 between them. The outer distances of 32 and 64 are added separately.
    for (int i = 0; i < sections.size(); ++i) {
        if (i > 0)
            scroll->addSection(new SliverGap(24));
        scroll->addSection(new SliverChild(sections[i]));
    }
    scroll->addSection(new SliverGap(64));
    // Makes the bloc available to the widgets below the provider. It is passed as a plain pointer;
    // m_bloc remains the owner.
    auto* provider = BlocProvider<FeedbackBloc>::create(m_bloc.get(), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(provider);
}

// Members are destroyed before QWidget's destructor deletes the children, so without this loop the
// sections would outlive m_bloc. Only direct children are listed, because deeper ones are deleted
// along with their parents.
FeedbackPage::~FeedbackPage()
{
    // the sections watch the component: they go first
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

// `onSent` becomes the page's follow-up callback, so it also runs after a failed submission,
// provided the page still exists.
QWidget* buildFeedbackScreen(QWidget* context, TalvoBackendBloc& backend, std::function<void()> onSent)
{
    return new AuthenticatedDesktopContainer(context,
        { .title = FeedbackPage::kTitle,
            .navigationState = NavigationState::feedback,
            .content = new FeedbackPage(backend, std::move(onSent)) });
}

} // namespace talvo
