/*
 * Logs failures to standard output and, once a project key and a valid endpoint are set and a
 * QCoreApplication exists, also posts them as JSON. Settings, observer, network manager and the
 * count of unfinished posts sit in one shared state. send() raises that count for each post and
 * the reply's finished signal lowers it. runGuarded() reports what escapes the application
 * callback and then calls flush(), which waits for the count to reach zero.
 */
#include "pemra_utils/error_reporter.h"

#include "pemra_utils/error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>
#include <mutex>

namespace talvo {

namespace {
constexpr qint64 kReportAnswerLimit = 64 * 1024;

struct State {
    ErrorReporter::Options options;
    std::function<void(const QString&)> observer;
    QNetworkAccessManager* network = nullptr;
    int pending = 0;
};
State& state()
{
    // Created on first use, so calls made during static initialisation elsewhere still find it
    // constructed.
    static State s;
    return s;
}

void send(const QString& text, const QString& context)
{
    auto& s = state();
    if (s.options.projectKey.isEmpty() || !s.options.endpoint.isValid() || !QCoreApplication::instance())
        return;
    // Made on the first post because it needs the application object as its parent, which also
    // deletes it.
    if (!s.network)
        s.network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(s.options.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Project-Key", s.options.projectKey.toUtf8());
    const QJsonObject body { { QStringLiteral("message"), text }, { QStringLiteral("context"), context } };
    // Counts only time without traffic and starts again whenever bytes move, so a slow but steady
    // transfer needs the separate deadline below.
    request.setTransferTimeout(static_cast<int>(s.options.idleTimeout.count()));
    auto* reply = s.network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    ++s.pending;
    // The answer is never read: a service that keeps sending only ends the report sooner.
    reply->setReadBufferSize(kReportAnswerLimit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Queued because abort() emits finished itself, which would otherwise run inside the
        // reply's own progress signal.
        if (received > kReportAnswerLimit)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // However steadily the bytes come, a report is over after this.
    QTimer::singleShot(s.options.deadline, reply, [reply] { reply->abort(); });
    // An aborted reply emits finished too, so the timeout, size limit and deadline all lower the
    // count here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        --state().pending;
        reply->deleteLater();
    });
}
} // namespace

void ErrorReporter::install(Options options)
{
    state().options = std::move(options);
}

void ErrorReporter::setObserver(std::function<void(const QString&)> observer)
{
    state().observer = std::move(observer);
}

void ErrorReporter::report(const std::exception_ptr& error, const QString& context)
{
    report(errorText(error), context);
}

void ErrorReporter::report(const QString& text, const QString& context)
{
    // Both values go into one arg() call, so a "%2" inside the context is left alone. Context
    // "run" with text "disk full" gives "Uncaught error (run): disk full".
    const QString line = context.isEmpty() ? QStringLiteral("Uncaught error: ") + text
                                           : QStringLiteral("Uncaught error (%1): %2").arg(context, text);
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    send(text, context);
    if (state().observer)
        state().observer(text);
}

int ErrorReporter::runGuarded(const std::function<int()>& app)
{
    try {
        return app();
    } catch (...) {
        report(std::current_exception(), QStringLiteral("run"));
        flush();
        throw;
    }
}

int ErrorReporter::pendingReports()
{
    return state().pending;
}

bool ErrorReporter::flush(std::chrono::milliseconds timeout)
{
    if (state().pending == 0 || !QCoreApplication::instance())
        return state().pending == 0;
    // The main loop has ended: a short loop of our own carries the replies; nothing else runs in it.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (state().pending == 0)
            loop.quit();
    });
    deadline.start(timeout);
    poll.start(10);
    loop.exec();
    return state().pending == 0;
}

} // namespace talvo
