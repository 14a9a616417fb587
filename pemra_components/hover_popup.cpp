#include "pemra_components/hover_popup.h"

#include "pemra_components/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace talvo {

HoverPopup2::HoverPopup2(ChildBuilder child, PopupBuilder top, PopupBuilder bottom, QWidget* parent)
    : QWidget(parent)
    , m_childBuilder(std::move(child))
    , m_topBuilder(std::move(top))
    , m_bottomBuilder(std::move(bottom))
{
    setObjectName(QStringLiteral("HoverPopup2"));
    setAttribute(Qt::WA_Hover);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kHideDelayMs);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (!m_hoveringChild && !m_hoveringPopup && !m_focusInside)
            hidePopups();
    });
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        m_focusConnection
            = connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
    rebuildChild();
}

bool HoverPopup2::ownsPopupWidget(const QWidget* widget) const
{
    for (const QWidget* popup : { m_top.data(), m_bottom.data() })
        if (popup && widget && (popup == widget || popup->isAncestorOf(widget)))
            return true;
    return false;
}

void HoverPopup2::followFocus(QWidget* now)
{
    const bool inside = now && (isAncestorOf(now) || ownsPopupWidget(now));
    if (inside == m_focusInside)
        return;
    m_focusInside = inside;
    if (inside) {
        m_hideTimer.stop();
        showPopups();
    } else {
        scheduleHide();
    }
}

namespace {
// A pop-up's frame on the window: Tab inside it goes on as from its control (a list orders its rows).
class PopupFrame : public QWidget {
public:
    PopupFrame(HoverPopup2* anchor, QWidget* window)
        : QWidget(window)
        , m_anchor(anchor)
    {
    }

protected:
    bool focusNextPrevChild(bool next) override
    {
        if (m_anchor)
            return m_anchor->moveFocus(next);
        return QWidget::focusNextPrevChild(next);
    }

private:
    QPointer<HoverPopup2> m_anchor;
};

// Tab stops inside `root` (itself included), in focus-chain order.
void appendTabStops(QWidget* root, QList<QWidget*>& out)
{
    if (!root)
        return;
    QWidget* w = root;
    do {
        if ((w == root || root->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            out.append(w);
        w = w->nextInFocusChain();
    } while (w && w != root);
}
} // namespace

QList<QWidget*> HoverPopup2::keyboardStops() const
{
    QList<QWidget*> stops;
    appendTabStops(const_cast<HoverPopup2*>(this), stops);
    appendTabStops(m_top, stops);
    appendTabStops(m_bottom, stops);
    return stops;
}

void HoverPopup2::chainPopupsAfterChild()
{
    // Tab goes from the control's last stop into the pop-ups, then on to what followed the control
    const QList<QWidget*> stops = keyboardStops();
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

HoverPopup2::~HoverPopup2()
{
    // gone from sight with the control, not one event later; the focus moving off them is no news here
    disconnect(m_focusConnection);
    removePopups();
}

void HoverPopup2::rebuildChild()
{
    m_shownHovering = isHovering();
    QWidget* built = m_childBuilder ? m_childBuilder(this, m_shownHovering) : nullptr;
    if (built == m_child)
        return;
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = m_child && focus && (focus == m_child || m_child->isAncestorOf(focus));
    if (m_child) {
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = built;
    if (built)
        layout()->addWidget(built);
    // a keyboard user keeps their place when the pointer's hover rebuilds the control
    if (hadFocus && built) {
        built->show();
        QWidget* stop = built;
        for (QWidget* w = built; w; w = w->nextInFocusChain()) {
            if (w != built && !built->isAncestorOf(w))
                break;
            if (w->focusPolicy() & Qt::TabFocus) {
                stop = w;
                break;
            }
        }
        stop->setFocus(Qt::OtherFocusReason);
    }
}

void HoverPopup2::update(bool hoveringChild, bool hoveringPopup)
{
    m_hoveringChild = hoveringChild;
    m_hoveringPopup = hoveringPopup;
    if (isHovering() != m_shownHovering)
        rebuildChild();
}

void HoverPopup2::scheduleHide()
{
    m_hideTimer.start();
}

void HoverPopup2::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hideTimer.stop();
    update(true, m_hoveringPopup);
    showPopups();
}

void HoverPopup2::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    update(false, m_hoveringPopup);
    scheduleHide();
}

void HoverPopup2::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_hideTimer.stop();
    // the window may be going away: drop the pop-ups now, rebuild the child when shown again
    removePopups();
}

void HoverPopup2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownHovering != isHovering())
        rebuildChild();
}

void HoverPopup2::removePopups()
{
    for (QWidget* popup : { m_top.data(), m_bottom.data() }) {
        if (!popup)
            continue;
        // until it is deleted, nothing may follow the anchor to a control that may be gone by then
        popup->setProperty(kAnchorProperty, QVariant());
        popup->removeEventFilter(this);
        popup->hide();
        popup->deleteLater();
    }
    m_top = nullptr;
    m_bottom = nullptr;
    m_hoveringChild = false;
    m_hoveringPopup = false;
}

bool HoverPopup2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_top || watched == m_bottom) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // back to the control, pop-ups gone
            const bool hadFocus = m_focusInside;
            m_focusInside = false;
            if (hadFocus) {
                QList<QWidget*> stops;
                for (QWidget* w = nextInFocusChain(); w && w != this && isAncestorOf(w); w = w->nextInFocusChain())
                    if (w->focusPolicy() & Qt::TabFocus)
                        stops.append(w);
                if (!stops.isEmpty())
                    stops.first()->setFocus(Qt::ShortcutFocusReason);
            }
            hidePopups();
            return true;
        }
        if (event->type() == QEvent::Enter) {
            m_hideTimer.stop();
            update(m_hoveringChild, true);
        } else if (event->type() == QEvent::Leave) {
            update(m_hoveringChild, false);
            scheduleHide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HoverPopup2::showPopups()
{
    if (m_top || m_bottom)
        return;
    QWidget* window = this->window();
    if (!window || window == this)
        return;
    const int brightness = static_cast<int>(brightnessOf(this));
    auto hide = [guard = QPointer<HoverPopup2>(this)] {
        if (guard)
            guard->hidePopups();
    };
    auto place = [&](const PopupBuilder& builder) -> QWidget* {
        if (!builder)
            return nullptr;
        QWidget* content = builder(this, hide);
        if (!content)
            return nullptr;
        auto* popup = new PopupFrame(this, window);
        popup->setObjectName(QStringLiteral("hoverPopup"));
        popup->setProperty(kAnchorProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        // the pop-up lives in the window's overlay, outside the app frame: it keeps the theme it was made under
        popup->setProperty("talvoBrightness", brightness);
        popup->setPalette(palette());
        popup->setFont(font());
        auto* l = new QVBoxLayout(popup);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
        popup->adjustSize();
        popup->installEventFilter(this);
        return popup;
    };
    m_top = place(m_topBuilder);
    m_bottom = place(m_bottomBuilder);
    placePopups();
    chainPopupsAfterChild();
}

void HoverPopup2::placePopups()
{
    QWidget* window = this->window();
    if (!popupsShown() || !window || window == this)
        return;
    const QPoint origin = mapTo(window, QPoint(0, 0));
    // What the control's ancestors leave in sight (a scrolled list's viewport), in window coordinates:
    // a pop-up shows only inside it, so none floats over a header or beside a control scrolled away.
    QRect clip = window->rect();
    for (QWidget* w = parentWidget(); w && w != window; w = w->parentWidget())
        clip &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    const auto place = [&clip](QWidget* popup, QPoint at) {
        if (!popup)
            return;
        popup->move(at);
        const bool inSight = clip.contains(popup->geometry());
        popup->setVisible(inSight);
        if (inSight)
            popup->raise();
    };
    place(m_top, QPoint(origin.x() - 8, origin.y() - 16));
    // right edge at distance x from the window's right edge
    if (m_bottom)
        place(m_bottom, QPoint(window->width() - origin.x() - m_bottom->width(), origin.y() + height() - 16));
}

void HoverPopup2::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placePopups();
}

void HoverPopup2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePopups();
}

void HoverPopup2::hidePopups()
{
    removePopups();
    if (m_shownHovering)
        rebuildChild();
}

} // namespace talvo
