#pragma once

#include "pemra_components/optional_tooltip.h"
#include "pemra_components/paint_utils.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

struct TappableStyle {
    std::optional<int> width;
    std::optional<int> height;
    QColor background = Qt::transparent;
    // when set, the background follows the theme in force (wins over `background`)
    std::function<QColor(bool dark)> backgroundByBrightness;
    QColor borderColor = Qt::transparent;
    double borderWidth = 0;
    Radii radius;
    QMargins padding;
    QString tooltip;
    TooltipAnchors tooltipAnchors;
    std::optional<Qt::CursorShape> cursor;
    bool scaleOnPress = true;
};

// Draws its widget scaled about the centre (the press feedback).
class ScaleEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setScale(double scale);
    double scale() const { return m_scale; }

protected:
    void draw(QPainter* painter) override;

private:
    double m_scale = 1.0;
};

// The pressable base control: hover, focus and press overlays, the press scale, keyboard activation.
class Tappable : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* context, bool hovered, bool focused)>;

    static constexpr int kAnimationMs = 200;
    static constexpr int kReleaseTimerMs = 1000;
    static constexpr double kPressedScale = 0.8;

    Tappable(TappableStyle style, std::function<void()> onTap, Builder builder, QWidget* parent = nullptr);

    bool hasAction() const { return static_cast<bool>(m_onTap); }
    bool isHovered() const { return m_hovered; }
    bool isFocused() const { return m_focused; }
    bool isPressed() const { return m_pressed; }
    // The scale the control is heading to, and the one drawn right now.
    double targetScale() const { return m_scale->target(); }
    double currentScale() const { return m_scale->value(); }
    const TappableStyle& style() const { return m_style; }
    QWidget* content() const { return m_content; }
    TooltipController* tooltip() const { return m_tooltip; }

    void setTapAction(std::function<void()> onTap);
    void setBackground(const QColor& color);
    void setBorder(const QColor& color, double width);

    // The steps of a press, also used by tests and keyboard activation.
    void pressDown();
    void pressUp();
    void tap();
    void activateByKeyboard();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void applyInteractivity();
    void rebuild();
    void refreshHighlight();
    void scaleTo(double scale);

    TappableStyle m_style;
    std::function<void()> m_onTap;
    Builder m_builder;
    QPointer<QWidget> m_content;
    bool m_hovered = false;
    bool m_focused = false;
    bool m_pressed = false;
    QTimer m_releaseTimer;
    AnimatedValue* m_scale;
    AnimatedValue* m_highlight;
    AnimatedValue* m_focusRing;
    ScaleEffect* m_effect;
    TooltipController* m_tooltip = nullptr;
};

// A Tappable with a fixed child.
class SimpleTappable : public Tappable {
    Q_OBJECT
public:
    SimpleTappable(TappableStyle style, std::function<void()> onTap, QWidget* child, QWidget* parent = nullptr);
};

} // namespace talvo
