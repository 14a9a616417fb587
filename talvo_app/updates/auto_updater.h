#pragma once

#include "plugin_host/app_channels.h"
#include "talvo_app/updates/update_feed_checker.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace talvo {

inline const QString kUpdateFeedPath = QStringLiteral("/releases/appcast/appcast-windows-msix.xml");
constexpr int kScheduledUpdateCheckIntervalSeconds = 3600;

// The feed address of this build: the update host plus the feed path.
QUrl updateFeedUrl(const QString& updateHost);
QUrl defaultUpdateFeedUrl();

// The platform's checker: on Linux the appcast checker of this package, showing its outcomes in the window.
std::shared_ptr<UpdateFeedChecker> createPlatformUpdateFeedChecker();

using UpdateFeedCheckerFactory = std::function<std::shared_ptr<UpdateFeedChecker>()>;

// Start-up: makes the checker of this run, gives it the feed address, starts a background check, sets
// the hourly schedule and answers the host's menu channel. A failure is logged and never stops the start.
QCoro::Task<void> initAutoUpdater(AppChannels& channels,
    UpdateFeedCheckerFactory makeChecker = createPlatformUpdateFeedChecker, QUrl feedUrl = defaultUpdateFeedUrl());

// A foreground check; a failure is logged.
QCoro::Task<void> checkForUpdatesManually();

// For the settings tile: a foreground check started without waiting; a failure goes to the error reporter.
void startForegroundUpdateCheck();

// The checker initAutoUpdater installed for this run (null before, or when it failed to make one).
std::shared_ptr<UpdateFeedChecker> installedUpdateFeedChecker();

} // namespace talvo
