/*
 * Draws the small widgets of the kit and turns clicks, keys and links into caller-supplied
 * actions. Button, Alert, AdaptiveSwitch and ProgressIndicator look up their colours through
 * Theme::of while painting, whereas ThemedLabel keeps its colour in its palette and has to refresh
 * it through applyColor. Moving parts follow one path: an event changes a target or an angle, the
 * animation advances, and the next paint reads the current value. Button and RichTextLabel copy a
 * stored action before running it, because the action may replace or destroy what holds it.
 */
#include "pemra_components/controls.h"

#include "pemra_components/accessibility.h"
#include "pemra_components/icons.h"
#include "pemra_components/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace talvo {

ThemedLabel::ThemedLabel(const QString& text, double pixelSize, int weight, ColorRole role, QWidget* parent)
    : QLabel(text, parent)
    , m_role(std::move(role))
{
    setFont(Typography::font(pixelSize, weight));
    // Text is shown as typed; QLabel's default format would render a string that looks like
    // markup.
    setTextFormat(Qt::PlainText);
    applyColor();
}

void ThemedLabel::setColorRole(ColorRole role)
{
    m_role = std::move(role);
    applyColor();
}

void ThemedLabel::setOpacity(double opacity)
{
    m_opacity = opacity;
    applyColor();
}

// A label is often built without a parent, so the colour found in the constructor may come from
// the wrong theme. By the time it is shown it has its place, and the lookup is repeated.
void ThemedLabel::showEvent(QShowEvent* event)
{
    applyColor();
    QLabel::showEvent(event);
}

void ThemedLabel::changeEvent(QEvent* event)
{
    // The theme is looked up from the parent, so a new parent can mean a new colour. A new font
    // changes every text width, so the cut has to be worked out again.
    if (event->type() == QEvent::ParentChange)
        applyColor();
    if (event->type() == QEvent::FontChange)
        applyElision();
    QLabel::changeEvent(event);
}

// From here on m_fullText is the source and the QLabel text is just the part that fits. Setting
// m_elide is what switches sizeHint, minimumSizeHint and applyElision to this mode. The accessible
// name gets the whole text because the visible one may be cut.
void ThemedLabel::setElided(const QString& text, Qt::TextElideMode mode)
{
    m_fullText = text;
    m_elide = mode;
    setWordWrap(false);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    applyElision();
    // The hint depends on the full text, which may have changed even where the visible cut text
    // stays the same, so the layout is told explicitly.
    updateGeometry();
}

// The width is measured on the full text, not on what is shown. Otherwise a label that had been
// cut once would ask for the cut width only and not grow back when room returns. With a 100 px
// text and no margins it asks for 101, the extra pixel being slack against rounding.
QSize ThemedLabel::sizeHint() const
{
    if (!m_elide)
        return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + 2 * margin() + m.left() + m.right() + 1,
        QLabel::sizeHint().height());
}

// The least width is that of a lone "…", which lets a layout squeeze the label far below its text.
QSize ThemedLabel::minimumSizeHint() const
{
    if (!m_elide)
        return QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * margin() + m.left() + m.right() + 1,
        QLabel::minimumSizeHint().height());
}

void ThemedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    applyElision();
}

// Does nothing until setElided has been called. The room is the contents width less the label
// margin on both sides, held at zero or more.
void ThemedLabel::applyElision()
{
    if (!m_elide)
        return;
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_fullText, *m_elide, std::max(0, room));
    // Very narrow room can elide to an empty string; a "…" is then shown, so the label doesn't
    // look as if it had no text. An empty full text stays empty.
    if (shown != text())
        QLabel::setText(shown.isEmpty() && !m_fullText.isEmpty() ? QStringLiteral("…") : shown);
    // The tooltip carries the whole text only while some of it is cut, and is cleared once
    // everything fits.
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

void ThemedLabel::applyColor()
{
    // With neither a role nor an opacity the palette stays untouched, which is how a plain label
    // goes on inheriting its text colour.
    if (!m_role && m_opacity == 1.0)
        return;
    const Theme& theme = Theme::of(parentWidget() ? parentWidget() : this);
    QColor c = m_role ? m_role(theme) : theme.foreground;
    c = withAlpha(c, m_opacity);
    QPalette pal = palette();
    // Setting a palette sends change events and repaints, so repeated calls from showEvent and
    // changeEvent stop here when the colour is already right.
    if (pal.color(QPalette::WindowText) == c)
        return;
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    setPalette(pal);
}

ThemedLabel* makeLabel(const QString& text, double pixelSize, int weight, ColorRole role, QWidget* parent)
{
    return new ThemedLabel(text, pixelSize, weight, std::move(role), parent);
}

// ---------------------------------------------------------------- Button

Button::Button(const QString& label, ButtonType type, std::function<void()> onTap, const QString& icon, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_type(type)
    , m_onTap(std::move(onTap))
    , m_icon(icon)
{
    setObjectName(QStringLiteral("Button"));
    Accessibility::install();
    setFont(Typography::font(14, Typography::medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_hover = new AnimatedValue(this, 0, 150, QEasingCurve::Linear);
    applyInteractivity();
}

void Button::setTapAction(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    applyInteractivity();
    update();
}

// The action alone decides whether the button is enabled. Without one it leaves the Tab order and
// loses the hand cursor, so this must run after each change of m_onTap.
void Button::applyInteractivity()
{
    setFocusPolicy(hasAction() ? Qt::StrongFocus : Qt::NoFocus);
    if (hasAction())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void Button::click()
{
    if (m_onTap) {
        // The copy keeps the callable alive while it runs, even if the action calls setTapAction
        // or deletes this button. Don't touch members after the call.
        auto action = m_onTap;
        action();
    }
}

QColor Button::iconColor(ButtonType type, Brightness brightness)
{
    if (brightness == Brightness::light && (type == ButtonType::secondary || type == ButtonType::outline))
        return Qt::black;
    return Qt::white;
}

// The 32 is 16 px of padding on each side; an icon adds 18, plus 8 of gap if there is a label. A
// 50 px label with an icon gives 50 + 32 + 26 = 108, or 114 with the ring margins, at a height of
// 36 + 6 = 42.
QSize Button::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(m_label) + 32;
    if (!m_icon.isEmpty())
        w += 18 + (m_label.isEmpty() ? 0 : 8);
    return QSize(w + 2 * kRingMargin, kHeight + 2 * kRingMargin);
}

QSize Button::minimumSizeHint() const
{
    return QSize(std::min(sizeHint().width(), 64), sizeHint().height());
}

void Button::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!hasAction())
        p.setOpacity(0.5);
    const QRectF body = QRectF(rect()).adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
    const double hover = m_hover->value();
    QColor fill, text, border = Qt::transparent;
    switch (m_type) {
    case ButtonType::primary:
        fill = mix(t.primary, t.isDark() ? QColor(0x60, 0xA5, 0xFA) : QColor(0x1D, 0x4E, 0xD8), hover);
        text = t.primaryForeground;
        break;
    case ButtonType::secondary:
        fill = mix(t.muted, t.inputBorder, hover);
        text = t.foreground;
        break;
    case ButtonType::outline:
        // Both ends of the fade are the same muted colour, so hovering changes its opacity without
        // passing through another tint.
        fill = mix(withAlpha(t.muted, 0), t.muted, hover);
        border = t.inputBorder;
        text = t.foreground;
        break;
    case ButtonType::destructive:
        fill = mix(t.destructive, t.isDark() ? QColor(0x99, 0x1B, 0x1B) : QColor(0xDC, 0x26, 0x26), hover);
        text = Qt::white;
        break;
    }
    if (m_pressed)
        fill = fill.darker(108);
    const QPainterPath path = roundedPath(body, 8);
    p.fillPath(path, fill);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 1));
        // Half a pixel of inset puts the 1 px line on whole pixels inside the fill; the radius
        // shrinks by the same half.
        p.drawPath(roundedPath(body.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
    }
    if (m_focusVisible && hasAction()) {
        p.setPen(QPen(t.ring, 2));
        p.setBrush(Qt::NoBrush);
        // A 2 px pen centred 1 px inside the edge covers the outer two of the three kRingMargin
        // pixels, leaving a 1 px gap to the body.
        p.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), 9));
    }

    const QFontMetrics fm(font());
    const int labelW = fm.horizontalAdvance(m_label);
    const int iconW = m_icon.isEmpty() ? 0 : 18;
    const int gap = (iconW && !m_label.isEmpty()) ? 8 : 0;
    // Icon, gap and label are centred as one group, capped so that 12 px stay free at each side.
    // At the minimum width of 64 the body is 58, the group at most 34, and it starts 12 px in; the
    // label is then elided to what is left.
    const int total = std::min<int>(iconW + gap + labelW, static_cast<int>(body.width()) - 24);
    double x = body.center().x() - total / 2.0;
    if (iconW) {
        Icons::paint(p, QRectF(x, body.center().y() - 9, 18, 18), m_icon, iconColor(m_type, t.brightness), 18);
        x += iconW + gap;
    }
    p.setPen(text);
    p.setFont(font());
    const QString elided = fm.elidedText(m_label, Qt::ElideRight, static_cast<int>(body.right() - 12 - x));
    p.drawText(QRectF(x, body.top(), body.right() - x, body.height()), Qt::AlignVCenter | Qt::AlignLeft, elided);
}

void Button::enterEvent(QEnterEvent* e)
{
    QWidget::enterEvent(e);
    if (!hasAction())
        return;
    m_hovered = true;
    m_hover->animateTo(1);
}

// Unlike enterEvent this doesn't ask for an action, so the highlight still fades if the action was
// removed while the pointer was over the button.
void Button::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    m_hovered = false;
    m_hover->animateTo(0);
}

void Button::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    m_focusVisible = showsFocusRing(e->reason());
    update();
}

void Button::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    m_focusVisible = false;
    update();
}

void Button::mousePressEvent(QMouseEvent* e)
{
    // An ignored press travels on to the parent widget, so a button without an action doesn't
    // swallow clicks.
    if (!hasAction() || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void Button::mouseReleaseEvent(QMouseEvent* e)
{
    if (!hasAction() || e->button() != Qt::LeftButton || !m_pressed) {
        e->ignore();
        return;
    }
    // The pressed state is cleared before click(), since the action may delete the button.
    // Releasing outside the rectangle cancels the click; the ring margin still counts as inside.
    m_pressed = false;
    update();
    if (rect().contains(e->position().toPoint()))
        click();
}

void Button::keyPressEvent(QKeyEvent* e)
{
    // Auto-repeat is filtered out, so holding the key down runs the action once.
    if (hasAction() && !e->isAutoRepeat()
        && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        click();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- Alert

Alert::Alert(const QString& title, const QString& description, AlertStyle style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    setObjectName(QStringLiteral("Alert"));
    // A destructive alert uses this one role for title and description; otherwise the description
    // is muted. Being a function of the theme, it lets the labels find their colour again later.
    auto role = style == AlertStyle::destructive ? ColorRole([](const Theme& t) { return t.destructiveText; })
                                                 : ColorRoles::foreground();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    auto* icon = new Icon(QStringLiteral("error_outline"), 18);
    icon->setObjectName(QStringLiteral("alertIcon"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = makeLabel(title, 14, Typography::semiBold, role);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    if (!description.isEmpty()) {
        m_description = makeLabel(
            description, 14, Typography::regular, style == AlertStyle::destructive ? role : ColorRoles::muted());
        m_description->setWordWrap(true);
        column->addWidget(m_description);
    }
    row->addLayout(column, 1);
}

void Alert::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    const QColor accent = m_style == AlertStyle::destructive ? t.destructiveText : t.foreground;
    // The icon is given a plain colour rather than a role, so each paint hands it the one from the
    // current theme.
    if (auto* icon = findChild<Icon*>(QStringLiteral("alertIcon")))
        icon->setColor(accent);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_style == AlertStyle::destructive)
        p.fillPath(roundedPath(r, 8), withAlpha(t.destructiveText, t.isDark() ? 0.08 : 0.05));
    p.setPen(QPen(m_style == AlertStyle::destructive ? withAlpha(t.destructiveText, 0.5) : t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(r, 8));
}

// ---------------------------------------------------------------- TappableChip

namespace {
// An invalid colour means the caller gave none. The default background is then a function of
// brightness instead of a fixed colour, so it can follow light and dark mode; an invalid border
// leaves the style's border fields as they are.
TappableStyle chipStyle(const QColor& background, const QColor& border)
{
    TappableStyle s;
    s.radius = 8;
    s.scaleOnPress = true;
    if (background.isValid())
        s.background = background;
    else
        s.backgroundByBrightness = [](bool dark) { return withAlpha(dark ? Colors::greyMid : Colors::greyLight, 0.5); };
    if (border.isValid()) {
        s.borderColor = border;
        s.borderWidth = 1;
    }
    return s;
}
} // namespace

TappableChip::TappableChip(const QString& icon, const QString& label, std::function<void()> onTap, QColor background,
    QColor borderColor, QWidget* parent)
    : Tappable(
        chipStyle(background, borderColor), std::move(onTap),
        [icon, label](QWidget* context, bool hovered, bool) -> QWidget* {
            auto* row = new QWidget;
            row->setFixedHeight(28);
            auto* l = new QHBoxLayout(row);
            l->setContentsMargins(4, 0, 4, 0);
            l->setSpacing(4);
            l->addStretch();
            l->addWidget(new Icon(icon, 16));
            auto* text = makeLabel(label, 14);
            QFont f = text->font();
            // The underline is fixed when the row is built, so a change of hover shows only in a
            // newly built row.
            f.setUnderline(hovered);
            text->setFont(f);
            l->addWidget(text);
            l->addStretch();
            Q_UNUSED(context);
            return row;
        },
        parent)
{
    setObjectName(QStringLiteral("TappableChip"));
}

// ---------------------------------------------------------------- RichTextLabel

RichTextLabel::RichTextLabel(std::vector<TappableTextSpan> spans, double pixelSize, QWidget* parent)
    : QLabel(parent)
    , m_spans(std::move(spans))
{
    setFont(Typography::font(pixelSize));
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links must arrive through linkActivated; if QLabel opened them itself, the span: addresses
    // would go to the desktop instead of to activateSpan.
    setOpenExternalLinks(false);
    QString html;
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        const auto& span = m_spans[i];
        QString style;
        if (span.color.isValid())
            style += QStringLiteral("color:%1;").arg(span.color.name(QColor::HexArgb));
        if (span.bold)
            style += QStringLiteral("font-weight:600;");
        // The decoration is written out in both cases, because links would otherwise be underlined
        // by default.
        style
            += span.underline ? QStringLiteral("text-decoration:underline;") : QStringLiteral("text-decoration:none;");
        // Escaping keeps characters such as < and & in a span's text from being read as markup.
        const QString text = span.text.toHtmlEscaped();
        if (span.onTap)
            html += QStringLiteral("<a href=\"span:%1\" style=\"%2\">%3</a>").arg(i).arg(style, text);
        else
            html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
    }
    setText(html);
    connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
        // Dropping the five characters of "span:" leaves the index.
        if (link.startsWith(QLatin1String("span:")))
            activateSpan(link.mid(5).toInt());
    });
}

// An index out of range, or a span without an action, is ignored.
void RichTextLabel::activateSpan(int index)
{
    if (index < 0 || index >= static_cast<int>(m_spans.size()) || !m_spans[static_cast<std::size_t>(index)].onTap)
        return;
    auto action = m_spans[static_cast<std::size_t>(index)].onTap;
    action();
}

// ---------------------------------------------------------------- AdaptiveSwitch

AdaptiveSwitch::AdaptiveSwitch(bool value, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
{
    setObjectName(QStringLiteral("AdaptiveSwitch"));
    Accessibility::install();
    // Clicks pass through to the widget underneath, so the switch changes only through setValue.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(40, 24);
    m_position = new AnimatedValue(this, value ? 1 : 0, 200, QEasingCurve::InOutCubic);
}

void AdaptiveSwitch::setValue(bool value)
{
    if (value != m_value) {
        QAccessible::State changed;
        // The flag says that the checked state has changed, not that the switch is on. The event
        // goes out after m_value is set, so anything that reads value() in response gets the new
        // state.
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        m_value = value;
        QAccessible::updateAccessibility(&event);
    }
    m_value = value;
    m_position->animateTo(value ? 1 : 0);
}

void AdaptiveSwitch::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pos = m_position->value();
    const QColor off = t.isDark() ? t.inputBorder : QColor(0xD4, 0xD4, 0xD8);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(off, t.primary, pos));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const double d = height() - 4;
    // At 40 by 24 the knob is 20 wide and travels 16: x is 2 when off, 10 halfway and 18 when on,
    // which leaves 2 px at either end.
    const double x = 2 + pos * (width() - 4 - d);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QRectF(x, 2.5, d, d));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, d, d));
}

// ---------------------------------------------------------------- ProgressIndicator

ProgressIndicator::ProgressIndicator(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setObjectName(QStringLiteral("ProgressIndicator"));
    setFixedSize(size, size);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(900);
    // A loop count of -1 repeats the turn until stop() is called.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_angle = v.toDouble();
        update();
    });
}

bool ProgressIndicator::isSpinning() const
{
    return m_spin.state() == QAbstractAnimation::Running;
}

// The animation runs only between show and hide, so a hidden indicator causes no timer work or
// repaints.
void ProgressIndicator::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    m_spin.start();
}

void ProgressIndicator::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    m_spin.stop();
}

void ProgressIndicator::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the size but stays at least 2 px: size 36 gives 4, size 16 would give
    // 1.8 and gets 2. The inset of half the stroke plus 1 keeps it within the widget.
    const double w = std::max(2.0, m_size / 9.0);
    const QRectF r = QRectF(rect()).adjusted(w / 2 + 1, w / 2 + 1, -w / 2 - 1, -w / 2 - 1);
    p.setPen(QPen(withAlpha(t.primary, 0.18), w));
    p.drawEllipse(r);
    QPen arc(t.primary, w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. Negating the
    // angle makes the 100 degree arc turn clockwise: 90 degrees becomes -1440.
    p.drawArc(r, static_cast<int>(-m_angle * 16), 100 * 16);
}

// ---------------------------------------------------------------- IconCircle

IconCircle::IconCircle(
    const QString& icon, double radius, const QColor& circle, const QColor& iconColor, int iconSize, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_radius(radius)
    , m_circle(circle)
    , m_iconColor(iconColor)
    , m_iconSize(iconSize > 0 ? iconSize : static_cast<int>(std::round(radius * 1.2)))
{
    // Rounding up keeps a fractional circle from being cut: radius 10.2 gives 21 px. With no
    // positive iconSize the icon measures 1.2 times the radius, so radius 20 puts a 24 px icon in
    // a 40 px circle.
    const int d = static_cast<int>(std::ceil(radius * 2));
    setFixedSize(d, d);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_circle);
    p.drawEllipse(QRectF(rect()));
    Icons::paint(p, rect(), m_icon, m_iconColor, m_iconSize);
}

} // namespace talvo
