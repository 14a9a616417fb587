#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

namespace talvo {

// What the application asks of an update-feed checker. On Linux the checker is ours
// (AppcastUpdateChecker); a Windows package plugs a ready-made appcast checker in behind the same
// three calls, which map one to one onto such libraries (feed address, check with or without UI,
// check interval).
class UpdateFeedChecker {
public:
    virtual ~UpdateFeedChecker() = default;

    virtual QCoro::Task<void> setFeedUrl(QUrl url) = 0;

    // In the background: starts a check and returns; the user hears of it only when a newer version
    // is found. In the foreground (the user asked): completes once the outcome is shown to the user,
    // and fails with the failure when the check failed.
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;

    // From now on a background check runs every `seconds`.
    virtual QCoro::Task<void> setScheduledCheckInterval(int seconds) = 0;
};

} // namespace talvo
