/*
 * Holds the process's one update checker and connects it to start-up, the host's menu channel and
 * the settings tile. initAutoUpdater makes and installs a checker, then gives it its address
 * before the first check, because a check without an address throws. Manual and foreground checks
 * look up the installed checker at each call and raise an error while there is none.
 */
#include "talvo_app/updates/auto_updater.h"

#include "talvo_app/updates/appcast_update_checker.h"
#include "pemra_utils/async.h"
#include "pemra_utils/log.h"
#include "talvo_app/updates/update_modal.h"

#include <QCoreApplication>

namespace talvo {

namespace {

std::shared_ptr<UpdateFeedChecker>& installed()
{
    static std::shared_ptr<UpdateFeedChecker> checker;
    return checker;
}

void install(std::shared_ptr<UpdateFeedChecker> checker)
{
    // Stays false while there is no application object, so a later install can still register the
    // routine; replacing the checker does not register it twice.
    static bool cleanupAdded = false;
    if (!cleanupAdded && QCoreApplication::instance()) {
        // The checker's network access and timer must go while the application object still exists.
        qAddPostRoutine([] { installed().reset(); });
        cleanupAdded = true;
    }
    installed() = std::move(checker);
}

} // namespace

QUrl updateFeedUrl(const QString& updateHost)
{
    QString host = updateHost.trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return QUrl(host + kUpdateFeedPath, QUrl::StrictMode);
}

QUrl defaultUpdateFeedUrl()
{
    return updateFeedUrl(QStringLiteral(TALVO_UPDATE_HOST));
}

std::shared_ptr<UpdateFeedChecker> createPlatformUpdateFeedChecker()
{
    AppcastUpdateChecker::Options options;
    options.installedVersion = QStringLiteral(TALVO_VERSION);
    options.presenter = std::make_shared<WidgetUpdatePresenter>();
    return std::make_shared<AppcastUpdateChecker>(std::move(options));
}

std::shared_ptr<UpdateFeedChecker> installedUpdateFeedChecker()
{
    return installed();
}

QCoro::Task<void> initAutoUpdater(AppChannels& channels, UpdateFeedCheckerFactory makeChecker, QUrl feedUrl)
{
    try {
        auto checker = makeChecker ? makeChecker() : nullptr;
        if (!checker)
            throw Error(QStringLiteral("No update-feed checker is available"));
        // Installed before the steps that may throw: if one does, a manual check still finds the
        // checker and reports its own error.
        install(checker);
        co_await checker->setFeedUrl(feedUrl);
        co_await checker->checkForUpdates(true);
        // With the appcast checker the background check is only started above, so the schedule
        // does not wait for the network.
        co_await checker->setScheduledCheckInterval(kScheduledUpdateCheckIntervalSeconds);
        channels.setMethodCallHandler(
            kAutoUpdaterMenuChannel, [](QString method, EncodableValue) -> QCoro::Task<EncodableValue> {
                if (method == kCheckForUpdatesMethod)
                    co_await checkForUpdatesManually();
                co_return EncodableValue {};
            });
    } catch (...) {
        logLine(QStringLiteral("AutoUpdater initialization failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> checkForUpdatesManually()
{
    try {
        // This copy keeps the checker alive during the wait, even if the installed one is replaced
        // or reset.
        auto checker = installed();
        if (!checker)
            throw Error(QStringLiteral("The update checker is not running"));
        co_await checker->checkForUpdates(false);
    } catch (...) {
        logLine(QStringLiteral("Manual update check failed: ") + errorText(std::current_exception()));
    }
}

void startForegroundUpdateCheck()
{
    // Captures nothing, so the coroutine may go on after this lambda object is gone.
    auto check = []() -> QCoro::Task<void> {
        auto checker = installed();
        if (!checker)
            throw Error(QStringLiteral("The update checker is not running"));
        co_await checker->checkForUpdates(false);
    };
    startDetached(check(), QStringLiteral("update check"));
}

} // namespace talvo
