/*
 * Turns pointer and keyboard input into a single tap callback and paints the feedback for it.
 * Event handlers set the hover, focus and press flags, refreshHighlight() and scaleTo() turn them
 * into animation targets, and paintEvent() draws the animated overlays while ScaleEffect shrinks
 * the finished picture. A mouse click goes through pressDown(), pressUp() and then tap(), which
 * comes last because the callback may delete the control. Without a callback the control takes no
 * focus and starts no hover or press.
 */
#include "pemra_components/tappable.h"

#include "pemra_components/accessibility.h"
#include "pemra_components/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace talvo {

void ScaleEffect::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_scale = scale;
    // At exactly 1.0 the effect is off and Qt paints the widget directly, with no detour through a
    // pixmap.
    setEnabled(scale != 1.0);
    update();
}

void ScaleEffect::draw(QPainter* painter)
{
    if (m_scale == 1.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    // The offset is in logical units, so the size must be too. At a pixel ratio of 2, a 200x80
    // pixmap counts as 100x40 and its centre lies at offset + (50, 20).
    const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaling works about the origin, so the origin is moved to the centre and back. At 0.8, a
    // point 50 right of the centre lands 40 right of it.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

Tappable::Tappable(TappableStyle style, std::function<void()> onTap, Builder builder, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_onTap(std::move(onTap))
    , m_builder(std::move(builder))
{
    setObjectName(QStringLiteral("Tappable"));
    Accessibility::install();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(m_style.padding);
    layout->setSpacing(0);
    if (m_style.width)
        setFixedWidth(*m_style.width);
    if (m_style.height)
        setFixedHeight(*m_style.height);

    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(kReleaseTimerMs);
    connect(&m_releaseTimer, &QTimer::timeout, this, [this] {
        // a press held longer than the timer springs back while the pointer is still down
        scaleTo(1.0);
        // Clearing the flag does not cancel the tap. mouseReleaseEvent() goes by the pointer
        // position, so a release after two seconds still runs the action.
        if (m_pressed) {
            m_pressed = false;
            refreshHighlight();
        }
    });

    m_effect = new ScaleEffect(this);
    m_effect->setEnabled(false);
    setGraphicsEffect(m_effect);
    m_scale = new AnimatedValue(this, 1.0, kAnimationMs, QEasingCurve::InOutCubic);
    m_scale->onChanged = [this](double v) { m_effect->setScale(v); };
    m_highlight = new AnimatedValue(this, 0.0, kAnimationMs, QEasingCurve::Linear);
    m_focusRing = new AnimatedValue(this, 0.0, kAnimationMs, QEasingCurve::Linear);

    if (!m_style.tooltip.isEmpty())
        m_tooltip = new TooltipController(this, m_style.tooltip, m_style.tooltipAnchors);

    // Must follow the creation of m_highlight and m_focusRing, because without an action it calls
    // refreshHighlight(), which uses both.
    applyInteractivity();
    rebuild();
}

void Tappable::setTapAction(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    applyInteractivity();
}

void Tappable::setBackground(const QColor& color)
{
    m_style.background = color;
    // paintEvent() prefers this function over the plain colour, so it has to go for the new colour
    // to show.
    m_style.backgroundByBrightness = nullptr;
    update();
}

void Tappable::setBorder(const QColor& color, double width)
{
    m_style.borderColor = color;
    m_style.borderWidth = width;
    update();
}

void Tappable::applyInteractivity()
{
    if (hasAction()) {
        setFocusPolicy(Qt::TabFocus);
        setCursor(m_style.cursor.value_or(Qt::PointingHandCursor));
    } else {
        setFocusPolicy(Qt::NoFocus);
        if (m_style.cursor)
            setCursor(*m_style.cursor);
        else
            unsetCursor();
        m_hovered = m_focused = m_pressed = false;
        m_releaseTimer.stop();
        refreshHighlight();
    }
}

void Tappable::rebuild()
{
    // A builder may return the widget it returned last time, and then the layout stays as it is. A
    // different one replaces the old content, which is freed later from the event loop because an
    // event may still be running inside it. A null result leaves the control empty.
    QWidget* built = m_builder ? m_builder(this, m_hovered, m_focused) : nullptr;
    if (built == m_content)
        return;
    if (m_content)
        m_content->deleteLater();
    m_content = built;
    if (built)
        layout()->addWidget(built);
}

void Tappable::refreshHighlight()
{
    m_highlight->animateTo((m_hovered || m_focused || m_pressed) ? 1.0 : 0.0);
    m_focusRing->animateTo(m_focused ? 1.0 : 0.0);
}

void Tappable::scaleTo(double scale)
{
    if (!m_style.scaleOnPress)
        return;
    // An invisible control goes straight to 1.0 whatever scale was asked for, so it does not
    // reappear shrunk.
    if (!isVisible()) {
        m_scale->setImmediately(1.0);
        return;
    }
    m_scale->animateTo(scale);
}

void Tappable::pressDown()
{
    if (!hasAction())
        return;
    m_releaseTimer.start();
    scaleTo(kPressedScale);
    m_pressed = true;
    refreshHighlight();
}

void Tappable::pressUp()
{
    // once released the timer has nothing left to undo; stopping it keeps an idle window free of wake-ups
    m_releaseTimer.stop();
    scaleTo(1.0);
    if (m_pressed) {
        m_pressed = false;
        refreshHighlight();
    }
}

void Tappable::tap()
{
    if (m_onTap) {
        auto action = m_onTap; // the action may replace or delete this control
        action();
    }
}

void Tappable::activateByKeyboard()
{
    if (!hasAction())
        return;
    // Everything after tap() touches members, so the guard detects whether the action deleted this
    // control.
    QPointer<Tappable> self(this);
    tap();
    if (!self)
        return;
    scaleTo(kPressedScale);
    QTimer::singleShot(100, this, [this] { scaleTo(1.0); });
}

void Tappable::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const QPainterPath shape = roundedPath(r, m_style.radius);
    const QColor background
        = m_style.backgroundByBrightness ? m_style.backgroundByBrightness(theme.isDark()) : m_style.background;
    if (background.alpha() > 0)
        p.fillPath(shape, background);

    const QColor h = theme.isDark() ? Colors::greyMid : Colors::greyLight;
    if (m_highlight->value() > 0)
        p.fillPath(shape, withAlpha(h, 0.3 * m_highlight->value()));

    if (m_style.borderWidth > 0 && m_style.borderColor.alpha() > 0) {
        // A pen covers half its width on each side of the path. With a width of 2 on a 100x40
        // control, the path is inset by 1 to 98x38, which keeps the whole border inside the
        // widget.
        const double bw = m_style.borderWidth;
        p.setPen(QPen(m_style.borderColor, bw));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedPath(r.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), m_style.radius.shrunk(bw / 2)));
    }
    if (m_focusRing->value() > 0) {
        const double f = m_focusRing->value();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(h, 0.5 * f), 1));
        p.drawPath(roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), m_style.radius));
        // keyboard focus also gets an accent ring, so it reads clearly on every background
        p.setPen(QPen(withAlpha(theme.ring, f), 2));
        p.drawPath(roundedPath(r.adjusted(2, 2, -2, -2), m_style.radius.shrunk(2)));
    }
}

void Tappable::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!hasAction() || m_hovered)
        return;
    m_hovered = true;
    refreshHighlight();
    if (m_builder)
        rebuild();
}

void Tappable::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!m_hovered)
        return;
    m_hovered = false;
    refreshHighlight();
    if (m_builder)
        rebuild();
}

void Tappable::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Focus that showsFocusRing() turns down leaves m_focused false, so isFocused() can be false
    // while the widget does hold the focus.
    if (!hasAction() || !showsFocusRing(event->reason()))
        return;
    m_focused = true;
    refreshHighlight();
    if (m_builder)
        rebuild();
}

void Tappable::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (!m_focused)
        return;
    m_focused = false;
    refreshHighlight();
    if (m_builder)
        rebuild();
}

void Tappable::mousePressEvent(QMouseEvent* event)
{
    if (!hasAction() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    pressDown();
}

void Tappable::mouseReleaseEvent(QMouseEvent* event)
{
    if (!hasAction() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const bool inside = rect().contains(event->position().toPoint());
    // Runs before tap(), since it touches members and the action may delete the control. Releasing
    // outside only springs back.
    pressUp();
    if (inside)
        tap();
}

void Tappable::mouseDoubleClickEvent(QMouseEvent* event)
{
    // a second click in quick succession is another tap
    mousePressEvent(event);
}

void Tappable::keyPressEvent(QKeyEvent* event)
{
    // A held key sends auto-repeat events. They go to the base class, so one long press runs the
    // action once.
    if (hasAction() && !event->isAutoRepeat()
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        activateByKeyboard();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tappable::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_releaseTimer.stop();
    m_scale->setImmediately(1.0);
    m_hovered = m_pressed = false;
    // Focus is not reset here, as focusOutEvent() clears it, so a focused control keeps its full
    // highlight.
    m_highlight->setImmediately(m_focused ? 1.0 : 0.0);
}

// The builder returns the same child each time, so the rebuilds on hover and focus find nothing to
// replace.
SimpleTappable::SimpleTappable(TappableStyle style, std::function<void()> onTap, QWidget* child, QWidget* parent)
    : Tappable(
        std::move(style), std::move(onTap), [child](QWidget*, bool, bool) { return child; }, parent)
{
    setObjectName(QStringLiteral("SimpleTappable"));
}

} // namespace talvo
