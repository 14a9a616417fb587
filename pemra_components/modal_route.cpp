/*
 * Lays out a modal's card over a dimmed window, moves it in and out, and closes the page on a
 * press beside the card, Escape or a long enough downward drag. The window width is resolved to a
 * layout kind, which decides the card's rectangle, corners and kind of motion. One progress value,
 * m_t, runs from 0 (away) to 1 (in place), and each transition step is derived from it. The card's
 * real geometry stays at its resting place while a graphics effect draws it shifted, scaled or
 * faded. Layout therefore has to come before a transition, because slide distances are taken from
 * the card rectangle.
 */
#include "pemra_components/modal_route.h"

#include "pemra_components/accessibility.h"
#include "pemra_components/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace talvo {

// Exactly kModalDesktopWidth still counts as narrow here, whereas adaptiveModalIsDesktop counts it
// as desktop.
ModalLayoutKind resolveModalLayout(ModalType type, double w)
{
    const bool wide = w > kModalDesktopWidth;
    switch (type) {
    case ModalType::dialog:
    case ModalType::desktopDialog:
        return ModalLayoutKind::dialog;
    case ModalType::mobileBottomSheetAndDesktopDialog:
        return wide ? ModalLayoutKind::dialog : ModalLayoutKind::bottomSheet;
    case ModalType::bottomSheet:
        return ModalLayoutKind::bottomSheet;
    case ModalType::mobileBottomSheetAndDesktopFloating:
        return wide ? ModalLayoutKind::floatingBottomRight : ModalLayoutKind::bottomSheet;
    case ModalType::sideSheet:
        return ModalLayoutKind::sideSheet;
    case ModalType::floatingBottomLeft:
        return ModalLayoutKind::floatingBottomLeft;
    case ModalType::floatingBottomRight:
        return ModalLayoutKind::floatingBottomRight;
    }
    return ModalLayoutKind::dialog;
}

bool adaptiveModalIsDesktop(double w)
{
    // A NaN width fails every ordered comparison, so it needs its own test to count as desktop.
    return std::isnan(w) || w >= kModalDesktopWidth;
}

// The width goes up in steps: a 600-pixel window gives 312, 400 gives 240, and 200 gives 0.7 * 200
// = 140.
double FloatingBottomSheetType::cardWidth(double w)
{
    if (w > 523)
        return 312;
    if (w > 240)
        return 240;
    return 0.7 * w;
}

QPointF FloatingBottomSheetType::cardPosition(const QSizeF& available, const QSizeF& card) const
{
    const double x = position == FloatingBottomSheetPosition::bottomLeftDialog
        ? kMargin
        : available.width() - card.width() - kMargin;
    return { x, available.height() - card.height() - kMargin };
}

// Opening progress triples into opacity, so the card is fully opaque after the first third of the
// way.
double FloatingBottomSheetType::openingOpacity(double t)
{
    return std::clamp(3 * t, 0.0, 1.0);
}

// Progress runs from 1 down to 0 on closing: 0.7 gives half opacity, and from 0.4 downwards the
// card is invisible while the rest of the slide plays out.
double FloatingBottomSheetType::closingOpacity(double t)
{
    return std::clamp((t - 0.4) / 0.6, 0.0, 1.0);
}

// The offset is a fraction of the card's size, not pixels; the caller multiplies it. A left card
// starts at (-1, 1), one card width to the left and one height below, and reaches (0, 0) at t = 1.
QPointF FloatingBottomSheetType::slideOffset(double t) const
{
    const double e = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
    const double startX = position == FloatingBottomSheetPosition::bottomLeftDialog ? -1 : 1;
    return { startX * (1 - e), 1 - e };
}

double FloatingBottomSheetType::scale(double t)
{
    return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
}

void TransformEffect::set(double opacity, double scale, QPointF translation)
{
    m_opacity = opacity;
    m_scale = scale;
    m_translation = translation;
    // With nothing to transform or clip the effect is switched off, so the card paints directly
    // instead of through a pixmap.
    setEnabled(!isIdentity() || !m_clip.isZero());
    update();
}

void TransformEffect::setClip(const Radii& radii)
{
    m_clip = radii;
    setEnabled(!isIdentity() || !m_clip.isZero());
    update();
}

void TransformEffect::draw(QPainter* painter)
{
    if (isIdentity() && m_clip.isZero()) {
        drawSource(painter);
        return;
    }
    if (m_opacity <= 0 || m_scale <= 0)
        return;
    QPoint offset;
    QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (!m_clip.isZero()) {
        // an antialiased mask: the rounded card shape, then the content drawn only where it is
        QPixmap clipped(pixmap.size());
        // The mask needs the same pixel ratio as the content, so that the path and the drawing
        // below both work in logical pixels on scaled screens.
        clipped.setDevicePixelRatio(pixmap.devicePixelRatio());
        clipped.fill(Qt::transparent);
        QPainter mask(&clipped);
        mask.setRenderHint(QPainter::Antialiasing);
        mask.fillPath(roundedPath(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), m_clip), Qt::black);
        // SourceIn keeps the content only in proportion to the alpha already there, which gives
        // smooth corners where a plain clip path would leave jagged ones.
        mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mask.drawPixmap(0, 0, pixmap);
        mask.end();
        pixmap = clipped;
    }
    const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * m_opacity);
    // The shift is applied before the scale, so it stays in unscaled pixels. Moving to the centre
    // and back around the scale makes the card grow from its middle rather than from its top left
    // corner.
    painter->translate(m_translation);
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// The card becomes a child of the route, and the card in turn owns the effect set on it. The event
// filter lets the route see the card's layout requests and drags, and the focus policy lets the
// route itself receive Escape.
ModalRoute::ModalRoute(QWidget* card, KindResolver resolver, QWidget* parent)
    : OverlayRoute(parent)
    , m_card(card)
    , m_resolver(std::move(resolver))
{
    setObjectName(QStringLiteral("ModalRoute"));
    Accessibility::install();
    setFocusPolicy(Qt::StrongFocus);
    card->setParent(this);
    m_effect = new TransformEffect(card);
    m_effect->setEnabled(false);
    card->setGraphicsEffect(m_effect);
    card->installEventFilter(this);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        applyTransition();
    });
}

// Radii run clockwise from the top left. Corners that lie on a window edge stay square, so the
// side sheet at the right edge rounds only its two left corners.
Radii ModalRoute::cardRadii(ModalLayoutKind kind)
{
    switch (kind) {
    case ModalLayoutKind::dialog:
    case ModalLayoutKind::popup:
        return Radii(16);
    case ModalLayoutKind::bottomSheet:
        return Radii(24, 24, 0, 0);
    case ModalLayoutKind::riseSheet:
        return Radii(12, 12, 0, 0);
    case ModalLayoutKind::sideSheet:
        return Radii(16, 0, 0, 16);
    case ModalLayoutKind::floatingBottomLeft:
    case ModalLayoutKind::floatingBottomRight:
        return Radii(FloatingBottomSheetType::kRadius);
    }
    return Radii(16);
}

// Gives the resting rectangle in route coordinates. Kinds that fit their content ask the card for
// its height at the final width and then cap it; side sheet, popup and rise sheet take their
// height from the window alone.
QRect ModalRoute::cardRect(ModalLayoutKind kind, const QSize& available, QWidget* card)
{
    const int W = available.width(), H = available.height();
    auto heightFor = [card](int w) {
        // A negative height means that the card has no width-dependent height, so its size hint is
        // used.
        int h = card->hasHeightForWidth() ? card->heightForWidth(w) : -1;
        if (h < 0)
            h = card->sizeHint().height();
        return h;
    };
    switch (kind) {
    case ModalLayoutKind::dialog: {
        // In a 1000 x 700 window a card that needs 300 pixels gets 520 x 300 at (240, 200); in a
        // 400-pixel-wide window it gets a width of 368, with 16 pixels on each side.
        const int w = std::min(520, W - 32);
        const int h = std::min(heightFor(w), H - 48);
        return QRect((W - w) / 2, (H - h) / 2, w, h);
    }
    case ModalLayoutKind::bottomSheet: {
        const int w = std::min(W, 640);
        const int h = std::min(heightFor(w), static_cast<int>(H * 0.9));
        return QRect((W - w) / 2, H - h, w, h);
    }
    case ModalLayoutKind::sideSheet: {
        const int w = std::min(static_cast<int>(W * 0.85), 400);
        return QRect(W - w, 0, w, H);
    }
    case ModalLayoutKind::floatingBottomLeft:
    case ModalLayoutKind::floatingBottomRight: {
        FloatingBottomSheetType type { kind == ModalLayoutKind::floatingBottomLeft
                ? FloatingBottomSheetPosition::bottomLeftDialog
                : FloatingBottomSheetPosition::bottomRightDialog };
        const int w = static_cast<int>(FloatingBottomSheetType::cardWidth(W));
        const int h = std::min(heightFor(w), static_cast<int>(FloatingBottomSheetType::maxCardHeight(H)));
        const QPointF at = type.cardPosition(QSizeF(W, H), QSizeF(w, h));
        return QRect(at.toPoint(), QSize(w, h));
    }
    case ModalLayoutKind::popup: {
        const int w = std::min(800, W - 64);
        const int h = std::min(750, H - 64);
        return QRect((W - w) / 2, (H - h) / 2, w, h);
    }
    case ModalLayoutKind::riseSheet: {
        // The gap above the sheet is 32 pixels, or a tenth of the height in windows lower than
        // 320: a height of 200 leaves 20.
        const int top = std::min(32, H / 10);
        return QRect(0, top, W, H - top);
    }
    }
    return {};
}

// The reverse of the dialog case in cardRect, with the same width rule and the 48 pixels that it
// keeps free: a card that needs 300 asks for 348, at which height the cap no longer cuts it.
int ModalRoute::neededHeight(int width) const
{
    const int w = std::min(520, width - 32);
    int h = m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : -1;
    if (h < 0)
        h = m_card->sizeHint().height();
    return h + 48;
}

// Without a resolver the current kind stays. The card learns its corners and whether it is a
// bottom sheet through dynamic properties. The transition is applied last because it depends on
// the new kind and rectangle, also when a resize comes in mid-animation.
void ModalRoute::relayout()
{
    if (m_resolver)
        m_kind = m_resolver(width());
    m_card->setProperty("modalRadii",
        QVariant::fromValue(QList<double> { cardRadii(m_kind).topLeft, cardRadii(m_kind).topRight,
            cardRadii(m_kind).bottomRight, cardRadii(m_kind).bottomLeft }));
    m_card->setProperty("modalHandle", m_kind == ModalLayoutKind::bottomSheet);
    m_cardRect = cardRect(m_kind, size(), m_card);
    m_card->setGeometry(m_cardRect);
    // the adaptive pop-up keeps its content inside its rounded corners
    m_effect->setClip(m_kind == ModalLayoutKind::popup ? cardRadii(m_kind) : Radii());
    applyTransition();
}

void ModalRoute::applyTransition()
{
    const double t = m_t;
    // The animation itself is linear and the easing happens here, so opacity can follow the raw
    // progress. At t = 0.5, e is 0.875: a dialog has opacity 0.8 and scale 0.9925, and a 400-pixel
    // sheet is still 50 pixels low.
    const double e = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    double opacity = 1, scale = 1;
    QPointF shift;
    switch (m_kind) {
    case ModalLayoutKind::dialog:
    case ModalLayoutKind::popup:
        opacity = std::clamp(t * 1.6, 0.0, 1.0);
        scale = 0.94 + 0.06 * e;
        break;
    case ModalLayoutKind::bottomSheet:
    case ModalLayoutKind::riseSheet:
        // The drag offset is added to the slide, so a sheet released past the limit leaves from
        // where it was dragged to instead of jumping back first.
        shift = QPointF(0, (1 - e) * m_cardRect.height() + m_dragOffset);
        break;
    case ModalLayoutKind::sideSheet:
        shift = QPointF((1 - e) * m_cardRect.width(), 0);
        break;
    case ModalLayoutKind::floatingBottomLeft:
    case ModalLayoutKind::floatingBottomRight: {
        const FloatingBottomSheetType type { m_kind == ModalLayoutKind::floatingBottomLeft
                ? FloatingBottomSheetPosition::bottomLeftDialog
                : FloatingBottomSheetPosition::bottomRightDialog };
        opacity = m_leaving ? FloatingBottomSheetType::closingOpacity(t) : FloatingBottomSheetType::openingOpacity(t);
        const QPointF off = type.slideOffset(t);
        shift = QPointF(off.x() * m_cardRect.width(), off.y() * m_cardRect.height() + m_dragOffset);
        scale = FloatingBottomSheetType::scale(t);
        break;
    }
    }
    m_effect->set(opacity, scale, shift);
    update();
}

// Starts from the current progress, so closing halfway through opening turns round without a jump,
// though it takes the full duration. The old finished connection is removed first; otherwise the
// callback of an earlier transition would run again at the end of this one.
void ModalRoute::animateTo(double target, int durationMs, std::function<void()> done)
{
    m_animation.stop();
    disconnect(&m_animation, &QVariantAnimation::finished, this, nullptr);
    m_animation.setStartValue(m_t);
    m_animation.setEndValue(target);
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    if (done)
        connect(&m_animation, &QVariantAnimation::finished, this, [done] { done(); });
    m_animation.start();
}

void ModalRoute::enter()
{
    // Needed first: the kind picks the duration below and the rectangle gives the slide distance.
    relayout();
    QAccessibleEvent started(this, QAccessible::DialogStart);
    QAccessible::updateAccessibility(&started);
    const bool floating
        = m_kind == ModalLayoutKind::floatingBottomLeft || m_kind == ModalLayoutKind::floatingBottomRight;
    animateTo(1.0, floating ? FloatingBottomSheetType::kOpenMs : 250, {});
}

void ModalRoute::leave(std::function<void()> done)
{
    // Set before the animation starts: from here on presses, Escape, drags and layout requests of
    // the card no longer act, and floating cards switch to the closing opacity curve.
    m_leaving = true;
    QAccessibleEvent ended(this, QAccessible::DialogEnd);
    QAccessible::updateAccessibility(&ended);
    const bool floating
        = m_kind == ModalLayoutKind::floatingBottomLeft || m_kind == ModalLayoutKind::floatingBottomRight;
    animateTo(0.0, floating ? FloatingBottomSheetType::kCloseMs : 200, std::move(done));
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double fade = std::clamp(m_t, 0.0, 1.0);
    p.fillRect(rect(), withAlpha(theme.barrier, fade));
    // a soft shadow under the card, fading in with it
    const QRectF r = QRectF(m_cardRect);
    const Radii radii = cardRadii(m_kind);
    const double strength = fade * (theme.isDark() ? 1.5 : 1.0);
    // Eight faint layers, growing by 1.5 pixels each up to 12 and set 6 pixels lower, add up to a
    // soft edge. They are drawn only while the effect is at identity, since this rectangle would
    // not match a card drawn shifted or scaled.
    for (int i = 1; i <= 8 && m_effect->isIdentity(); ++i) {
        const double grow = i * 1.5;
        p.fillPath(
            roundedPath(r.adjusted(-grow, -grow + 6, grow, grow + 6),
                Radii(radii.topLeft + grow, radii.topRight + grow, radii.bottomRight + grow, radii.bottomLeft + grow)),
            QColor(0, 0, 0, static_cast<int>(3 * strength)));
    }
}

void ModalRoute::resizeEvent(QResizeEvent* e)
{
    OverlayRoute::resizeEvent(e);
    relayout();
}

void ModalRoute::mousePressEvent(QMouseEvent* e)
{
    // The test uses the resting rectangle, not the place where the effect currently draws the
    // card.
    if (!m_cardRect.contains(e->position().toPoint()) && !m_leaving) {
        e->accept();
        closePage();
        return;
    }
    e->ignore();
}

void ModalRoute::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && !m_leaving) {
        e->accept();
        closePage();
        return;
    }
    OverlayRoute::keyPressEvent(e);
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    // content that changes its size (a list that arrives after its progress indicator) gets a card to fit
    if (watched == m_card && event->type() == QEvent::LayoutRequest && !m_leaving)
        relayout();
    const bool sheet = m_kind == ModalLayoutKind::bottomSheet || m_kind == ModalLayoutKind::riseSheet
        || m_kind == ModalLayoutKind::floatingBottomLeft || m_kind == ModalLayoutKind::floatingBottomRight;
    if (watched == m_card && sheet && !m_leaving) {
        // sheets follow a downward drag that starts on their own surface and close past a third of their height
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            m_dragging = true;
            m_dragStart = me->globalPosition();
            m_dragOffset = 0;
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                auto* me = static_cast<QMouseEvent*>(event);
                // Upward movement is clamped to 0, so a sheet cannot be pulled above its resting
                // place.
                m_dragOffset = std::max(0.0, me->globalPosition().y() - m_dragStart.y());
                applyTransition();
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragging) {
                m_dragging = false;
                // The limit itself does not close: a 300-pixel card returns at 100 pixels and
                // closes at 101. The return is immediate, without animation.
                if (m_dragOffset > m_cardRect.height() / 3.0) {
                    closePage();
                } else {
                    m_dragOffset = 0;
                    applyTransition();
                }
                return true;
            }
            break;
        default:
            break;
        }
    }
    return OverlayRoute::eventFilter(watched, event);
}

} // namespace talvo
