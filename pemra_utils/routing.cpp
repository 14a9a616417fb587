/*
 * Opens pages on one process-wide navigator and hands web addresses to the system or to a
 * replacement launcher. openPage() pushes the page, suspends until closePage() emits pageClosed,
 * then pops it and returns the result.
 */
#include "pemra_utils/routing.h"

#include "pemra_utils/error.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace talvo {

namespace {
RootNavigator* g_navigator = nullptr;
std::function<bool(const QUrl&)> g_launcher;
} // namespace

void RoutedPage::closePage(std::optional<QVariant> result)
{
    // The flag tells a page closed with a null QVariant from one closed without a result.
    Q_EMIT pageClosed(result.value_or(QVariant()), result.has_value());
}

void Routing::setRootNavigator(RootNavigator* navigator)
{
    g_navigator = navigator;
}

RootNavigator* Routing::rootNavigator()
{
    return g_navigator;
}

void Routing::setUrlLauncher(std::function<bool(const QUrl&)> launcher)
{
    g_launcher = std::move(launcher);
}

QCoro::Task<std::optional<QVariant>> Routing::openPage(QWidget* context, RoutedPage* page)
{
    Q_UNUSED(context);
    // The page may be deleted during the wait, and the navigator replaced or cleared, so both are
    // checked again before pop().
    QPointer<RoutedPage> guard(page);
    if (!g_navigator)
        throw Error(QStringLiteral("No root navigator installed"));
    g_navigator->push(page);
    const auto [value, hasResult] = co_await qCoro(page, &RoutedPage::pageClosed);
    if (guard && g_navigator)
        g_navigator->pop(page);
    co_return hasResult ? std::optional<QVariant>(value) : std::nullopt;
}

QCoro::Task<bool> Routing::launchUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        co_return false;
    co_return g_launcher ? g_launcher(url) : QDesktopServices::openUrl(url);
}

} // namespace talvo
