#include "error_reporter.h"

#include "error.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>
#include <mutex>

namespace talvo {

namespace {
struct State {
    ErrorReporter::Options options;
    std::function<void(const QString&)> observer;
    QNetworkAccessManager* network = nullptr;
};
State& state()
{
    static State s;
    return s;
}

void send(const QString& text, const QString& context)
{
    auto& s = state();
    if (s.options.projectKey.isEmpty() || !s.options.endpoint.isValid() || !QCoreApplication::instance())
        return;
    if (!s.network)
        s.network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(s.options.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Project-Key", s.options.projectKey.toUtf8());
    const QJsonObject body{{QStringLiteral("message"), text}, {QStringLiteral("context"), context}};
    auto* reply = s.network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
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
        throw;
    }
}

} // namespace talvo
