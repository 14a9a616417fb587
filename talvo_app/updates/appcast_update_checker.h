#pragma once

#include "talvo_app/updates/appcast.h"
#include "talvo_app/updates/update_feed_checker.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace talvo {

// The result of one check, as the user is told about it.
struct UpdateCheckOutcome {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::upToDate;
    QString installedVersion;
    std::optional<AppcastRelease> release; // updateAvailable: the newer release
    QString failure; // failed: what went wrong
    QUrl feedUrl; // where the check read the feed: downloads from another host ask first

    bool operator==(const UpdateCheckOutcome&) const = default;
};

// How the outcomes reach the user.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // A foreground check began; its outcome follows.
    virtual void showChecking() { }
    // A foreground check's outcome, whatever it is.
    virtual void showOutcome(const UpdateCheckOutcome& outcome) = 0;
    // A background check found a newer version.
    virtual void notifyUpdateAvailable(const UpdateCheckOutcome& outcome) = 0;
};

// Reads the appcast over HTTP and compares its newest release with the installed version. The feed is
// read on a pool thread, the result comes back to the caller's thread.
// Background checks (started by hand or by the one schedule timer) report only a newer version, each
// version once per run; their failures go to the log. A foreground check asked for while one runs is
// ignored.
class AppcastUpdateChecker : public QObject, public UpdateFeedChecker {
    Q_OBJECT
public:
    // Without a byte for this long the request ends; the deadline ends it whatever arrives.
    static constexpr std::chrono::seconds kDefaultTimeout { 15 };
    static constexpr std::chrono::seconds kDefaultDeadline { 30 };
    // Schedules faster than this are raised to it: the feed host is not polled more often.
    static constexpr int kMinimumIntervalSeconds = 3600;
    static constexpr qint64 kMaximumFeedBytes = 2 * 1024 * 1024;

    struct Options {
        QString installedVersion;
        std::shared_ptr<UpdatePresenter> presenter;
        std::chrono::milliseconds timeout = kDefaultTimeout;
        std::chrono::milliseconds deadline = kDefaultDeadline;
        AppcastOptions feed;
    };

    explicit AppcastUpdateChecker(Options options, QObject* parent = nullptr);
    ~AppcastUpdateChecker() override;

    QCoro::Task<void> setFeedUrl(QUrl url) override;
    QCoro::Task<void> checkForUpdates(bool inBackground) override;
    QCoro::Task<void> setScheduledCheckInterval(int seconds) override;

    // One read of the feed; failures become a failed outcome.
    QCoro::Task<UpdateCheckOutcome> fetchOutcome();

    const QTimer& scheduleTimer() const { return m_schedule; }
    bool backgroundCheckRunning() const { return m_backgroundRunning; }
    bool foregroundCheckRunning() const { return m_foregroundRunning; }

Q_SIGNALS:
    void backgroundCheckFinished();

private:
    void startBackgroundCheck();
    QCoro::Task<void> runBackgroundCheck();
    QCoro::Task<QByteArray> download();

    Options m_options;
    QUrl m_feedUrl;
    QNetworkAccessManager m_network;
    QTimer m_schedule;
    bool m_backgroundRunning = false;
    bool m_foregroundRunning = false;
    QString m_lastNotifiedVersion;
};

} // namespace talvo
