/*
 * Sends recordings as WAV files in multipart forms to a speech engine over HTTP and returns the
 * text from its JSON answer. HttpEngine keeps a fixed pool of clients: transcribe takes one, send
 * makes the request with it, and the client goes back to the pool on success and on failure.
 * Callers who find the pool empty wait in a queue of limited length, and one deadline covers that
 * wait and the request. HttpStream builds on this: it cuts arriving samples into parts,
 * transcribes several at once and joins their texts in order. An engine must outlive its streams,
 * which hold a reference to it.
 */
#include "service/http_engine.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/speech_segmenter.h"

#include <bit>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace talvo::service {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// Limits how much of a raw answer is quoted in an error message.
constexpr size_t kMaxLoggedAnswer = 500;
constexpr auto kMaxConnectTime = std::chrono::seconds(10);

struct EngineAddress {
    std::string origin; // scheme://host[:port]
    std::string path;
};

std::optional<EngineAddress> splitUrl(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    const std::string scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const auto pathStart = url.find('/', schemeEnd + 3);
    EngineAddress a;
    a.origin = url.substr(0, pathStart);
    a.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    if (a.origin.size() <= schemeEnd + 3 || a.origin.find_first_of("@?# ") != std::string::npos)
        return std::nullopt;
    return a;
}

std::string randomBoundary()
{
    // One generator per thread, so parts that are sent at the same time need no lock here.
    thread_local std::mt19937_64 random { std::random_device {}() };
    static const char* hex = "0123456789abcdef";
    std::string b = "talvo-";
    for (int i = 0; i < 32; ++i)
        b.push_back(hex[random() & 15]);
    return b;
}

// Appends one form field. The body is complete once the caller has added the closing boundary,
// which ends in two more dashes.
void addPart(std::string& body, const std::string& boundary, const std::string& name, const std::string& value,
    const char* fileName = nullptr, const char* type = nullptr)
{
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (fileName)
        body += std::string("; filename=\"") + fileName + "\"";
    body += "\r\n";
    if (type)
        body += std::string("Content-Type: ") + type + "\r\n";
    body += "\r\n";
    body += value;
    body += "\r\n";
}

// Many engines (httplib-based servers among them) send an answer's header and body as two writes
// without TCP_NODELAY: the body then waits for our acknowledgement of the header, which Linux delays
// by 40 ms on a connection kept alive. Acknowledging at once costs one system call per read.
void acknowledgeAtOnce(const httplib::Client& client)
{
#ifdef TCP_QUICKACK
    const auto socket = client.socket();
    // Before the first connection there is no socket to set the option on.
    if (socket == INVALID_SOCKET)
        return;
    // Linux can fall back to delayed acknowledgements by itself, which is why the callers repeat
    // this during a request.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)client;
#endif
}

void setTimeout(httplib::Client& client, void (httplib::Client::*setter)(time_t, time_t), Clock::duration d)
{
    // A deadline that has already passed gives a negative duration, which becomes 1 microsecond
    // here, so the request fails quickly. 2.5 s is split into 2 s and 500,000 microseconds.
    const auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    (client.*setter)(time_t(us / 1000000), time_t(us % 1000000));
}

// The engine's own words for a refusal: its error message when it sent the usual JSON, else the start
// of the body.
std::string refusalText(const std::string& body)
{
    // With exceptions turned off, a body that is not JSON gives a value that is no object, and the
    // raw text is used. Both {"error": {"message": "x"}} and {"error": "x"} give "x".
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string())
                return message->get<std::string>();
        }
        if (error != json.end() && error->is_string())
            return error->get<std::string>();
    }
    return body.substr(0, kMaxLoggedAnswer);
}

class HttpEngine : public TranscriptionEngine {
public:
    explicit HttpEngine(const HttpEngineOptions& options)
        : m_options(options)
    {
        std::string why;
        // Checked before the address is split again below, where the result is used without a
        // test.
        if (!isValidEngineUrl(options.url, why))
            throw std::invalid_argument(why);
        m_address = *splitUrl(options.url);
        // A concurrency of 0 or less still makes one client; with an empty pool each caller would
        // wait until its deadline.
        for (int i = 0; i < std::max(1, options.concurrency); ++i) {
            auto client = std::make_unique<httplib::Client>(m_address.origin);
            client->set_keep_alive(true);
            // A request goes out as header and body writes: without this the second waits for the
            // engine's delayed acknowledgement (40 ms on Linux).
            client->set_tcp_nodelay(true);
            // A redirect thus comes back as a 3xx answer, which send reports as Unavailable, and
            // the recording and the key do not go on to another address.
            client->set_follow_location(false);
            client->enable_server_certificate_verification(true);
            m_idle.push_back(std::move(client));
        }
    }

    std::string modelName() const override { return "http " + m_options.model; }

    std::unique_ptr<TranscriptionStream> startStream(const std::string& language) override;

    std::string transcribe(const std::vector<int16_t>& samples, const std::string& language) override
    {
        // Taken before the wait for a client, so time spent in the queue shortens the time left
        // for the request.
        const auto deadline = Clock::now() + m_options.timeout;
        auto client = acquire(deadline);
        try {
            std::string text = send(*client, samples, language, deadline);
            release(std::move(client));
            return text;
        } catch (...) {
            // Without this the pool would lose a client with each failed request, until none was
            // left.
            release(std::move(client));
            throw;
        }
    }

private:
    std::unique_ptr<httplib::Client> acquire(Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        if (m_idle.empty()) {
            // Fails at once instead of letting the queue grow: with 16 places and a queue of 64,
            // the 81st simultaneous caller is refused. A queue of 0 refuses as soon as the clients
            // are all in use.
            if (m_waiting >= m_options.queue)
                throw EngineError(EngineError::Kind::Unavailable,
                    "all " + std::to_string(m_options.concurrency) + " engine places and "
                        + std::to_string(m_options.queue) + " queue places are taken");
            ++m_waiting;
            // The condition is tested again under the lock after each wake-up, because another
            // caller may have taken the released client first. The waiter then goes on waiting, up
            // to the same deadline.
            const bool free = m_cv.wait_until(lock, deadline, [this] { return !m_idle.empty(); });
            --m_waiting;
            if (!free)
                throw EngineError(EngineError::Kind::TimedOut,
                    "no engine place became free within " + std::to_string(m_options.timeout.count()) + " s");
        }
        // Takes the client returned last, whose kept-alive connection is the most likely to be
        // still open.
        auto client = std::move(m_idle.back());
        m_idle.pop_back();
        return client;
    }

    void release(std::unique_ptr<httplib::Client> client)
    {
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(client));
        }
        // Notified after the lock is released, so the woken caller does not run into a mutex that
        // is still held.
        m_cv.notify_one();
    }

    std::string withoutKey(std::string text) const
    {
        // An empty search text is found at every position, so the loop below would not end.
        if (m_options.apiKey.empty())
            return text;
        for (auto pos = text.find(m_options.apiKey); pos != std::string::npos; pos = text.find(m_options.apiKey, pos))
            text.replace(pos, m_options.apiKey.size(), "[API key]");
        return text;
    }

    // Makes one request and turns its outcome into the text or an EngineError. The kind tells the
    // cases apart: Rejected for a 4xx status, Unavailable for another status or a failed
    // connection, TimedOut for the deadline and BadAnswer for an answer that is too large or has
    // no text.
    std::string send(httplib::Client& client, const std::vector<int16_t>& samples, const std::string& language,
        Clock::time_point deadline)
    {
        const std::string boundary = randomBoundary();
        std::string body;
        // Two bytes per sample plus room for the form around them, so a long recording is not
        // copied again while the body grows.
        body.reserve(samples.size() * 2 + 1024);
        addPart(body, boundary, "file", wavFile(samples), "recording.wav", "audio/wav");
        addPart(body, boundary, "model", m_options.model);
        // Without a language the field is left out altogether, not sent empty.
        if (!language.empty())
            addPart(body, boundary, "language", language);
        addPart(body, boundary, "response_format", "json");
        body += "--" + boundary + "--\r\n";

        // Measured after the body was built, so that time counts against the deadline too.
        const auto left = deadline - Clock::now();
        setTimeout(client, &httplib::Client::set_connection_timeout, std::min<Clock::duration>(left, kMaxConnectTime));
        // This limits a single wait for data, not the whole answer, so the progress callback
        // checks the deadline as well.
        setTimeout(client, &httplib::Client::set_read_timeout, left);
        setTimeout(client, &httplib::Client::set_write_timeout, left);

        httplib::Request req;
        req.method = "POST";
        req.path = m_address.path;
        req.headers.emplace("Content-Type", "multipart/form-data; boundary=" + boundary);
        req.headers.emplace("Accept", "application/json");
        if (!m_options.apiKey.empty())
            req.headers.emplace("Authorization", "Bearer " + m_options.apiKey);
        req.body = std::move(body);
        bool tooLarge = false;
        // A slowly trickling answer must not outlast the deadline, nor an endless one fill the memory.
        req.response_handler = [&](const httplib::Response&) {
            acknowledgeAtOnce(client);
            return true;
        };
        // Returning false cancels the request. send then gives no result, and tooLarge remembers
        // which of the two reasons it was.
        req.progress = [&](uint64_t current, uint64_t) {
            acknowledgeAtOnce(client);
            tooLarge = current > kMaxAnswerBytes;
            return !tooLarge && Clock::now() < deadline;
        };

        acknowledgeAtOnce(client);
        const auto result = client.send(req);
        if (!result) {
            if (tooLarge)
                throw EngineError(EngineError::Kind::BadAnswer, "the engine's answer is larger than 1 MiB");
            // A socket timeout can fire slightly before the deadline. A failure up to 50 ms ahead
            // of it therefore counts as a timeout, not as an engine that cannot be reached.
            if (Clock::now() + std::chrono::milliseconds(50) >= deadline)
                throw EngineError(EngineError::Kind::TimedOut,
                    "the engine did not answer within " + std::to_string(m_options.timeout.count()) + " s");
            throw EngineError(EngineError::Kind::Unavailable,
                "cannot reach the engine at " + m_address.origin + ": " + httplib::to_string(result.error()));
        }
        const auto& res = *result;
        if (res.status >= 400 && res.status < 500)
            throw EngineError(EngineError::Kind::Rejected,
                "the engine refused the recording with " + std::to_string(res.status) + ": "
                    + withoutKey(refusalText(res.body)));
        if (res.status != 200)
            throw EngineError(EngineError::Kind::Unavailable,
                "the engine answered " + std::to_string(res.status) + ": "
                    + withoutKey(res.body.substr(0, kMaxLoggedAnswer)));
        const Json json = Json::parse(res.body, nullptr, false);
        // The order matters: on a constant JSON object, reading a key that is not there is
        // undefined, so contains comes first.
        if (!json.is_object() || !json.contains("text") || !json["text"].is_string())
            throw EngineError(EngineError::Kind::BadAnswer,
                "the engine's answer has no \"text\": " + withoutKey(res.body.substr(0, kMaxLoggedAnswer)));
        return json["text"].get<std::string>();
    }

    HttpEngineOptions m_options;
    EngineAddress m_address;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // The clients not in use; m_mutex guards this list and m_waiting. A client taken from it
    // belongs to one caller until release.
    std::vector<std::unique_ptr<httplib::Client>> m_idle;
    int m_waiting = 0;
};

// Sends each part of the recording that ends in a pause while the rest still arrives, at most as many
// at once as the engine takes; the texts are joined in order at the end.
class HttpStream : public TranscriptionStream {
public:
    HttpStream(TranscriptionEngine& engine, std::string language, size_t maxInFlight)
        : m_engine(engine)
        , m_language(std::move(language))
        , m_maxInFlight(std::max<size_t>(1, maxInFlight))
    {
    }

    void feed(const int16_t* samples, size_t count) override
    {
        // Can block while the allowed number of parts is in flight, and can throw the failure of
        // an earlier part.
        for (auto& part : m_segmenter.feed(samples, count))
            send(std::move(part));
    }

    std::string finish() override
    {
        auto rest = m_segmenter.finish();
        // A recording that produced no part at all is still sent once, even if it is empty, so the
        // engine decides on it and its errors are reported. If parts were sent before, an empty
        // rest is dropped.
        if (!rest.empty() || (m_texts.empty() && m_inFlight.empty()))
            send(std::move(rest));
        while (!m_inFlight.empty())
            collectOldest();
        std::string text;
        for (const auto& t : m_texts) {
            // Blank texts are skipped and the others trimmed, so the parts " Hello.", "\n" and
            // "world " become "Hello. world".
            const auto first = t.find_first_not_of(" \t\r\n");
            if (first == std::string::npos)
                continue;
            const auto last = t.find_last_not_of(" \t\r\n");
            if (!text.empty())
                text += ' ';
            text += t.substr(first, last - first + 1);
        }
        return text;
    }

private:
    void send(std::vector<int16_t> part)
    {
        // Waits for the oldest part even if a later one is ready, which keeps the texts in the
        // order of the recording. With a limit of 3, the fourth part waits for the first.
        while (m_inFlight.size() >= m_maxInFlight)
            collectOldest();
        // Runs on a thread of its own, which uses this stream's engine and language, so the stream
        // must exist until the part is done.
        m_inFlight.push_back(std::async(
            std::launch::async, [this, part = std::move(part)] { return m_engine.transcribe(part, m_language); }));
    }

    // Waits for the oldest part; its failure is the stream's.
    void collectOldest()
    {
        // Taken out of the queue before its result is read: if get throws, no used-up future stays
        // behind for a later call.
        auto oldest = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        m_texts.push_back(oldest.get());
    }

    TranscriptionEngine& m_engine;
    std::string m_language;
    size_t m_maxInFlight;
    SpeechSegmenter m_segmenter;
    std::vector<std::string> m_texts;
    // Last, so that a dropped stream waits here for its parts in flight before the rest goes.
    std::deque<std::future<std::string>> m_inFlight;
};

std::unique_ptr<TranscriptionStream> HttpEngine::startStream(const std::string& language)
{
    return std::make_unique<HttpStream>(*this, language, size_t(m_options.concurrency));
}

} // namespace

// Uses the same split as the engine's constructor, so an address accepted here is accepted there.
// `why` is set just on failure.
bool isValidEngineUrl(const std::string& url, std::string& why)
{
    if (!splitUrl(url)) {
        why = "the engine address must be an http:// or https:// address with a host";
        return false;
    }
    return true;
}

std::unique_ptr<TranscriptionEngine> createHttpEngine(const HttpEngineOptions& options)
{
    return std::make_unique<HttpEngine>(options);
}

// Writes a 44-byte header followed by the samples, which must be interleaved if there is more than
// one channel.
std::string wavFile(const std::vector<int16_t>& samples, int rate, int channels)
{
    const uint32_t dataSize = uint32_t(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataSize);
    // WAV numbers are little-endian; writing them byte by byte gives the same file on every
    // machine.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(char(v & 0xff));
        out.push_back(char(v >> 8));
    };
    out += "RIFF";
    // The size of what follows this field: the 44-byte header less its first 8 bytes, plus the
    // data. 16,000 mono samples give 32,000 bytes of data and 32,036 here.
    u32(36 + dataSize);
    out += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second: 16,000 Hz mono with two bytes per sample gives 32,000. The next field is
    // the size of one sample across the channels, 2 for mono.
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out += "data";
    u32(dataSize);
    // A little-endian machine already holds the samples in the file's byte order, so they are
    // copied in one go.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    } else {
        for (const int16_t s : samples)
            u16(uint16_t(s));
    }
    return out;
}

} // namespace talvo::service
