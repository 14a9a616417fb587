#include "appcast_update_checker.h"

#include "async.h"
#include "log.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

namespace talvo {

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
    QPointer<AppcastUpdateChecker> self(this);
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
    m_backgroundRunning = true;
    startDetached(runBackgroundCheck(), QStringLiteral("background update check"));
}

QCoro::Task<void> AppcastUpdateChecker::runBackgroundCheck()
{
    QPointer<AppcastUpdateChecker> self(this);
    const UpdateCheckOutcome outcome = co_await fetchOutcome();
    if (!self)
        co_return;
    m_backgroundRunning = false;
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
    QNetworkRequest request(m_feedUrl);
    request.setTransferTimeout(int(m_options.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Talvo/") + m_options.installedVersion);
    // Deleted later: the coroutine resumes inside the reply's finished signal, and after a time-out Qt
    // still touches the reply once that signal returns.
    auto deleteLater = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(m_network.get(request), deleteLater);
    // A feed is a few kilobytes; a host that sends without end is cut off.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [r = reply.get(), tooLarge](qint64 received, qint64) {
            if (received > kMaximumFeedBytes && !*tooLarge) {
                *tooLarge = true;
                r->abort();
            }
        });
    co_await reply.get();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*tooLarge)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 is larger than %2 bytes")
                                  .arg(m_feedUrl.toString())
                                  .arg(kMaximumFeedBytes));
    // The transfer time-out aborts the request, which Qt reports as cancelled.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 did not answer within %2 s")
                                  .arg(m_feedUrl.toString())
                                  .arg(double(m_options.timeout.count()) / 1000.0));
    if (status != 0 && status != 200)
        throw UpdateFeedError(
            QStringLiteral("The update feed at %1 answered with HTTP status %2").arg(m_feedUrl.toString()).arg(status));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateFeedError(QStringLiteral("The update feed at %1 could not be read: %2")
                                  .arg(m_feedUrl.toString(), reply->errorString()));
    co_return reply->readAll();
}

QCoro::Task<UpdateCheckOutcome> AppcastUpdateChecker::fetchOutcome()
{
    UpdateCheckOutcome outcome;
    outcome.installedVersion = m_options.installedVersion;
    try {
        const QByteArray document = co_await download();
        std::optional<AppcastRelease> newest = parseAppcast(document);
        if (newest && compareVersions(newest->version, m_options.installedVersion) > 0) {
            outcome.kind = UpdateCheckOutcome::Kind::updateAvailable;
            outcome.release = std::move(newest);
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
