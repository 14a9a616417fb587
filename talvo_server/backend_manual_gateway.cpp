/*
 * Uploads a recording as a multipart form, either to have it transcribed or to submit it with its
 * text for training. Both gateway methods check the media type, then give upload a callback that
 * fills in the form, and turn the raw answer into a result or a BackendException. upload owns the
 * session and the retry, and may run the callback twice, so the callback must produce the same
 * parts each time. The API and auth objects are held by reference and must outlive every running
 * call.
 */
#include "talvo_server/backend_manual_gateway.h"

#include "pemra_auth/iso8601.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_server/talvo_backend_api.h"

#include <QHttpMultiPart>
#include <QLocale>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace talvo {

// Every default locale other than English gets the German text.
QString speechServiceUnavailableText()
{
    // The screens set the default locale to the interface language.
    if (QLocale().language() == QLocale::English)
        return QStringLiteral("The speech service is not available. Please try again later.");
    return QStringLiteral("Der Sprachdienst ist nicht verfügbar. Bitte versuchen Sie es später noch einmal.");
}

namespace {

// The service's {"error": {"code": …}}; empty for any other body.
QString errorCode(const QByteArray& body)
{
    // The last argument turns parse exceptions off. A body that is not JSON, such as a proxy's
    // HTML page, gives a discarded value, which is not an object and so yields an empty code.
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!json.is_object() || !json.contains("error") || !json["error"].is_object())
        return {};
    const auto& code = json["error"]["code"];
    return code.is_string() ? QString::fromStdString(code.get<std::string>()) : QString();
}

void requireMediaType(const QString& text)
{
    // Accepts a type, a slash, a subtype and optional parameters: "audio/wav" and "audio/webm;
    // codecs=opus" pass, while "wav" throws for lack of a slash. Being static, the pattern is
    // built once.
    static const QRegularExpression re(QStringLiteral(
        R"(^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+(\s*;\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+=("[^"]*"|[!#$%&'*+.^_`|~0-9A-Za-z-]+))*\s*$)"));
    if (!re.match(text).hasMatch())
        throw Error(QStringLiteral("Invalid media type \"%1\"").arg(text));
}

void addField(QHttpMultiPart& multiPart, const char* name, const QString& value)
{
    QHttpPart part;
    part.setHeader(
        QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(value.toUtf8());
    multiPart.append(part);
}

void addFile(QHttpMultiPart& multiPart, const QString& fileExtension, const QString& mimeType, const QByteArray& bytes)
{
    QHttpPart part;
    // The extension is expected without its dot: "wav" gives "recording.wav".
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"file\"; filename=\"recording.%1\"").arg(fileExtension));
    part.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
    part.setBody(bytes);
    multiPart.append(part);
}

using BuildParts = std::function<void(QHttpMultiPart&)>;

// Sends one multipart upload with a token that lasts the call; a 401 gets one renewal and one retry.
QCoro::Task<RawResponse> upload(TalvoBackendApi& api, PemraAuthBloc& authBloc, const char* path, BuildParts build)
{
    QString base = api.baseUrl().toString();
    // The paths begin with a slash, so those at the end of the base are removed; "/api//" and
    // "/main/v1/transcribe" would otherwise join with three slashes.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1String(path));
    PemraAuthApiController& auth = authBloc.apiController();
    const CallLimits limits = api.client().uploadLimits();
    // The idle time-out tells the auth controller how much longer the token has to stay valid.
    std::optional<AuthSession> session = co_await auth.sessionForCall(limits.idleTimeout);
    for (int attempt = 0;; ++attempt) {
        QNetworkRequest request(url);
        // Without a session the request goes out without a token and the service answers 401.
        if (session)
            request.setRawHeader("Authorization", "Bearer " + session->token.toUtf8());
        // Built anew for each attempt, since sending reads the parts through. The unique_ptr keeps
        // ownership, and the raw pointer in payload is valid because multiPart lives until the
        // awaited send is over.
        auto multiPart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        build(*multiPart);
        QByteArray method("POST");
        std::variant<QByteArray, QHttpMultiPart*> payload(multiPart.get());
        RawResponse raw = co_await sendHttp(
            api.client().network(), std::move(request), std::move(method), std::move(payload), limits);
        // A 401 leads to a second attempt only if it answered the first one and a token was sent.
        // The second answer is returned whatever its status, so there are at most two requests.
        if (raw.status != 401 || attempt > 0 || !session)
            co_return raw;
        // If no session comes back, the caller gets the original 401 and not an error of its own.
        session = co_await auth.renewSession();
        if (!session)
            co_return raw;
    }
}

} // namespace

QCoro::Task<MainCreateTranscriptResult> BackendManualGateway::createTranscript(MainCreateTranscriptBody body)
{
    requireMediaType(body.mimeType);
    // Taken once before the upload, so a retry carries the same time as the first attempt.
    const QString requestedAt = toIso8601String(QDateTime::currentDateTimeUtc());
    // The callback refers to body and requestedAt, which live in this coroutine's frame and stay
    // valid while it is suspended here.
    const RawResponse raw
        = co_await upload(m_api, m_authBloc, "/main/v1/transcribe", [&body, &requestedAt](QHttpMultiPart& multiPart) {
              addField(multiPart, "enable_postprocessing",
                  body.enablePostProcessing ? QStringLiteral("true") : QStringLiteral("false"));
              addField(multiPart, "transcript_requested_at", requestedAt);
              // Without a language the field is left out altogether, not sent empty.
              if (body.language)
                  addField(multiPart, "language", *body.language);
              addFile(multiPart, body.fileExtension, body.mimeType, body.bytes);
          });
    if (raw.status != 200) {
        // Only this code has a text of its own; other failures show the HTTP reason phrase.
        if (errorCode(raw.body) == QStringLiteral("SPEECH_SERVICE_UNAVAILABLE"))
            throw BackendException(speechServiceUnavailableText());
        throw BackendException(QStringLiteral("Failed to create transcript: ") + QString::fromUtf8(raw.reasonPhrase));
    }
    // The variable json hides the other json in this scope, except before "::", where name lookup
    // skips variables. That is why json::parse still resolves here.
    const Json json = json::parse(raw.body);
    co_return MainCreateTranscriptResult { json::requireString(json, "model"),
        json::requireString(json, "generated_text") };
}

// Unlike createTranscript, this sends the request time given by the caller and has no special case
// for an error code.
QCoro::Task<MainSubmitForTrainingResult> BackendManualGateway::submitForTraining(MainSubmitForTrainingBody body)
{
    requireMediaType(body.mimeType);
    const RawResponse raw
        = co_await upload(m_api, m_authBloc, "/main/v1/submit_for_training", [&body](QHttpMultiPart& multiPart) {
              addField(multiPart, "model", body.model);
              addField(multiPart, "generated_text", body.generatedText);
              // An absent edit leaves the field out, which keeps it distinct from an edit that
              // emptied the text.
              if (body.userEditedText)
                  addField(multiPart, "user_edited_text", *body.userEditedText);
              addField(multiPart, "transcript_requested_at", toIso8601String(body.transcriptRequestedAt));
              addFile(multiPart, body.fileExtension, body.mimeType, body.bytes);
          });
    if (raw.status != 200)
        throw BackendException(QStringLiteral("Failed to submit recording for training: %1, %2")
                                   .arg(raw.status)
                                   .arg(QString::fromUtf8(raw.reasonPhrase)));
    const Json json = json::parse(raw.body);
    co_return MainSubmitForTrainingResult { json::requireString(json, "training_id") };
}

} // namespace talvo
