/*
 * Shows a small text bubble next to a widget when the pointer rests on it or it is pressed for
 * long. The controller installs itself as an event filter on the target, and the events start or
 * stop three single-shot timers that end in show() or hide(). show() builds a fresh bubble as a
 * child of the target's window, so the bubble is not clipped by the target's own parents, and
 * positions it through the anchor helpers. The optional wrapper creates a controller when it is
 * given text.
 */
#include "pemra_components/optional_tooltip.h"

#include "pemra_components/paint_utils.h"
#include "pemra_components/theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace talvo {

class TooltipBubble : public QWidget {
public:
    // The text is measured at no more than 280 px and wrapped, so an advance of 400 becomes
    // several lines. The added 20 and 12 are twice the insets of 10 and 6 used in paintEvent;
    // change them together or the text no longer fits.
    TooltipBubble(QWidget* window, const QString& text, const Theme& theme)
        : QWidget(window)
        , m_text(text)
        , m_fill(theme.isDark() ? QColor(0xF4, 0xF4, 0xF5) : QColor(0x18, 0x18, 0x1B))
        , m_textColor(theme.isDark() ? QColor(0x09, 0x09, 0x0B) : QColor(0xFA, 0xFA, 0xFA))
    {
        setObjectName(QStringLiteral("TooltipBubble"));
        // The bubble lies above other widgets of the window; without this it would take mouse
        // events meant for them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(Typography::font(12, Typography::medium));
        const QFontMetrics fm(font());
        const int w = std::min(fm.horizontalAdvance(text), 280);
        const QRect textRect = fm.boundingRect(QRect(0, 0, w, 1000), Qt::TextWordWrap, text);
        resize(textRect.width() + 20, textRect.height() + 12);
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        p.setPen(m_textColor);
        p.drawText(rect().adjusted(10, 6, -10, -6), Qt::AlignCenter | Qt::TextWordWrap, m_text);
    }

private:
    QString m_text;
    QColor m_fill;
    QColor m_textColor;
};

namespace {
// QRect::right() and bottom() name the last pixel inside, so 1 is added to reach the outer edge.
// An axis without a side flag stays at the centre.
QPoint anchorPoint(const QRect& r, Qt::Alignment a)
{
    int x = r.center().x(), y = r.center().y();
    if (a & Qt::AlignLeft)
        x = r.left();
    else if (a & Qt::AlignRight)
        x = r.right() + 1;
    if (a & Qt::AlignTop)
        y = r.top();
    else if (a & Qt::AlignBottom)
        y = r.bottom() + 1;
    return { x, y };
}

// Swaps top and bottom and keeps the horizontal part; an alignment with neither is returned
// unchanged.
Qt::Alignment flipped(Qt::Alignment a)
{
    Qt::Alignment h = a & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignTop)
        return h | Qt::AlignBottom;
    if (a & Qt::AlignBottom)
        return h | Qt::AlignTop;
    return a;
}

// Puts the follower's anchor point on the target's, then moves it away by the gap. A target at
// (100, 50) sized 80 × 20 with a 60 × 24 bubble below it: the points are (139, 70) and (29, 0), so
// with a gap of 4 the bubble starts at (110, 74).
QRect place(const QRect& target, const QSize& size, Qt::Alignment targetA, Qt::Alignment followerA, int gap)
{
    const QPoint at = anchorPoint(target, targetA);
    const QPoint own = anchorPoint(QRect(QPoint(0, 0), size), followerA);
    int dy = 0;
    if (targetA & Qt::AlignBottom)
        dy = gap;
    else if (targetA & Qt::AlignTop)
        dy = -gap;
    return QRect(at - own + QPoint(0, dy), size);
}
} // namespace

TooltipController::TooltipController(QWidget* target, const QString& text, TooltipAnchors anchors)
    : QObject(target)
    , m_target(target)
    , m_text(text)
    , m_anchors(anchors)
{
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(kRestMs);
    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(kLongPressMs);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kLongPressShowMs);
    connect(&m_restTimer, &QTimer::timeout, this, &TooltipController::show);
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        // Set before showing, so that a Leave while the button is still down does not close the
        // bubble.
        m_longPressed = true;
        show();
    });
    connect(&m_hideTimer, &QTimer::timeout, this, &TooltipController::hide);
    target->installEventFilter(this);
}

TooltipController::~TooltipController()
{
    // The bubble belongs to the window, not to this controller, so it has to be removed here.
    if (m_bubble)
        m_bubble->deleteLater();
}

void TooltipController::setText(const QString& text)
{
    m_text = text;
    if (m_bubble) {
        // A new bubble is needed because its size is fixed at construction. hide() comes first
        // since show() returns early on empty text and would leave the old bubble standing.
        hide();
        show();
    }
}

bool TooltipController::isShown() const
{
    return m_bubble && m_bubble->isVisible();
}

QWidget* TooltipController::bubble() const
{
    return m_bubble;
}

void TooltipController::show()
{
    if (!m_target || m_text.isEmpty() || !m_target->isVisible())
        return;
    hide();
    QWidget* window = m_target->window();
    auto* bubble = new TooltipBubble(window, m_text, Theme::of(m_target));
    const QRect target(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    QRect r = place(target, bubble->size(), m_anchors.target, m_anchors.follower, 4);
    // The room is judged in window coordinates, and both anchors are flipped together so that the
    // bubble lands wholly on the other side.
    if (r.bottom() >= window->height() || r.top() < 0)
        r = place(target, bubble->size(), flipped(m_anchors.target), flipped(m_anchors.follower), 4);
    // Keeps 4 px to the window's sides. The inner max stops the upper bound from falling below the
    // lower one, which std::clamp does not allow: a 320 px bubble in a 300 px window gives -24,
    // raised to 4.
    r.moveLeft(std::clamp(r.left(), 4, std::max(4, window->width() - r.width() - 4)));
    bubble->setGeometry(r);
    bubble->show();
    bubble->raise();
    m_bubble = bubble;
}

void TooltipController::hide()
{
    if (m_bubble)
        m_bubble->deleteLater();
    // deleteLater() acts later, so the pointer is cleared now and isShown() is false at once.
    m_bubble = nullptr;
}

bool TooltipController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        if (!isShown())
            m_restTimer.start();
        break;
    case QEvent::Leave:
        m_restTimer.stop();
        m_longPressTimer.stop();
        if (!m_longPressed)
            hide();
        break;
    case QEvent::MouseButtonPress:
        m_restTimer.stop();
        m_longPressed = false;
        hide();
        m_longPressTimer.start();
        break;
    case QEvent::MouseButtonRelease:
        m_longPressTimer.stop();
        if (m_longPressed) {
            // From here a Leave closes the bubble at once again; otherwise the hide timer does.
            m_longPressed = false;
            m_hideTimer.start();
        }
        break;
    case QEvent::Hide:
    case QEvent::HideToParent:
        // The bubble is not a child of the target and would stay on screen after the target is
        // hidden.
        m_restTimer.stop();
        m_longPressTimer.stop();
        m_hideTimer.stop();
        hide();
        break;
    default:
        break;
    }
    // The events are only observed; the target still handles them itself.
    return false;
}

OptionalTooltip::OptionalTooltip(const QString& text, QWidget* child, TooltipAnchors anchors, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    // The controller is a child of the widget it watches and is destroyed with it.
    if (!text.isEmpty())
        m_controller = new TooltipController(child ? child : this, text, anchors);
}

} // namespace talvo
