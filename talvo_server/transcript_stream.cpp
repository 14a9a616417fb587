/*
 * Streams one recording to the service in a chunked POST while its bytes are still arriving, and
 * turns the answer into a transcript. A detached coroutine looks up whether the service offers the
 * route, fetches the session, opens the request on the shared sink and parses the reply. That
 * coroutine and the owning object share one State, so the coroutine can outlive the object.
 * Failures end as an empty result, which finish() hands out once the coroutine has completed its
 * promise.
 */
#include "talvo_server/transcript_stream.h"

#include "pemra_utils/async.h"
#include "talvo_server/chunked_post.h"
#include "pemra_auth/json_fields.h"
#include "pemra_utils/log.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_server/talvo_backend_api.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFuture>
#include <QNetworkRequest>
#include <QPromise>
#include <QUrlQuery>

namespace talvo {

namespace {
// A base ending in "/api//" and one ending in "/api" give the same text. That makes it usable as a
// cache key, and a path starting with a slash can be appended directly.
QString baseText(QUrl base)
{
    QString text = base.toString();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Milliseconds since the first call, so only the difference between two readings means anything.
qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

std::optional<StreamingCapability> parseCapability(const RawResponse& raw)
{
    if (raw.status != 200)
        return std::nullopt;
    // With exceptions switched off, malformed JSON gives a discarded value, which the is_object()
    // check below turns into "no".
    const Json json = Json::parse(raw.body.constData(), raw.body.constData() + raw.body.size(), nullptr, false);
    if (!json.is_object() || !json.contains("transcribe_stream") || !json["transcribe_stream"].is_object())
        return std::nullopt;
    const Json& entry = json["transcribe_stream"];
    if (!entry.contains("path") || !entry["path"].is_string())
        return std::nullopt;
    StreamingCapability capability;
    capability.path = QString::fromStdString(entry["path"].get<std::string>());
    // Only a path on the same service: the token never goes anywhere else.
    if (!capability.path.startsWith(QLatin1Char('/')) || capability.path.startsWith(QLatin1String("//")))
        return std::nullopt;
    // A missing or non-integer limit leaves maxSeconds at 0; the capability still counts as a
    // "yes".
    if (entry.contains("max_seconds") && entry["max_seconds"].is_number_integer())
        capability.maxSeconds = entry["max_seconds"].get<qint64>();
    return capability;
}
} // namespace

StreamingCapabilities::StreamingCapabilities(std::function<qint64()> nowMs)
    : m_nowMs(nowMs ? std::move(nowMs) : std::function<qint64()>(&steadyMs))
{
}

bool StreamingCapabilities::mayStream(const QUrl& base) const
{
    const auto it = m_entries.constFind(baseText(base));
    if (it == m_entries.constEnd() || it->capability)
        return true;
    // While a question is under way, other callers get "no" at once instead of sending a second
    // request. After a "no" stored at 10,000 ms this turns true at 70,000 ms.
    return !it->asking && m_nowMs() - it->checkedAtMs >= kRecheckAfter.count();
}

void StreamingCapabilities::forget(const QUrl& base)
{
    m_entries.remove(baseText(base));
}

QCoro::Task<std::optional<StreamingCapability>> StreamingCapabilities::lookup(QNetworkAccessManager& network, QUrl base)
{
    const QString key = baseText(base);
    if (!mayStream(base))
        co_return std::nullopt;
    Entry& known = m_entries[key];
    if (known.capability) {
        // A copy: QCoro moves from what co_return names.
        const std::optional<StreamingCapability> cached = known.capability;
        co_return cached;
    }
    // Set before the wait so that mayStream() sees it. `known` must not be used after the
    // co_await: other calls can change the hash meanwhile and invalidate the reference.
    known.asking = true;
    std::optional<StreamingCapability> capability;
    try {
        const CallLimits limits { kDeadline, kDeadline, kMaxAnswerBytes, kMaxErrorBodyBytes };
        auto asking = sendHttp(
            network, QNetworkRequest(QUrl(key + QStringLiteral("/main/v1/capabilities"))), "GET", QByteArray(), limits);
        // If this throws, the capability stays empty and is stored below like a "no", so failures
        // also wait out kRecheckAfter.
        capability = parseCapability(co_await std::move(asking));
    } catch (...) {
        logLine(QStringLiteral("Asking the service for streaming failed: ") + errorText(std::current_exception()));
    }
    // The entry may have been forgotten meanwhile; the answer counts anyway.
    Entry& entry = m_entries[key];
    entry.asking = false;
    entry.capability = capability;
    entry.checkedAtMs = m_nowMs();
    co_return capability;
}

// Held by the TranscriptStream and by its running coroutine. The two raw pointers are borrowed:
// what they point to has to live as long as the coroutine may use it.
struct TranscriptStream::State {
    TalvoBackendApi* api = nullptr;
    PemraAuthBloc* authBloc = nullptr;
    std::shared_ptr<StreamingCapabilities> capabilities;
    bool enablePostProcessing = true;
    std::optional<QString> language;
    std::shared_ptr<StreamByteSink> sink = std::make_shared<StreamByteSink>();
    std::unique_ptr<ChunkedPost> request;
    bool cancelled = false;
    std::optional<MainCreateTranscriptResult> result;
    QPromise<void> done;
};

namespace {
// Returns nothing when the route is not offered or a cancel came early, and throws when the
// request or its answer fails; run() makes an empty result of both.
QCoro::Task<std::optional<MainCreateTranscriptResult>> stream(std::shared_ptr<TranscriptStream::State> state)
{
    TalvoBackendApi& api = *state->api;
    const auto capability = co_await state->capabilities->lookup(api.client().network(), api.baseUrl());
    // The flag is read after each wait that precedes the request, because until the request exists
    // cancel() has nothing to abort.
    if (!capability || state->cancelled)
        co_return std::nullopt;
    const CallLimits limits = api.client().uploadLimits();
    const std::optional<AuthSession> session
        = co_await state->authBloc->apiController().sessionForCall(limits.idleTimeout);
    if (state->cancelled)
        co_return std::nullopt;

    // Joined as text on purpose: base "/api" and path "/stream" give "/api/stream", while
    // resolving the path as a URL reference would lose "/api".
    QUrl url(baseText(api.baseUrl()) + capability->path);
    QUrlQuery query;
    if (state->language)
        query.addQueryItem(QStringLiteral("language"), *state->language);
    query.addQueryItem(QStringLiteral("enable_postprocessing"),
        state->enablePostProcessing ? QStringLiteral("true") : QStringLiteral("false"));
    url.setQuery(query);
    ChunkedPost::Headers headers { { "Content-Type", "audio/flac" } };
    // Without a session the service answers 401 and the upload's renewal takes over.
    if (session)
        headers.emplace_back("Authorization", "Bearer " + session->token.toUtf8());
    // Kept in the state so that cancel() can reach it while this coroutine waits for the response.
    state->request = std::make_unique<ChunkedPost>(url, std::move(headers), state->sink, limits);
    state->request->start();
    const RawResponse raw = co_await state->request->response();
    // Drops the kept "yes", so the next lookup() asks again at once. The 404 still ends as an
    // error just below.
    if (raw.status == 404)
        state->capabilities->forget(api.baseUrl());
    if (raw.status != 200)
        throw NetworkError(QStringLiteral("%1 %2: %3")
                               .arg(raw.status)
                               .arg(QString::fromUtf8(raw.reasonPhrase), QString::fromUtf8(raw.body.left(300))));
    const Json json = json::parse(raw.body);
    co_return MainCreateTranscriptResult { json::requireString(json, "model"),
        json::requireString(json, "generated_text") };
}

// Catches whatever stream() throws, so the clean-up below runs on every path and finish() is not
// left waiting.
QCoro::Task<void> run(std::shared_ptr<TranscriptStream::State> state)
{
    try {
        auto streaming = stream(state);
        state->result = co_await std::move(streaming);
    } catch (...) {
        // After a cancel a failure is expected, and no upload is announced.
        if (!state->cancelled)
            logLine(QStringLiteral("Streaming the dictation failed, uploading the recording instead: ")
                + errorText(std::current_exception()));
    }
    state->sink->drop();
    // Not here and now: this may run inside the request's own signal.
    if (state->request)
        state->request.release()->deleteLater();
    // Comes last: whoever waits in finish() must find the result already set.
    state->done.finish();
}
} // namespace

TranscriptStream::TranscriptStream(TalvoBackendApi& api, PemraAuthBloc& authBloc,
    std::shared_ptr<StreamingCapabilities> capabilities, bool enablePostProcessing, std::optional<QString> language)
    : m_state(std::make_shared<State>())
{
    m_state->api = &api;
    m_state->authBloc = &authBloc;
    m_state->capabilities = std::move(capabilities);
    m_state->enablePostProcessing = enablePostProcessing;
    m_state->language = std::move(language);
    m_state->done.start();
    // A QCoro task runs at once up to its first suspension, so the fields above must be filled and
    // the promise started before this call.
    startDetached(run(m_state), QStringLiteral("streamed transcription"));
}

TranscriptStream::~TranscriptStream()
{
    cancel();
}

std::shared_ptr<StreamByteSink> TranscriptStream::sink() const
{
    return m_state->sink;
}

QCoro::Task<std::optional<MainCreateTranscriptResult>> TranscriptStream::finish()
{
    // The local copy keeps the state alive if the TranscriptStream is destroyed during the wait;
    // members are not touched after it.
    auto state = m_state;
    co_await state->done.future();
    const auto result = state->result;
    co_return result;
}

void TranscriptStream::cancel()
{
    // Makes a repeated or late call harmless, such as the destructor's after an explicit cancel().
    if (m_state->cancelled || m_state->done.future().isFinished())
        return;
    // Set before the abort, in case that resumes the coroutine at once: its catch block reads the
    // flag.
    m_state->cancelled = true;
    m_state->sink->drop();
    if (m_state->request)
        m_state->request->abort(QStringLiteral("cancelled"));
}

} // namespace talvo
