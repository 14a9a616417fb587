/*
 * Provides the drawing helpers and the small animation driver for custom-painted widgets: focus
 * rings, rounded outlines, colour mixing and an eased number. A focus ring is a child laid over
 * its target and driven by the target's events through an event filter, so the target needs no
 * painting code for it. AnimatedValue keeps the current value apart from its goal, and after
 * construction each change of the value passes through apply, which either calls onChanged or
 * repaints the owner.
 */
#include "pemra_components/paint_utils.h"

#include "pemra_components/theme.h"

#include <QFocusEvent>
#include <QPainter>

#include <algorithm>

namespace talvo {

// A radius never goes below zero: 8, 8, 0, 0 shrunk by 2 gives 6, 6, 0, 0, so square corners stay
// square.
Radii Radii::shrunk(double by) const
{
    auto s = [by](double r) { return std::max(0.0, r - by); };
    return Radii(s(topLeft), s(topRight), s(bottomRight), s(bottomLeft));
}

namespace {
// Drawn over its target (above a scroll area's viewport), never taking the pointer.
class FocusMark : public QWidget {
public:
    // The target owns the mark as its child, so both go together. It starts hidden and appears
    // only on a FocusIn event.
    FocusMark(QWidget* target, double radius)
        : QWidget(target)
        , m_radius(radius)
    {
        setObjectName(QStringLiteral("focusMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        target->installEventFilter(this);
    }

protected:
    // Only observes: returning false lets the target handle each event as usual. The cast holds
    // because the filter is installed on the target widget alone.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* target = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::FocusIn:
            if (showsFocusRing(static_cast<QFocusEvent*>(event)->reason())) {
                // The ring is raised each time it appears, since children added to the target
                // later would otherwise cover it.
                setGeometry(target->rect());
                show();
                raise();
            }
            break;
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            setGeometry(target->rect());
            break;
        default:
            break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::of(this).ring, 2));
        // A 2-pixel pen reaches one pixel to each side of its path, so the inset of 1 keeps the
        // whole stroke inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }

private:
    double m_radius;
};
} // namespace

// Calling it again for the same target changes nothing, so the radius of the first call stays. A
// null target is ignored.
void addFocusMark(QWidget* target, double radius)
{
    // Found by name: FocusMark has no meta-object of its own, so a search by its type would take any
    // child widget for one and leave a target with children without its ring.
    if (target && !target->findChild<QWidget*>(QStringLiteral("focusMark"), Qt::FindDirectChildrenOnly))
        new FocusMark(target, radius);
}

// Tab, Backtab, shortcut and other reasons pass. A plain setFocus() call carries
// Qt::OtherFocusReason, so it shows the ring.
bool showsFocusRing(Qt::FocusReason reason)
{
    return reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
        && reason != Qt::MenuBarFocusReason;
}

// Runs clockwise from the top edge. Each radius is capped at half the shorter side so that
// neighbouring arcs can't overlap: radius 8 in a 20 by 10 rectangle becomes 5.
QPainterPath roundedPath(const QRectF& r, const Radii& radii)
{
    QPainterPath path;
    const double maxR = std::min(r.width(), r.height()) / 2.0;
    const double tl = std::min(radii.topLeft, maxR), tr = std::min(radii.topRight, maxR);
    const double br = std::min(radii.bottomRight, maxR), bl = std::min(radii.bottomLeft, maxR);
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt counts arc angles counter-clockwise from three o'clock, so the clockwise turn goes from
    // 90 by -90. With radius 0 the lines already meet in the corner and the arc is skipped.
    if (tr > 0)
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

// t = 0 gives a and t = 1 gives b; t is not clamped here. Alpha is mixed too: 0.2 and 1.0 at t =
// 0.5 give 0.6.
QColor mix(const QColor& a, const QColor& b, double t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    QColor c;
    c.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
        lerp(a.alphaF(), b.alphaF()));
    return c;
}

AnimatedValue::AnimatedValue(QWidget* owner, double initial, int durationMs, QEasingCurve curve)
    : QObject(owner)
    , m_owner(owner)
    , m_value(initial)
    , m_target(initial)
{
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(curve);
    QObject::connect(
        &m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toDouble()); });
}

bool AnimatedValue::isRunning() const
{
    return m_animation.state() == QAbstractAnimation::Running;
}

// Repeating the current target leaves a running animation alone, so it can be called on every
// state change. A new target starts from the value reached so far: turning back to 0 at 0.4 eases
// from 0.4 over the full duration, with no jump.
void AnimatedValue::animateTo(double target)
{
    if (target == m_target && (isRunning() || m_value == target))
        return;
    m_target = target;
    m_animation.stop();
    // With no visible owner the value jumps to the target, and onChanged runs before this call
    // returns.
    if (!m_owner || !m_owner->isVisible()) {
        apply(target);
        return;
    }
    m_animation.setStartValue(m_value);
    m_animation.setEndValue(target);
    m_animation.start();
}

void AnimatedValue::setImmediately(double value)
{
    m_animation.stop();
    // The target moves along with the value, so a later animateTo with the same number has nothing
    // to do.
    m_target = value;
    apply(value);
}

void AnimatedValue::apply(double value)
{
    m_value = value;
    // A callback replaces the repaint, so it must call update() itself when the owner has to be
    // redrawn.
    if (onChanged)
        onChanged(value);
    else if (m_owner)
        m_owner->update();
}

} // namespace talvo
