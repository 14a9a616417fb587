#include "talvo_app/updates/appcast_update_checker.h"

#include "pemra_utils/async.h"
#include "pemra_utils/log.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace talvo {

namespace {

// Clears a running flag however the check ends, unless the checker is gone.
class RunningFlag {
public:
    RunningFlag(AppcastUpdateChecker* owner, bool& flag)
        : m_owner(owner)
        , m_flag(&flag)
    {
        flag = true;
    }
    ~RunningFlag()
    {
        if (m_owner)
            *m_flag = false;
    }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    QPointer<AppcastUpdateChecker> m_owner;
    bool* m_flag;
};

// What the pool thread hands back: the newest release or the failure (exceptions stay on its side).
struct FeedReading {
    std::optional<AppcastRelease> newest;
    QStringList skipped;
    QString failure;
};

FeedReading readFeed(const QByteArray& document, const AppcastOptions& options)
{
    FeedReading reading;
    try {
        reading.newest = parseAppcast(document, options, &reading.skipped);
    } catch (...) {
        reading.failure = errorText(std::current_exception());
    }
    return reading;
}

} // namespace

AppcastUpdateChecker::AppcastUpdateChecker(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // One timer for the whole schedule; second precision is plenty for an hourly check and lets the
    // system bundle its wake-up with others.
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_schedule, &QTimer::timeout, this, &AppcastUpdateChecker::startBackgroundCheck);
}

AppcastUpdateChecker::~AppcastUpdateChecker() = default;

QCoro::Task<void> AppcastUpdateChecker::setFeedUrl(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw UpdateFeedError(QStringLiteral("Invalid update feed address \"%1\"").arg(url.toString()));
    m_feedUrl = std::move(url);
    co_return;
}

QCoro::Task<void> AppcastUpdateChecker::checkForUpdates(bool inBackground)
{
    if (m_feedUrl.isEmpty())
        throw UpdateFeedError(QStringLiteral("No update feed address is set"));
    if (inBackground) {
        startBackgroundCheck();
        co_return;
    }
    // Presses while a check runs add nothing: the modal already shows its progress.
    if (m_foregroundRunning)
        co_return;
    QPointer<AppcastUpdateChecker> self(this);
    RunningFlag running(this, m_foregroundRunning);
    if (m_options.presenter)
        m_options.presenter->showChecking();
    const UpdateCheckOutcome outcome = co_await fetchOutcome();
    if (!self)
        co_return;
    // A version the user has seen here needs no toast later.
    if (outcome.kind == UpdateCheckOutcome::Kind::updateAvailable)
        m_lastNotifiedVersion = outcome.release->version;
    if (m_options.presenter)
        m_options.presenter->showOutcome(outcome);
    if (outcome.kind == UpdateCheckOutcome::Kind::failed)
        throw UpdateFeedError(outcome.failure);
}

QCoro::Task<void> AppcastUpdateChecker::setScheduledCheckInterval(int seconds)
{
    if (seconds <= 0)
        throw Error(QStringLiteral("The update check interval must be positive, not %1 s").arg(seconds));
    m_schedule.start(std::chrono::seconds(std::max(seconds, kMinimumIntervalSeconds)));
    co_return;
}

void AppcastUpdateChecker::startBackgroundCheck()
{
    // A check still under way (a slow host) is not doubled by the next tick.
    if (m_backgroundRunning || m_feedUrl.isEmpty())
        return;
    startDetached(runBackgroundCheck(), QStringLiteral("background update check"));
}

QCoro::Task<void> AppcastUpdateChecker::runBackgroundCheck()
{
    QPointer<AppcastUpdateChecker> self(this);
    std::optional<RunningFlag> running(std::in_place, this, m_backgroundRunning);
    const UpdateCheckOutcome outcome = co_await fetchOutcome();
    if (!self)
        co_return;
    running.reset();
    if (outcome.kind == UpdateCheckOutcome::Kind::failed) {
        logLine(QStringLiteral("Background update check failed: ") + outcome.failure);
    } else if (outcome.kind == UpdateCheckOutcome::Kind::updateAvailable
        && outcome.release->version != m_lastNotifiedVersion) {
        m_lastNotifiedVersion = outcome.release->version;
        if (m_options.presenter)
            m_options.presenter->notifyUpdateAvailable(outcome);
    }
    Q_EMIT backgroundCheckFinished();
}

QCoro::Task<QByteArray> AppcastUpdateChecker::download()
{
    const QUrl feedUrl = m_feedUrl;
    QNetworkRequest request(feedUrl);
    request.setTransferTimeout(int(m_options.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Talvo/") + m_options.installedVersion);
    // Deleted later: the coroutine resumes inside the reply's finished signal, and after a time-out Qt
    // still touches the reply once that signal returns.
    auto deleteLater = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(m_network.get(request), deleteLater);
    // A feed is a few kilobytes; a host that sends without end is cut off, and one that trickles a
    // byte now and then (never idle long enough for the time-out) meets the deadline.
    enum class Cut { none, tooLarge, deadline };
    auto cut = std::make_shared<Cut>(Cut::none);
    connect(
        reply.get(), &QNetworkReply::downloadProgress, reply.get(), [r = reply.get(), cut](qint64 received, qint64) {
            if (received > kMaximumFeedBytes && *cut == Cut::none) {
                *cut = Cut::tooLarge;
                r->abort();
            }
        });
    auto* deadline = new QTimer(reply.get());
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply.get(), [r = reply.get(), cut] {
        if (*cut == Cut::none && r->isRunning()) {
            *cut = Cut::deadline;
            r->abort();
        }
    });
    deadline->start(m_options.deadline);
    const double seconds = double(m_options.timeout.count()) / 1000.0;
    const double deadlineSeconds = double(m_options.deadline.count()) / 1000.0;
    co_await reply.get();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*cut == Cut::tooLarge)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 is larger than %2 bytes")
                                  .arg(feedUrl.toString())
                                  .arg(kMaximumFeedBytes));
    if (*cut == Cut::deadline)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 was not read within %2 s")
                                  .arg(feedUrl.toString())
                                  .arg(deadlineSeconds));
    // The transfer time-out aborts the request, which Qt reports as cancelled.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw UpdateFeedError(
            QStringLiteral("The update feed at %1 did not answer within %2 s").arg(feedUrl.toString()).arg(seconds));
    if (status != 0 && status != 200)
        throw UpdateFeedError(
            QStringLiteral("The update feed at %1 answered with HTTP status %2").arg(feedUrl.toString()).arg(status));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 could not be read: %2")
                                  .arg(feedUrl.toString(), reply->errorString()));
    QByteArray body = reply->readAll();
    if (body.size() > kMaximumFeedBytes)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 is larger than %2 bytes")
                                  .arg(feedUrl.toString())
                                  .arg(kMaximumFeedBytes));
    co_return body;
}

QCoro::Task<UpdateCheckOutcome> AppcastUpdateChecker::fetchOutcome()
{
    // Copies: the checker may be gone once a step below resumes.
    UpdateCheckOutcome outcome;
    outcome.installedVersion = m_options.installedVersion;
    outcome.feedUrl = m_feedUrl;
    const AppcastOptions feedOptions = m_options.feed;
    try {
        const QByteArray document = co_await download();
        // Reading a feed is bounded, but not free: it never holds the window.
        const FeedReading reading
            = co_await QtConcurrent::run([document, feedOptions] { return readFeed(document, feedOptions); });
        for (const QString& skipped : reading.skipped)
            logLine(QStringLiteral("Update feed item skipped: ") + skipped);
        if (!reading.failure.isEmpty())
            throw UpdateFeedError(reading.failure);
        if (reading.newest && compareVersions(reading.newest->version, outcome.installedVersion) > 0) {
            outcome.kind = UpdateCheckOutcome::Kind::updateAvailable;
            outcome.release = reading.newest;
        } else {
            outcome.kind = UpdateCheckOutcome::Kind::upToDate;
        }
    } catch (...) {
        outcome.kind = UpdateCheckOutcome::Kind::failed;
        outcome.failure = errorText(std::current_exception());
    }
    co_return outcome;
}

} // namespace talvo
