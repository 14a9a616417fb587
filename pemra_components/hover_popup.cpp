#include "hover_popup.h"

#include "theme.h"

#include <QEvent>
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
        if (!m_hoveringChild && !m_hoveringPopup)
            hidePopups();
    });
    rebuildChild();
}

HoverPopup2::~HoverPopup2()
{
    if (m_top)
        m_top->deleteLater();
    if (m_bottom)
        m_bottom->deleteLater();
}

void HoverPopup2::rebuildChild()
{
    m_shownHovering = isHovering();
    QWidget* built = m_childBuilder ? m_childBuilder(this, m_shownHovering) : nullptr;
    if (built == m_child)
        return;
    if (m_child) {
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = built;
    if (built)
        layout()->addWidget(built);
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
    if (m_top) {
        m_top->hide();
        m_top->deleteLater();
    }
    if (m_bottom) {
        m_bottom->hide();
        m_bottom->deleteLater();
    }
    m_top = nullptr;
    m_bottom = nullptr;
    m_hoveringChild = false;
    m_hoveringPopup = false;
}

bool HoverPopup2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_top || watched == m_bottom) {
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
    const QPoint origin = mapTo(window, QPoint(0, 0));
    const int hgt = height();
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
        auto* popup = new QWidget(window);
        popup->setObjectName(QStringLiteral("hoverPopup"));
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
    if (m_top) {
        m_top->move(origin.x() - 8, origin.y() - 16);
        m_top->show();
        m_top->raise();
    }
    m_bottom = place(m_bottomBuilder);
    if (m_bottom) {
        // right edge at distance x from the window's right edge
        const int right = window->width() - origin.x();
        m_bottom->move(right - m_bottom->width(), origin.y() + hgt - 16);
        m_bottom->show();
        m_bottom->raise();
    }
}

void HoverPopup2::hidePopups()
{
    removePopups();
    if (m_shownHovering)
        rebuildChild();
}

} // namespace talvo
