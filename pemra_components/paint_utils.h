#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace talvo {

// Corner radii, clockwise from the top left.
struct Radii {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    Radii() = default;
    Radii(double all) // NOLINT: a single radius for every corner reads naturally
        : topLeft(all)
        , topRight(all)
        , bottomRight(all)
        , bottomLeft(all)
    {
    }
    Radii(double tl, double tr, double br, double bl)
        : topLeft(tl)
        , topRight(tr)
        , bottomRight(br)
        , bottomLeft(bl)
    {
    }
    static Radii vertical(double top, double bottom) { return Radii(top, top, bottom, bottom); }
    bool isZero() const { return topLeft == 0 && topRight == 0 && bottomRight == 0 && bottomLeft == 0; }
    Radii shrunk(double by) const;
};

// Focus rings show only for focus the keyboard (or the program) gave, not for clicks or window activation.
bool showsFocusRing(Qt::FocusReason reason);
// Gives a widget that paints no focus of its own (a scroll area, a text) the ring while the keyboard is on it.
void addFocusMark(QWidget* target, double radius = 8);

QPainterPath roundedPath(const QRectF& rect, const Radii& radii);
QColor mix(const QColor& a, const QColor& b, double t);

// A number that eases towards its target; runs an animation only while it moves.
class AnimatedValue : public QObject {
public:
    AnimatedValue(QWidget* owner, double initial, int durationMs, QEasingCurve curve = QEasingCurve::InOutCubic);

    double value() const { return m_value; }
    double target() const { return m_target; }
    bool isRunning() const;
    void animateTo(double target);
    void setImmediately(double value);
    // Called with each new value; by default the owner repaints.
    std::function<void(double)> onChanged;

private:
    void apply(double value);
    QPointer<QWidget> m_owner;
    double m_value;
    double m_target;
    QVariantAnimation m_animation;
};

} // namespace talvo
