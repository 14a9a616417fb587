/*
 * Builds the dialog that records a new hotkey and returns the combination chosen in it.
 * ChangeHotkeysModal::open creates the capture bloc, sets it listening and awaits the modal;
 * HotkeyInputArea feeds key events into that bloc and redraws its tile when the bloc's listening
 * state or combination changes. The tiles are fixed pictures of one state, so a change replaces
 * the tile instead of updating it. The widgets hold the bloc by reference, so it must outlive
 * them; open keeps it in the coroutine while the dialog is shown.
 */
#include "talvo_app/hotkeys/change_hotkeys_modal.h"

#include "pemra_components/controls.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "pemra_components/icons.h"
#include "pemra_components/modal.h"
#include "pemra_components/tappable.h"
#include "pemra_components/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "talvo_app/hotkeys/qt_logical_key.h"

namespace talvo {

namespace {
const QColor kGrey = QColor(0x75, 0x75, 0x75);
constexpr int kIconSize = 40;
} // namespace

namespace {
// Has no parent when returned; the chip hands it to its card as content.
QWidget* chipRow(const QString& text)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(makeLabel(text, 12, Typography::bold, ColorRoles::foreground()));
    l->addWidget(new Icon(QStringLiteral("edit"), 14));
    return row;
}
} // namespace

HotkeyChip::HotkeyChip(const QString& text, QWidget* parent)
    : PemraGradientCard(chipRow(text), QMargins(8, 4, 8, 4), parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("hotkeyChip"));
    setAccessibleName(text);
    // Maximum makes the size hint the upper limit for the width, so a wide layout does not stretch
    // the chip beyond its text and icon.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

HotKeyTile::HotKeyTile(std::vector<LogicalKey> keys, bool highlighted, QWidget* parent)
    : QWidget(parent)
    , m_highlighted(highlighted)
{
    setObjectName(QStringLiteral("hotKeyTile"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(16, 10, 16, 10);
    // The text is worked out once, here. The tile has no setter for the keys, so a new combination
    // needs a new tile.
    m_label
        = makeLabel(parseHotkey(keys), 16, Typography::semiBold, ColorRoles::fixed(highlighted ? Colors::blue : kGrey));
    m_label->setAlignment(Qt::AlignCenter);
    l->addWidget(m_label);
    setAccessibleName(m_label->text());
}

QString HotKeyTile::text() const
{
    return m_label->text();
}

void HotKeyTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor line = m_highlighted ? Colors::blue : kGrey;
    p.setPen(QPen(line, 1.5));
    p.setBrush(withAlpha(m_highlighted ? Colors::blue : kGrey, m_highlighted ? 0.10 : 0.12));
    // The outline is centred on its path, so a 1.5 wide pen reaches 0.75 outwards; the inset of 1
    // keeps it from being clipped at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

namespace {
// Shared by the listening and the resting tile so that both have the same margins.
// NewHotKeyTile::paintEvent relies on the top margin of 16 set here and must change with it.
QVBoxLayout* column(QWidget* owner)
{
    auto* l = new QVBoxLayout(owner);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(8);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}
} // namespace

NewHotKeyTile::NewHotKeyTile(std::vector<LogicalKey> keys, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("newHotKeyTile"));
    auto* l = column(this);
    // Reserves the largest icon height plus a gap, 48 + 4 = 52, from the start: the labels below
    // stay still while the icon grows.
    l->addSpacing(int(kIconSize * 1.2) + 4); // the microphone is painted into this room
    auto* listening = makeLabel(
        QStringLiteral("Auf Hotkey lauschen..."), 16, Typography::semiBold, ColorRoles::fixed(Colors::blue));
    auto* prompt
        = makeLabel(QStringLiteral("Drücke eine Tastenkombination"), 14, Typography::regular, ColorRoles::fixed(kGrey));
    for (auto* label : { listening, prompt }) {
        label->setAlignment(Qt::AlignCenter);
        l->addWidget(label);
    }
    l->addWidget(new HotKeyTile(std::move(keys), true));
    m_grow.setStartValue(0.8);
    m_grow.setEndValue(1.2);
    m_grow.setDuration(600);
    // The animation only changes the painted scale; no layout runs, so a step costs just a
    // repaint.
    connect(&m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
    m_grow.start();
}

void NewHotKeyTile::finishGrowing()
{
    // Stopped first, because a running animation would overwrite m_scale with its next value.
    m_grow.stop();
    m_scale = 1.2;
    update();
}

void NewHotKeyTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int size = int(kIconSize * m_scale);
    // Centres the icon in the reserved 48 high band below the top margin. At scale 0.8 the size is
    // 32 and the top 16 + (48 - 32) / 2 = 24; at 1.2 the size is 48 and the top 16. The middle is
    // at 40 both times, so the icon grows in place.
    const QRectF box(width() / 2.0 - size / 2.0, 16 + (kIconSize * 1.2 - size) / 2.0, size, size);
    Icons::paint(p, box, QStringLiteral("mic"), Colors::blue, size);
}

CurrentHotkeyTile::CurrentHotkeyTile(std::vector<LogicalKey> keys, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("currentHotkeyTile"));
    auto* l = column(this);
    l->addWidget(new Icon(QStringLiteral("keyboard"), kIconSize, kGrey), 0, Qt::AlignHCenter);
    auto* hint = makeLabel(QStringLiteral("Tap to set hotkey"), 14, Typography::regular, ColorRoles::fixed(kGrey));
    hint->setAlignment(Qt::AlignCenter);
    l->addWidget(hint);
    l->addWidget(new HotKeyTile(std::move(keys), false));
}

HotkeyInputArea::HotkeyInputArea(SetupHotkeysListenerBloc& bloc, QWidget* parent)
    : QWidget(parent)
    , m_bloc(bloc)
{
    setObjectName(QStringLiteral("hotkeyInputArea"));
    setFocusPolicy(Qt::StrongFocus);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    TappableStyle style;
    style.backgroundByBrightness = [](bool dark) { return dark ? QColor(0x2a, 0x2a, 0x2e) : QColor(0xf4, 0xf4, 0xf5); };
    style.radius = Radii(12);
    style.scaleOnPress = false;
    // The card may build its content again (hover, focus): each build shows the current state.
    m_card = new Tappable(
        style, [this] { toggle(); },
        [this](QWidget*, bool, bool) {
            // Points m_holder at the newest content, so a later rebuild() refills what the card
            // was given last. fill() must run before the return, or the card would get an empty
            // holder.
            m_holder = new QWidget;
            auto* hl = new QVBoxLayout(m_holder);
            hl->setContentsMargins(0, 0, 0, 0);
            fill();
            return m_holder;
        });
    m_card->setObjectName(QStringLiteral("hotkeyInputCard"));
    l->addWidget(m_card);
    // Sets the accessible texts too, which the fill() inside the card's builder does not do.
    rebuild();
    m_listening = m_bloc.isListening().listen([this](bool) { rebuild(); });
    m_combination = m_bloc.keyCombination().listen([this](const std::vector<LogicalKey>&) { rebuild(); });
}

void HotkeyInputArea::toggle()
{
    if (m_bloc.isListening().value()) {
        m_bloc.stopListening();
    } else {
        m_bloc.startListening();
        // Key events go to the widget with the focus, so without this the area could be listening
        // and hear nothing.
        setFocus(Qt::OtherFocusReason);
    }
    rebuild();
}

void HotkeyInputArea::fill()
{
    // No holder exists until the card has run its builder; that build calls fill() itself, so
    // nothing is lost by returning.
    if (!m_holder)
        return;
    const bool listening = m_bloc.isListening().value();
    const auto& keys = m_bloc.keyCombination().value();
    auto* layout = m_holder->layout();
    // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
    // Otherwise the old tile would stay visible under the new one.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* tile = listening ? static_cast<QWidget*>(new NewHotKeyTile(keys)) : new CurrentHotkeyTile(keys);
    // The microphone grows only when the listening tile is first shown, not on every new combination.
    if (listening && m_shownListening == true)
        static_cast<NewHotKeyTile*>(tile)->finishGrowing();
    layout->addWidget(tile);
    // Stored after the comparison above, which needs the state of the previous fill. Before the
    // first fill it is empty, which does not equal true, so a first listening tile is left to
    // grow; a fill that shows the resting tile resets it to false.
    m_shownListening = listening;
}

void HotkeyInputArea::rebuild()
{
    fill();
    const bool listening = m_bloc.isListening().value();
    const QString combination = parseHotkey(m_bloc.keyCombination().value());
    const QString state = listening ? QStringLiteral("Auf Hotkey lauschen...") : QStringLiteral("Tap to set hotkey");
    setAccessibleName(QStringLiteral("Hotkey: ") + combination);
    setAccessibleDescription(state);
    // The card is still null if a rebuild comes while the Tappable is being constructed.
    if (m_card)
        m_card->setAccessibleName(state + QStringLiteral(" – ") + combination);
    // A hidden widget is skipped here; the Show branch in event() takes the focus once it appears.
    if (listening && isVisible() && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

bool HotkeyInputArea::event(QEvent* e)
{
    // Handled in event() and not in keyPressEvent, because QWidget::event uses Tab and Backtab for
    // moving the focus before keyPressEvent would see them, and they could then not be recorded.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Not listening, the area works like its card: Space or Enter starts listening again.
        const bool activates
            = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!m_bloc.isListening().value() && activates) {
            // Only a fresh press toggles. An auto-repeat or a release that arrives while not
            // listening is swallowed, so holding Space does not switch back and forth.
            if (e->type() == QEvent::KeyPress && !key->isAutoRepeat())
                toggle();
            e->accept();
            return true;
        }
        // A release counts as up whatever its repeat flag; a press is a repeat when Qt marks it as
        // auto-repeated, otherwise down.
        const RawKeyEventType type = e->type() == QEvent::KeyRelease
            ? RawKeyEventType::up
            : (key->isAutoRepeat() ? RawKeyEventType::repeat : RawKeyEventType::down);
        m_bloc.handleRawKeyEvent({ type, logicalKeyFromKeyEvent(*key) });
        // Tab still moves the focus and Escape still closes the dialog.
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return QWidget::event(e);
        e->accept();
        return true;
    }
    if (e->type() == QEvent::Show && m_bloc.isListening().value())
        setFocus(Qt::OtherFocusReason);
    return QWidget::event(e);
}

ChangeHotkeysBody::ChangeHotkeysBody(SetupHotkeysListenerBloc& bloc, std::function<void()> onSave, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("changeHotkeysBody"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(16, 8, 16, 16);
    l->setSpacing(16);
    m_input = new HotkeyInputArea(bloc);
    l->addWidget(m_input);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    // Captures the bloc by reference, so the bloc must live as long as the button can be tapped.
    auto* reset
        = new Button(QStringLiteral("Reset to Default"), ButtonType::outline, [&bloc] { bloc.resetToDefault(); });
    reset->setObjectName(QStringLiteral("resetHotkeyButton"));
    auto* save = new Button(QStringLiteral("Save"), ButtonType::primary, std::move(onSave));
    save->setObjectName(QStringLiteral("saveHotkeyButton"));
    // Equal stretch factors share the row's spare width evenly between the two buttons.
    actions->addWidget(reset, 1);
    actions->addWidget(save, 1);
    l->addLayout(actions);
    l->addStretch();
}

ChangeHotkeysModal::ChangeHotkeysModal(std::vector<LogicalKey> hotkeys)
    : m_hotkeys(std::move(hotkeys))
{
}

QWidget* ChangeHotkeysModal::buildPage(SetupHotkeysListenerBloc& bloc, std::function<void(QWidget* page)> onSave)
{
    // The save action needs the page, which can only be made around a finished body. So the body
    // starts with an empty action, and the real one is set below on the button found by its object
    // name; renaming that button in ChangeHotkeysBody breaks the lookup.
    auto* body = new ChangeHotkeysBody(bloc, {});
    auto* page = new CupertinoModalPageContainer(QString::fromLatin1(kTitle), body);
    if (auto* title = page->findChild<QLabel*>(QStringLiteral("cupertinoTitle")))
        title->setFont(Typography::font(18, Typography::bold));
    auto* save = body->findChild<Button*>(QStringLiteral("saveHotkeyButton"));
    save->setTapAction([page, onSave = std::move(onSave)] {
        if (onSave)
            onSave(page);
    });
    return page;
}

QCoro::Task<std::optional<std::vector<LogicalKey>>> ChangeHotkeysModal::open(QWidget* context) const
{
    auto bloc = SetupHotkeysListenerBloc::create(m_hotkeys);
    // Listening begins before the page is built, so the dialog opens ready to record without a
    // tap.
    bloc->startListening();
    // The keys pressed here are the new hotkey: the current one must not start a dictation whose
    // transcript would be pasted into this dialog.
    std::shared_ptr<void> hotkeysPaused;
    // Without a HotkeyBloc above the context there is nothing to pause and the handle stays empty.
    // Otherwise the handle is a local of the coroutine, so the pause ends on each way out, an
    // exception included.
    if (auto* hotkeys = BlocProviderNode::find(context, std::type_index(typeid(HotkeyBloc))))
        hotkeysPaused = static_cast<HotkeyBloc*>(hotkeys)->pauseStarts();
    // Shared between this coroutine and the save callback, which fills it before closing the page;
    // the value is therefore in place when the co_await resumes.
    auto chosen = std::make_shared<std::optional<std::vector<LogicalKey>>>();
    AdaptiveCupertinoModal modal;
    modal.definers = { BlocDefiner::of(bloc.get()) };
    auto* capture = bloc.get();
    modal.builder = [capture, chosen](QWidget*, bool) {
        return buildPage(*capture, [capture, chosen](QWidget* page) {
            *chosen = capture->keyCombination().value();
            Modal::close(page, QVariant(true));
        });
    };
    auto shown = AdaptiveCupertinoModal::show(context, std::move(modal));
    const auto result = co_await std::move(shown);
    // Closed without a result, so not through Save: the recorded keys are dropped.
    if (!result)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace talvo
