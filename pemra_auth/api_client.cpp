#include "api_client.h"

#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(talvoApiClient, "talvo.api", QtInfoMsg)

namespace talvo {

std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void ApiRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void JsonSerializableConverter::encodeRequest(ApiRequest& request)
{
    if (!request.hasHeader("content-type"))
        request.setHeader("content-type", "application/json");
    if (!request.header("content-type")->contains("application/json"))
        return;
    if (auto* model = std::get_if<Json>(&request.body)) {
        request.body = QByteArray::fromStdString(model->dump());
    } else if (auto* text = std::get_if<QByteArray>(&request.body)) {
        // text already holding JSON goes out unchanged; other text becomes a JSON string
        if (!Json::accept(text->begin(), text->end()))
            request.body = QByteArray::fromStdString(Json(text->toStdString()).dump());
    }
}

Json JsonSerializableConverter::decodeBodyText(const QByteArray& body)
{
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception&) {
        qCDebug(talvoApiClient) << "Response body is not JSON; keeping it as text";
        return Json(body.toStdString());
    }
}

ApiClient::ApiClient(QUrl baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors)
    : m_baseUrl(std::move(baseUrl))
    , m_interceptors(std::move(interceptors))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

QUrl ApiClient::resolve(const QString& path) const
{
    QString base = m_baseUrl.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

QCoro::Task<RawResponse> ApiClient::send(ApiRequest request)
{
    JsonSerializableConverter::encodeRequest(request);
    for (const auto& interceptor : m_interceptors)
        request = co_await interceptor->intercept(std::move(request));

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    QByteArray body;
    if (auto* text = std::get_if<QByteArray>(&request.body))
        body = *text;
    else if (auto* model = std::get_if<Json>(&request.body))
        body = QByteArray::fromStdString(model->dump());
    QByteArray method = request.method;
    std::variant<QByteArray, QHttpMultiPart*> payload(std::move(body));
    RawResponse raw = co_await sendHttp(
        *m_network, std::move(networkRequest), std::move(method), std::move(payload), m_requestTimeout);
    co_return raw;
}

QCoro::Task<RawResponse> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
    std::variant<QByteArray, QHttpMultiPart*> body, std::chrono::milliseconds timeout)
{
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // The coroutine resumes inside the reply's own finished signal (a time-out emits it from within
    // abort()), so the reply must not be deleted there and then.
    struct DeleteLater {
        void operator()(QNetworkReply* r) const { r->deleteLater(); }
    };
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (auto* multiPart = std::get_if<QHttpMultiPart*>(&body))
        reply.reset(network.sendCustomRequest(request, method, *multiPart));
    else if (std::get<QByteArray>(body).isEmpty() && method == "GET")
        reply.reset(network.get(request));
    else
        reply.reset(network.sendCustomRequest(request, method, std::get<QByteArray>(body)));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only the transfer time-out cancels our requests.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw RequestTimeoutError(
            QStringLiteral("The service did not answer within %1 seconds (%2)")
                .arg(QString::number(static_cast<double>(timeout.count()) / 1000.0), request.url().path()));
    // A certificate that does not check out is named as such, never accepted.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        throw NetworkError((QLocale().language() == QLocale::English
                ? QStringLiteral("Certificate error: the certificate of %1 is not trusted (%2)")
                : QStringLiteral("Zertifikatsfehler: Das Zertifikat von %1 ist nicht vertrauenswürdig (%2)"))
                               .arg(request.url().host(), reply->errorString()));
    if (!status.isValid())
        throw NetworkError(reply->errorString());
    RawResponse raw;
    raw.status = status.toInt();
    raw.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        raw.headers.emplace_back(name, value);
    raw.body = reply->readAll();
    co_return raw;
}

} // namespace talvo
