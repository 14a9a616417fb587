/*
 * Builds the modal pages and the coroutines that show them and hand back their result. Modal::show
 * fills a ModalSheet inside a ModalRoute and waits for the route that OverlayHost opens; InfoModal
 * pads a body and goes through Modal::show, and ConfirmModal goes through InfoModal and turns the
 * result into a yes or no. AdaptiveCupertinoModal opens a ModalRoute too, around a card of its
 * own. Buttons end a modal by closing the route from their own place in it, and a value given
 * there is what the waiting caller receives. The select section swaps its content between a
 * loading mark and a list.
 */
#include "pemra_components/modal.h"

#include "pemra_components/icons.h"
#include "pemra_components/theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace talvo {

ModalTitle::ModalTitle(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("ModalTitle"));
    setFont(Typography::font(22, Typography::bold));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

namespace {
TappableStyle modalTappableStyle(const QString& tooltip)
{
    TappableStyle s;
    s.radius = 8;
    s.tooltip = tooltip;
    s.padding = QMargins(6, 6, 6, 6);
    return s;
}

} // namespace

ModalTappable::ModalTappable(
    const QString& tooltip, const QString& icon, std::function<void()> onTap, int iconSize, QWidget* parent)
    : SimpleTappable(modalTappableStyle(tooltip), std::move(onTap), new Icon(icon, iconSize), parent)
{
    setObjectName(QStringLiteral("ModalTappable"));
}

ModalBody ModalBody::simple(const QString& title, WidgetBuilder child)
{
    ModalBody body;
    body.title = title;
    body.content.push_back(std::move(child));
    return body;
}

ModalSheet::ModalSheet(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ModalSheet"));
}

// Call it once, after the route has been made around the sheet: the builders and the close
// button's text use the sheet as their context. A second call would find a layout already set.
void ModalSheet::populate(const ModalBody& body)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("modalTopBar"));
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(16, 14, 12, 10);
    bar->setSpacing(4);
    if (body.topBarLeading) {
        for (auto* action : body.topBarLeading(this))
            bar->addWidget(action, 0, Qt::AlignVCenter);
        // The gap is added for actions that were really returned; an empty list leaves the title
        // at the left margin.
        if (bar->count() > 0)
            bar->addSpacing(6);
    }
    QWidget* title = nullptr;
    // A title text wins over titleBuilder. Without either, or when the builder returns null, the
    // stretch takes the title's place and keeps the close button at the right edge.
    if (body.title)
        title = new ModalTitle(*body.title);
    else if (body.titleBuilder)
        title = body.titleBuilder(this);
    if (title)
        bar->addWidget(title, 1, Qt::AlignVCenter);
    else
        bar->addStretch(1);
    auto* close = new ModalTappable(
        cl(this).close(), QStringLiteral("close"), [this] { OverlayHost::closeRoute(this); }, 24);
    close->setObjectName(QStringLiteral("modalCloseButton"));
    bar->addWidget(close, 0, Qt::AlignTop);
    m_close = close;
    column->addWidget(m_topBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // the page's controls take the keyboard, not the invisible scroll view around them
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    applyScrollBarStyle(m_scroll->verticalScrollBar());
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("modalContent"));
    m_content->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(m_content);
    sections->setContentsMargins(0, 0, 0, 8);
    sections->setSpacing(0);
    m_scroll->setWidget(m_content);
    // setWidget turns the background on; the sheet's own surface shows through instead
    m_content->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    for (const auto& build : body.content) {
        // builders see the page they will live on
        if (QWidget* section = build(m_content))
            sections->addWidget(section);
    }
    column->addWidget(m_scroll, 1);
    m_content->installEventFilter(this);
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event)
{
    // the scroll view keeps its content's size changes to itself; the route that places the card hears of them
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    return QWidget::eventFilter(watched, event);
}

// Adds up the bar and the content as their layouts measure them at this width. The scroll area is
// not asked, because its own size hint is limited and would not grow with a long page. Before
// populate() there is no bar and the result is 0.
int ModalSheet::heightForWidth(int width) const
{
    if (!m_topBar)
        return 0;
    const int bar = m_topBar->layout()->hasHeightForWidth() ? m_topBar->layout()->totalHeightForWidth(width)
                                                            : m_topBar->sizeHint().height();
    auto* l = m_content->layout();
    const int content = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    return bar + content + 2;
}

QSize ModalSheet::sizeHint() const
{
    return QSize(420, heightForWidth(420));
}

void ModalSheet::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Radii radii(16);
    // The corner radii arrive as a dynamic property holding four numbers; a list of another length
    // leaves 16 at every corner.
    const QList<double> r = property("modalRadii").value<QList<double>>();
    if (r.size() == 4)
        radii = Radii(r[0], r[1], r[2], r[3]);
    // Moved in by half a pixel so that the 1-pixel outline covers whole pixels inside the widget
    // instead of being cut at its edge.
    const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedPath(rect, radii), t.surface);
    p.setPen(QPen(t.isDark() ? QColor(0x27, 0x27, 0x2A) : QColor(0, 0, 0, 20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(rect, radii));
    if (property("modalHandle").toBool()) {
        // the grip that tells a sheet can be dragged down
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(t.mutedForeground, 0.4));
        // The grip is 36 wide and centred: on a sheet 420 wide it runs from 192 to 228.
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 6, 36, 4), 2, 2);
    }
}

// An error thrown in here is kept in the task and reaches the caller when it awaits the task. The
// route stays hidden while the sheet is filled, so a builder that fails leaves nothing on the
// screen.
QCoro::Task<std::optional<QVariant>> Modal::show(QWidget* context, Modal modal)
{
    OverlayHost* host = OverlayHost::of(context);
    if (!host)
        throw Error(QStringLiteral("Modal.show needs an application frame above its context"));
    auto* sheet = new ModalSheet;
    auto typeBuilder = modal.typeBuilder ? modal.typeBuilder : [](QWidget*) { return ModalType::dialog; };
    // The resolver needs a pointer to the route, so the route is made with an empty one first and
    // gets the real one below, before it is opened.
    auto* route = new ModalRoute(sheet, {}, host);
    route->hide();
    // The resolver is handed to the route and may be copied, so it holds a guarded pointer: once
    // the route is gone, the type builder gets null instead of a dangling address.
    QPointer<ModalRoute> guard(route);
    // the kind is asked with the route as context, so width rules use the window's current width
    auto resolver = [guard, typeBuilder](double width) {
        return resolveModalLayout(typeBuilder(guard ? static_cast<QWidget*>(guard.data()) : nullptr), width);
    };
    route->setResolver(resolver);
    try {
        sheet->populate(modal.body);
    } catch (...) {
        delete route; // never shown; the failure goes to the caller
        throw;
    }
    auto opened = OverlayHost::open(context, route);
    co_return co_await std::move(opened);
}

bool Modal::close(QWidget* context, std::optional<QVariant> result)
{
    return OverlayHost::closeRoute(context, std::move(result));
}

// Null both when there is no host above the context and when the top page is not a ModalRoute.
ModalRoute* Modal::topRoute(const QWidget* context)
{
    OverlayHost* host = OverlayHost::of(context);
    if (!host)
        return nullptr;
    return qobject_cast<ModalRoute*>(host->topPage());
}

} // namespace talvo

namespace talvo {

InfoModalBody::InfoModalBody(const QString& text, QWidget* actions, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("InfoModalBody"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* label = makeLabel(text, 16, Typography::regular);
    label->setObjectName(QStringLiteral("infoText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->addWidget(label);
    l->addSpacing(16);
    if (actions)
        l->addWidget(actions);
}

QCoro::Task<std::optional<QVariant>> InfoModal::open(QWidget* context, InfoModal modal)
{
    auto bodyBuilder = modal.body;
    WidgetBuilder padded = [bodyBuilder](QWidget* ctx) -> QWidget* {
        auto* holder = new QWidget(ctx);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(16, 16, 16, 16);
        // Without a body builder the modal shows just the empty padding.
        if (bodyBuilder)
            l->addWidget(bodyBuilder(holder));
        return holder;
    };
    const ModalType type = modal.type;
    auto shown
        = Modal::show(context, Modal { ModalBody::simple(modal.title, padded), [type](QWidget*) { return type; } });
    co_return co_await std::move(shown);
}

ModalActionsBar::ModalActionsBar(const QList<QWidget*>& controls, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ModalActionsBar"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    for (auto* c : controls)
        l->addWidget(c);
}

// The enabled flag acts through the callback alone: when it is false, the button is given an empty
// one.
OkModalActionsBar::OkModalActionsBar(bool enabled, const QString& label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OkModalActionsBar"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(14, 8, 14, 8);
    m_button = new Button(label, ButtonType::primary, enabled ? std::move(onTap) : std::function<void()>());
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->addWidget(m_button);
}

// The context serves for the cancel text and for building the confirm control, while the cancel
// callback gets the bar itself, which stands inside the modal by then and can be used to close it.
// Without a confirm builder an empty widget holds that control's place.
CancelConfirmModalActionsBar::CancelConfirmModalActionsBar(QWidget* context, WidgetBuilder confirmBuilder,
    std::function<void(QWidget* context)> onCancel, bool cancelLarger, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CancelConfirmModalActionsBar"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // the buttons keep their focus-ring margin, so the visible gap is 16
    l->setSpacing(16 - 2 * Button::kRingMargin);
    m_cancel = new Button(cl(context).cancel(), ButtonType::outline, [this, onCancel] {
        if (onCancel)
            onCancel(this);
    });
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = confirmBuilder ? confirmBuilder(context) : new QWidget;
    // only the stretch factors decide the widths
    m_cancel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_confirm->setSizePolicy(QSizePolicy::Ignored, m_confirm->sizePolicy().verticalPolicy());
    // Of 500 pixels left after the spacing, cancel gets 200 and confirm 300; cancelLarger swaps
    // the two.
    l->addWidget(m_cancel, cancelLarger ? 3 : 2);
    l->addWidget(m_confirm, cancelLarger ? 2 : 3);
}

ConfirmAction ConfirmAction::delete_(QWidget* context)
{
    return { ConfirmActionType::destructive, QStringLiteral("delete"), cl(context).delete_() };
}

// Gives true just for a route closed with a true value. Cancel closes it with false, and an empty
// result, from a modal closed without a value, counts as no too.
QCoro::Task<bool> ConfirmModal::open(QWidget* context) const
{
    // Copied so that the body builder below holds values of its own and no pointer to this object.
    const QString question = this->question;
    const ConfirmAction action = this->action;
    InfoModal info;
    info.title = cl(context).confirmAction();
    info.type = type;
    info.body = [question, action](QWidget* ctx) -> QWidget* {
        auto* bar = new CancelConfirmModalActionsBar(
            ctx,
            [action](QWidget*) -> QWidget* {
                auto* button = new Button(action.label,
                    action.type == ConfirmActionType::destructive ? ButtonType::destructive : ButtonType::primary, {},
                    action.icon);
                button->setObjectName(QStringLiteral("confirmButton"));
                // Set after construction, since the action closes the route from the button itself
                // and needs its pointer.
                button->setTapAction([button] { Modal::close(button, QVariant(true)); });
                return button;
            },
            [](QWidget* c) { Modal::close(c, QVariant(false)); }, false);
        return new InfoModalBody(question, bar);
    };
    auto opened = InfoModal::open(context, std::move(info));
    const auto result = co_await std::move(opened);
    co_return result && result->toBool();
}

namespace detail {

SelectSection::SelectSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SelectSection"));
    Accessibility::setRole(this, QAccessible::List);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(8, 0, 8, 0);
    l->setSpacing(2);
}

// Empties the layout of all it holds, footer and loading mark included. Taking an item does not
// touch its widget, so the widget is hidden at once and deleted when control returns to the event
// loop; without hide() it would stay on screen beside its successors until then. The delayed
// delete also lets a handler of one of these widgets lead here. m_loading is left for the callers
// to set.
void SelectSection::clear()
{
    auto* l = layout();
    while (auto* item = l->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_items.clear();
    m_itemCount = 0;
}

void SelectSection::showLoading()
{
    clear();
    m_loading = true;
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("selectLoading"));
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 24, 0, 32);
    hl->addStretch();
    hl->addWidget(new ProgressIndicator(28));
    hl->addStretch();
    layout()->addWidget(holder);
}

// The items become children of the section and go with the next clear(), so a pointer from item()
// must not be kept beyond that. The footer is left out of m_items and of the count, so item() does
// not return it.
void SelectSection::showItems(const QList<QWidget*>& items, QWidget* footer)
{
    clear();
    m_loading = false;
    for (auto* item : items)
        layout()->addWidget(item);
    m_items = items;
    m_itemCount = static_cast<int>(items.size());
    if (footer)
        layout()->addWidget(footer);
    updateGeometry();
}

QWidget* SelectSection::item(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

} // namespace detail

namespace {
// The radius is half of 32, which makes a circle. Padding of 7 at each side leaves 18, the size of
// the icon the close button puts in.
TappableStyle closeButtonStyle()
{
    TappableStyle s;
    s.width = 32;
    s.height = 32;
    s.radius = 16;
    s.backgroundByBrightness = [](bool dark) { return dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xE9, 0xE9, 0xEB); };
    s.padding = QMargins(7, 7, 7, 7);
    return s;
}

// The surface of the adaptive modal: black on dark, white on light, rounded by the route's kind.
class CupertinoCard : public QWidget {
public:
    explicit CupertinoCard(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("CupertinoCard"));
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Radii radii(16);
        const QList<double> r = property("modalRadii").value<QList<double>>();
        if (r.size() == 4)
            radii = Radii(r[0], r[1], r[2], r[3]);
        const bool dark = Theme::of(this).isDark();
        p.fillPath(roundedPath(QRectF(rect()), radii), dark ? QColor(Qt::black) : QColor(Qt::white));
        // A black card gets a thin outline to set it off; the painter has no brush by default, so
        // drawPath() leaves the fill alone.
        if (dark) {
            p.setPen(QPen(QColor(0x27, 0x27, 0x2A), 1));
            p.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii));
        }
    }
};
} // namespace

CupertinoModalCloseButton::CupertinoModalCloseButton(QWidget* parent)
    : SimpleTappable(closeButtonStyle(), {}, new Icon(QStringLiteral("close"), 18), parent)
{
    setObjectName(QStringLiteral("CupertinoModalCloseButton"));
    setTapAction([this] { OverlayHost::closeRoute(this); });
}

// The text is looked up from the widget's place in the tree, which is not settled yet in the
// constructor. A name set earlier is kept; when no localisations are found the name stays empty
// and the next show tries again.
void CupertinoModalCloseButton::showEvent(QShowEvent* event)
{
    SimpleTappable::showEvent(event);
    if (accessibleName().isEmpty())
        if (const auto* texts = ComponentsLocalizations::of(this))
            setAccessibleName(texts->close());
}

CupertinoModalPageContainer::CupertinoModalPageContainer(const QString& title, QWidget* body, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CupertinoModalPageContainer"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    m_header = new QWidget;
    m_header->setFixedHeight(56);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(16, 0, 16, 0);
    header->setSpacing(8);
    m_close = new CupertinoModalCloseButton;
    m_title = makeLabel(title, 18, Typography::regular, ColorRoles::foreground());
    m_title->setObjectName(QStringLiteral("cupertinoTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    // The title's own width hint is ignored, so a long title cannot widen the header; it gets what
    // is left between the button and the spacer.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 1);
    // as wide as the close button, so the title stays centred in the header
    header->addSpacing(m_close->width() + header->spacing());
    l->addWidget(m_header);
    if (body)
        l->addWidget(body, 1);
}

// Chooses between pop-up and rising sheet once, from the host's width at opening. Unlike in
// Modal::show, the resolver ignores the width it is given, so the kind stays the same when the
// window is resized later, in step with the isDesktop value the content was built with.
QCoro::Task<std::optional<QVariant>> AdaptiveCupertinoModal::show(QWidget* context, AdaptiveCupertinoModal modal)
{
    OverlayHost* host = OverlayHost::of(context);
    if (!host)
        throw Error(QStringLiteral("AdaptiveCupertinoModal.show needs an application frame above its context"));
    const bool isDesktop = adaptiveModalIsDesktop(host->width());
    auto* card = new CupertinoCard;
    const ModalLayoutKind kind = isDesktop ? ModalLayoutKind::popup : ModalLayoutKind::riseSheet;
    auto* route = new ModalRoute(
        card, [kind](double) { return kind; }, host);
    route->hide();
    try {
        // The content is built first, with the card as its context, and then wrapped in the
        // providers if there are definers; without a builder an empty widget takes its place.
        QWidget* content = modal.builder ? modal.builder(card, isDesktop) : new QWidget;
        QWidget* provided = modal.definers.empty() ? content : MultiBlocProvider::create(modal.definers, content);
        card->layout()->addWidget(provided);
    } catch (...) {
        delete route; // never shown; the failure goes to the caller
        throw;
    }
    auto opened = OverlayHost::open(context, route);
    co_return co_await std::move(opened);
}

} // namespace talvo
