#pragma once

#include "pemra_components/overlay_host.h"
#include "pemra_components/paint_utils.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

namespace talvo {

// The width from which a window counts as a desktop window for the modal layout rules.
inline constexpr double kModalDesktopWidth = 700;

// How a modal is presented.
enum class ModalType {
    dialog,
    mobileBottomSheetAndDesktopDialog,
    bottomSheet,
    mobileBottomSheetAndDesktopFloating,
    sideSheet,
    desktopDialog,
    floatingBottomLeft,
    floatingBottomRight,
};

// The concrete layout a route uses.
enum class ModalLayoutKind {
    dialog,
    bottomSheet,
    sideSheet,
    floatingBottomLeft,
    floatingBottomRight,
    popup, // adaptive modal, desktop
    riseSheet, // adaptive modal, narrow window
};

// The layout for `type` in a window `windowWidth` wide (the dialog kinds need more than 700).
ModalLayoutKind resolveModalLayout(ModalType type, double windowWidth);
// The adaptive modal shows as a pop-up from 700 on (or when the width is not a number).
bool adaptiveModalIsDesktop(double windowWidth);

enum class FloatingBottomSheetPosition { bottomLeftDialog, bottomRightDialog };

// A card floating in a bottom corner of the window.
struct FloatingBottomSheetType {
    FloatingBottomSheetPosition position = FloatingBottomSheetPosition::bottomRightDialog;

    static constexpr double kMargin = 16;
    static constexpr double kRadius = 28;
    static constexpr int kOpenMs = 350;
    static constexpr int kCloseMs = 300;

    // 312 above 523, 240 above 240, else 0.7 × W.
    static double cardWidth(double availableWidth);
    static double maxCardHeight(double availableHeight) { return 0.8 * availableHeight; }
    QPointF cardPosition(const QSizeF& available, const QSizeF& card) const;

    // The transitions, by the route's animation value t (0 closed, 1 open).
    static double openingOpacity(double t);
    static double closingOpacity(double t);
    // Offset in card sizes, and scale, both on an ease-in-out cubic curve.
    QPointF slideOffset(double t) const;
    static double scale(double t);
};

// Paints a widget moved, scaled about its centre and faded (route transitions).
class TransformEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void set(double opacity, double scale, QPointF translation);
    // Rounds the corners of what the widget draws (its children included); zero radii: no clip.
    void setClip(const Radii& radii);
    const Radii& clip() const { return m_clip; }
    bool isIdentity() const { return m_opacity == 1.0 && m_scale == 1.0 && m_translation.isNull(); }

protected:
    void draw(QPainter* painter) override;

private:
    double m_opacity = 1.0;
    double m_scale = 1.0;
    QPointF m_translation;
    Radii m_clip;
};

// A modal page over the whole window: a barrier and a card laid out by its kind. A click beside the
// card or Escape closes it without a result.
class ModalRoute : public OverlayRoute {
    Q_OBJECT
public:
    // The kind for the current window width; asked again when the window is resized.
    using KindResolver = std::function<ModalLayoutKind(double windowWidth)>;

    ModalRoute(QWidget* card, KindResolver resolver, QWidget* parent = nullptr);

    void setResolver(KindResolver resolver) { m_resolver = std::move(resolver); }
    ModalLayoutKind kind() const { return m_kind; }
    QWidget* card() const { return m_card; }
    QRect cardGeometry() const { return m_cardRect; }
    double animationValue() const { return m_t; }
    bool isLeaving() const { return m_leaving; }

    // Where the card goes in a window of `available` size.
    static QRect cardRect(ModalLayoutKind kind, const QSize& available, QWidget* card);
    // The window height that shows the whole card in a window `width` wide (a dialog in the compact bar).
    int neededHeight(int width) const;
    static Radii cardRadii(ModalLayoutKind kind);

    void enter() override;
    void leave(std::function<void()> done) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void applyTransition();
    void animateTo(double target, int durationMs, std::function<void()> done);

    QWidget* m_card;
    KindResolver m_resolver;
    ModalLayoutKind m_kind = ModalLayoutKind::dialog;
    QRect m_cardRect;
    TransformEffect* m_effect;
    QVariantAnimation m_animation;
    double m_t = 0;
    bool m_leaving = false;
    // downward drag of a sheet
    bool m_dragging = false;
    QPointF m_dragStart;
    double m_dragOffset = 0;
};

} // namespace talvo
