#pragma once

#include "pemra_components/tappable.h"
#include "pemra_components/theme.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace talvo {

enum class ButtonType { primary, secondary, outline, destructive };

// The kit's button: label, optional leading icon, four styles; shown disabled without an action.
class Button : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingMargin = 3; // room kept for the focus ring and its gap
    static constexpr int kHeight = 36;

    Button(const QString& label, ButtonType type, std::function<void()> onTap = {}, const QString& icon = {},
        QWidget* parent = nullptr);

    ButtonType type() const { return m_type; }
    const QString& label() const { return m_label; }
    const QString& iconName() const { return m_icon; }
    bool hasAction() const { return static_cast<bool>(m_onTap); }
    void setTapAction(std::function<void()> onTap);
    void click();
    // The icon colour: black on secondary and outline buttons in light mode, white otherwise.
    static QColor iconColor(ButtonType type, Brightness brightness);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void applyInteractivity();
    QString m_label;
    ButtonType m_type;
    std::function<void()> m_onTap;
    QString m_icon;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_focusVisible = false;
    AnimatedValue* m_hover;
};

enum class AlertStyle { primary, destructive };

// A bordered notice with a circled alert icon, a title and an optional second line.
class Alert : public QWidget {
    Q_OBJECT
public:
    Alert(const QString& title, const QString& description = {}, AlertStyle style = AlertStyle::primary,
        QWidget* parent = nullptr);
    AlertStyle alertStyle() const { return m_style; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AlertStyle m_style;
    QLabel* m_title;
    QLabel* m_description = nullptr;
};

// A small pressable chip: icon and label, label underlined while hovered.
class TappableChip : public Tappable {
    Q_OBJECT
public:
    TappableChip(const QString& icon, const QString& label, std::function<void()> onTap, QColor background = {},
        QColor borderColor = {}, QWidget* parent = nullptr);
};

// A run of text inside running text; with an action it is clickable and shows the pointing hand.
struct TappableTextSpan {
    QString text;
    std::function<void()> onTap;
    QColor color; // invalid: the surrounding text colour
    bool bold = false;
    bool underline = false;
};

// Running text made of spans, some of them clickable.
class RichTextLabel : public QLabel {
    Q_OBJECT
public:
    RichTextLabel(std::vector<TappableTextSpan> spans, double pixelSize = 14, QWidget* parent = nullptr);
    // Runs the action of span `index` (what a click on it does).
    void activateSpan(int index);
    const std::vector<TappableTextSpan>& spans() const { return m_spans; }

private:
    std::vector<TappableTextSpan> m_spans;
};

// A switch that shows a value; it takes no pointer input (its tile does).
class AdaptiveSwitch : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveSwitch(bool value, QWidget* parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool value);
    QSize sizeHint() const override { return QSize(40, 24); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_value;
    AnimatedValue* m_position;
};

// A circular busy indicator that turns only while it is shown.
class ProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProgressIndicator(int size = 24, QWidget* parent = nullptr);
    bool isSpinning() const;
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_size;
    double m_angle = 0;
    QVariantAnimation m_spin;
};

// A coloured circle holding an icon (tile leading elements, status marks).
class IconCircle : public QWidget {
    Q_OBJECT
public:
    IconCircle(const QString& icon, double radius, const QColor& circle, const QColor& iconColor, int iconSize = 0,
        QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    double m_radius;
    QColor m_circle;
    QColor m_iconColor;
    int m_iconSize;
};

// A label whose colour follows the theme above it; without a role it inherits the text colour.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString& text, double pixelSize, int weight = Typography::regular, ColorRole role = {},
        QWidget* parent = nullptr);
    void setColorRole(ColorRole role);
    void setOpacity(double opacity);
    // One line that shrinks with its room and ends in "…" when cut; readers get the whole text.
    void setElided(const QString& text, Qt::TextElideMode mode = Qt::ElideRight);
    const QString& fullText() const { return m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void applyColor();
    void applyElision();
    ColorRole m_role;
    double m_opacity = 1.0;
    QString m_fullText;
    std::optional<Qt::TextElideMode> m_elide;
};

ThemedLabel* makeLabel(const QString& text, double pixelSize, int weight = Typography::regular, ColorRole role = {},
    QWidget* parent = nullptr);

} // namespace talvo
