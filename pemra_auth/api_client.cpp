#include "pemra_auth/api_client.h"

#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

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
    request.timeout = m_requestLimits.idleTimeout;
    const ApiRequest original = request;
    for (const auto& interceptor : m_interceptors)
        request = co_await interceptor->intercept(std::move(request));
    RawResponse raw = co_await transmit(request);
    if (raw.status != 401)
        co_return raw;
    // A token the service no longer takes: one renewal and one more try.
    for (const auto& interceptor : m_interceptors) {
        std::optional<ApiRequest> retry = co_await interceptor->retryUnauthorized(original);
        if (retry) {
            RawResponse again = co_await transmit(*retry);
            co_return again;
        }
    }
    co_return raw;
}

QCoro::Task<RawResponse> ApiClient::transmit(const ApiRequest& request)
{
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
        *m_network, std::move(networkRequest), std::move(method), std::move(payload), m_requestLimits);
    co_return raw;
}

QString networkText(const char* english, const char* german)
{
    return QLocale().language() == QLocale::German ? QString::fromUtf8(german) : QString::fromUtf8(english);
}

namespace {

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// `bytes` cut to at most `limit` bytes without splitting a UTF-8 sequence, marked as cut.
QByteArray cutText(QByteArray bytes, qint64 limit)
{
    if (bytes.size() <= limit)
        return bytes;
    qsizetype end = static_cast<qsizetype>(limit);
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes + "\xE2\x80\xA6"; // "…"
}

// What the reading of one reply has found so far; shared with the reply's handlers, which may run
// after the coroutine has moved on.
struct ReadState {
    enum class Stop { none, deadline, tooLarge, errorBodyCut };
    Stop stop = Stop::none;
    QByteArray body;
};

bool isSuccess(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

} // namespace

QCoro::Task<RawResponse> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
    std::variant<QByteArray, QHttpMultiPart*> body, CallLimits limits)
{
    request.setTransferTimeout(static_cast<int>(limits.idleTimeout.count()));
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

    auto state = std::make_shared<ReadState>();
    QNetworkReply* raw = reply.get();
    // Qt keeps no more than this unread; the rest waits in the socket until we read it. Its network
    // thread only learns the limit once the request runs there, and a request with a body starts a turn
    // of the event loop later: a limit set before that is lost, the whole answer is read in and its
    // connection, finished, stays open for reuse after our abort. So the limit is given again then.
    const auto limitReading = [raw] { raw->setReadBufferSize(64 * 1024); };
    limitReading();
    QMetaObject::invokeMethod(raw, limitReading, Qt::QueuedConnection);
    const auto stop = [state, raw](ReadState::Stop why) {
        if (state->stop != ReadState::Stop::none)
            return;
        state->stop = why;
        // Not from inside the reply's own signal: abort() finishes the reply at once.
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto readAvailable = [state, raw, limits, stop] {
        if (state->stop != ReadState::Stop::none)
            return;
        const qint64 limit = isSuccess(*raw) ? limits.maxResponseBytes : limits.maxErrorBodyBytes;
        const qint64 room = limit + 1 - state->body.size();
        if (room > 0)
            state->body += raw->read(std::min(room, raw->bytesAvailable()));
        if (state->body.size() > limit)
            stop(isSuccess(*raw) ? ReadState::Stop::tooLarge : ReadState::Stop::errorBodyCut);
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, limits, stop, limitReading] {
        limitReading();
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (isSuccess(*raw) && length.isValid() && length.toLongLong() > limits.maxResponseBytes)
            stop(ReadState::Stop::tooLarge);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, readAvailable);
    auto* deadline = new QTimer(raw);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, raw, [state, raw] {
        if (state->stop == ReadState::Stop::none && raw->isRunning()) {
            state->stop = ReadState::Stop::deadline;
            raw->abort();
        }
    });
    deadline->start(limits.deadline);

    co_await raw;
    deadline->stop();
    if (state->stop == ReadState::Stop::none)
        readAvailable();

    const QString path = request.url().path();
    switch (state->stop) {
    case ReadState::Stop::deadline:
        throw RequestDeadlineError(networkText("The service did not finish its answer within %1 seconds (%2)",
            "Der Dienst hat seine Antwort nicht innerhalb von %1 Sekunden beendet (%2)")
                                       .arg(seconds(limits.deadline), path));
    case ReadState::Stop::tooLarge:
        throw ResponseTooLargeError(networkText(
            "The service's answer is larger than %1 KB (%2)", "Die Antwort des Dienstes ist größer als %1 KB (%2)")
                                        .arg(QString::number(limits.maxResponseBytes / 1024), path));
    case ReadState::Stop::none:
    case ReadState::Stop::errorBodyCut:
        break;
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only the transfer time-out cancels our requests (besides the stops above).
    if (state->stop == ReadState::Stop::none && raw->error() == QNetworkReply::OperationCanceledError)
        throw RequestTimeoutError(networkText("The service did not answer within %1 seconds (%2)",
            "Der Dienst hat nicht innerhalb von %1 Sekunden geantwortet (%2)")
                                      .arg(seconds(limits.idleTimeout), path));
    // A certificate that does not check out is named as such, never accepted.
    if (raw->error() == QNetworkReply::SslHandshakeFailedError)
        throw CertificateError(networkText("Certificate error: the certificate of %1 is not trusted (%2)",
            "Zertifikatsfehler: Das Zertifikat von %1 ist nicht vertrauenswürdig (%2)")
                                   .arg(request.url().host(), raw->errorString()));
    if (!status.isValid())
        throw NetworkError(raw->errorString());
    // A connection that broke in the middle of a successful answer leaves half a document.
    if (state->stop == ReadState::Stop::none && raw->error() != QNetworkReply::NoError && isSuccess(*raw))
        throw NetworkError(raw->errorString());
    RawResponse response;
    response.status = status.toInt();
    response.reasonPhrase = cutText(raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), 200);
    for (const auto& [name, value] : raw->rawHeaderPairs())
        response.headers.emplace_back(name, value);
    response.body = response.status >= 200 && response.status <= 299
        ? std::move(state->body)
        : cutText(std::move(state->body), limits.maxErrorBodyBytes);
    co_return response;
}

} // namespace talvo
