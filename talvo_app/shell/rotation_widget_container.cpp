/*
 * Paints an icon at an angle that an endless animation drives. Each animation step stores the new
 * angle and asks for a repaint, and the paint turns the painter by it. Showing the widget starts
 * the animation and hiding it stops it, so no caller has to.
 */
#include "talvo_app/shell/rotation_widget_container.h"

#include "pemra_components/icons.h"
#include "pemra_components/theme.h"

#include <QPainter>

namespace talvo {

RotationWidgetContainer::RotationWidgetContainer(const QString& icon, int size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_size(size)
    , m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 0 and 360 degrees look the same, so the loop restarts without a jump. Progress is linear:
    // after 1000 of the 2000 ms the angle is 180.
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(kTurnMs);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_angle = v.toDouble();
        update();
    });
}

void RotationWidgetContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void RotationWidgetContainer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // a hidden spinner must not keep the event loop busy
    m_turn.stop();
}

void RotationWidgetContainer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rotation works about the origin, so the origin moves to the centre and back. The centre must
    // be a floating-point one: for 16 points it is 8.0, where QRect::center() gives 7 and the icon
    // would wobble.
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    p.rotate(m_angle);
    p.translate(-centre);
    Icons::paint(p, rect(), m_icon, m_color.isValid() ? m_color : Theme::of(this).foreground, m_size);
}

} // namespace talvo
