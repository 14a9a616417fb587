#include "overlay_host.h"

#include "error.h"
#include "theme.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEasingCurve>
#include <QResizeEvent>
#include <QVariantAnimation>

namespace talvo {

OverlayHost::OverlayHost(QWidget* base, QWidget* parent)
    : QWidget(parent)
    , m_base(base)
{
    setObjectName(QStringLiteral("OverlayHost"));
    if (base) {
        base->setParent(this);
        base->show();
    }
}

OverlayHost::~OverlayHost()
{
    if (Routing::rootNavigator() == this)
        Routing::setRootNavigator(nullptr);
}

void OverlayHost::push(RoutedPage* page)
{
    m_focusBefore.emplace_back(QApplication::focusWidget());
    page->setParent(this);
    page->setGeometry(rect());
    m_pages.emplace_back(page);
    page->show();
    page->raise();
    if (auto* route = qobject_cast<OverlayRoute*>(page)) {
        route->enter();
    } else {
        // a plain page slides in from the right over an opaque background
        page->setAutoFillBackground(true);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, Theme::of(this).background);
        page->setPalette(pal);
        auto* anim = new QVariantAnimation(page);
        anim->setDuration(220);
        anim->setStartValue(width() / 4);
        anim->setEndValue(0);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        QPointer<RoutedPage> guard(page);
        connect(anim, &QVariantAnimation::valueChanged, page, [guard](const QVariant& v) {
            if (guard)
                guard->move(v.toInt(), 0);
        });
        page->move(width() / 4, 0);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page->setFocus(Qt::OtherFocusReason);
}

void OverlayHost::pop(RoutedPage* page)
{
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i] != page)
            continue;
        QPointer<QWidget> focus = i < m_focusBefore.size() ? m_focusBefore[i] : nullptr;
        m_pages.erase(m_pages.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < m_focusBefore.size())
            m_focusBefore.erase(m_focusBefore.begin() + static_cast<std::ptrdiff_t>(i));
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
        break;
    }
    QPointer<RoutedPage> guard(page);
    auto remove = [guard] {
        if (guard)
            guard->deleteLater();
    };
    if (auto* route = qobject_cast<OverlayRoute*>(page)) {
        route->setAttribute(Qt::WA_TransparentForMouseEvents);
        route->leave(remove);
        return;
    }
    auto* anim = new QVariantAnimation(page);
    anim->setDuration(180);
    anim->setStartValue(page->x());
    anim->setEndValue(width());
    anim->setEasingCurve(QEasingCurve::InCubic);
    connect(anim, &QVariantAnimation::valueChanged, page, [guard](const QVariant& v) {
        if (guard)
            guard->move(v.toInt(), 0);
    });
    connect(anim, &QVariantAnimation::finished, page, remove);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

std::vector<RoutedPage*> OverlayHost::pages() const
{
    std::vector<RoutedPage*> out;
    for (const auto& p : m_pages)
        if (p)
            out.push_back(p);
    return out;
}

RoutedPage* OverlayHost::topPage() const
{
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

OverlayHost* OverlayHost::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<const OverlayHost*>(w))
            return const_cast<OverlayHost*>(host);
    }
    return dynamic_cast<OverlayHost*>(Routing::rootNavigator());
}

QCoro::Task<std::optional<QVariant>> OverlayHost::open(const QWidget* context, RoutedPage* page)
{
    QPointer<OverlayHost> host = of(context);
    if (!host) {
        delete page;
        throw Error(QStringLiteral("No overlay host above this widget"));
    }
    QPointer<RoutedPage> guard(page);
    host->push(page);
    auto closed = qCoro(page, &RoutedPage::pageClosed);
    const auto [value, hasResult] = co_await std::move(closed);
    if (guard && host)
        host->pop(page);
    co_return hasResult ? std::optional<QVariant>(value) : std::nullopt;
}

bool OverlayHost::closeRoute(const QWidget* context, std::optional<QVariant> result)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* page = qobject_cast<const RoutedPage*>(w)) {
            const_cast<RoutedPage*>(page)->closePage(std::move(result));
            return true;
        }
    }
    return false;
}

void OverlayHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_base)
        m_base->setGeometry(rect());
    for (const auto& p : m_pages)
        if (p)
            p->setGeometry(rect());
}

} // namespace talvo
