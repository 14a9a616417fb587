/*
 * Serves a speech-transcription HTTP API: accounts and sessions, a browser sign-on form, feedback,
 * training recordings, and transcription of whole uploads or live streams. The constructor opens
 * the store and registers the routes; bind must come before run, which blocks while listening
 * until stop is called from another thread. A request passes admitRequest before its handler,
 * which calls authorize where it needs a user. Helpers such as authorize, jsonObjectBody and
 * uploadedRecording have already written the answer when they return nothing. Workers share the
 * database, hasher, throttle and engine; stream counts, log and run state have their own mutexes.
 */
#include "service/talvo_service.h"

#include "service/appcast.h"
#include "service/audio_decoder.h"
#include "service/flac_stream_decoder.h"
#include "service/http_engine.h"
#include "service/iso_time.h"
#include "service/post_processor.h"
#include "service/request_guards.h"
#include "service/secrets.h"
#include "service/sign_in_throttle.h"
#include "service/sign_on_page.h"

#include <httplib.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <thread>

namespace talvo::service {

namespace {

// E-mails, password hashes and recordings live here: only our own user reads them, whatever the
// umask. A data folder that already exists (the user may have named any) keeps its mode; the folders
// inside it are ours alone.
const std::filesystem::path& privateFolder(const std::filesystem::path& folder, bool ours)
{
    // create_directories runs first and reports true only when it made something, so the mode is
    // set once the folder exists. The returned reference is the caller's own path and must not
    // outlive it.
    if (std::filesystem::create_directories(folder) || ours)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder;
}

using Json = nlohmann::ordered_json;

constexpr const char* kCookieName = "talvo_session";
constexpr const char* kStreamPath = "/main/v1/transcribe_stream";
constexpr const char* kSignOnPath = "/auth/v1/oauth2/sign-in/zvr";
// The sign-on form's token travels in this cookie and in the form; a page elsewhere cannot read either.
constexpr const char* kFormCookieName = "talvo_sign_on";
constexpr const char* kFormCookiePath = "/auth/v1/oauth2";
constexpr auto kRefreshWindow = std::chrono::hours(24 * 30);
constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 128;
constexpr size_t kMaxNameLength = 200;
constexpr size_t kMaxFeedbackLength = 10000;
constexpr size_t kMaxModelLength = 200;
constexpr size_t kMaxTranscriptLength = 100000;
constexpr size_t kMaxTimestampLength = 64;
constexpr size_t kMaxLanguageLength = 35;
// Sign-in attempts waiting for or in password hashing; more are answered "busy" at once.
constexpr int kMaxPendingHashes = 16;

// Start time of the request this worker thread is handling: set before routing, then read and
// cleared by the logger on the same thread. The default value means that no start was noted.
thread_local Clock::time_point t_requestStart;

int64_t nowMs()
{
    return toMillis(Clock::now());
}

void sendJson(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message)
{
    sendJson(res, status, Json { { "error", Json { { "code", code }, { "message", message } } } });
}

// Marks the connection for closing once the answer is out. The server ends a connection whose answer
// it could not write whole, so the answer goes out through a provider that writes all of it and then
// reports failure.
void closeAfterAnswer(httplib::Response& res)
{
    res.set_header("Connection", "close");
    // The provider runs after this function has returned, so it shares ownership of the body.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    // set_content_provider adds the Content-Type itself, and the header map would otherwise hold
    // it twice.
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return false;
    });
}

void sendUnauthorized(httplib::Response& res)
{
    sendError(res, 401, "UNAUTHORIZED", "Unauthorized");
}

void noStore(httplib::Response& res)
{
    res.set_header("Cache-Control", "no-store");
}

// A JSON object body, or nothing (and a 400 answer) when the body is something else.
std::optional<Json> jsonObjectBody(const httplib::Request& req, httplib::Response& res)
{
    // The third argument turns off exceptions: bad JSON comes back as a discarded value and is
    // answered here just as an array or a bare number is.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendError(res, 400, "INVALID_REQUEST", "The request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// Missing, null and wrongly typed fields all give nothing, so callers cannot tell them apart; an
// empty text is returned as a value.
std::optional<std::string> stringField(const Json& body, const char* key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void sendRetryLater(
    httplib::Response& res, int status, const std::string& code, const std::string& message, int seconds)
{
    res.set_header("Retry-After", std::to_string(seconds));
    sendError(res, status, code, message);
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The form in which sign-up stores an e-mail and both sign-in routes look it up and throttle it,
// so that letter case and surrounding blanks do not make a second account.
std::string normalizedEmail(const std::string& email)
{
    std::string e = trimmed(email);
    for (auto& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool isValidEmail(const std::string& email)
{
    if (email.size() < 3 || email.size() > 254)
        return false;
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
        return false;
    const std::string domain = email.substr(at + 1);
    const auto dot = domain.find('.');
    if (dot == std::string::npos || dot == 0 || domain.back() == '.')
        return false;
    return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

size_t utf8Length(const std::string& s)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so é, stored as C3 A9,
    // counts as one. The text is not checked for being valid UTF-8.
    return size_t(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The view of an account that clients get: the password hash stays out, and role appears only when
// it is set.
Json userJson(const UserRecord& u)
{
    Json j { { "id", u.id }, { "email", u.email }, { "emailVerified", u.emailVerified }, { "name", u.name } };
    if (!u.role.empty())
        j["role"] = u.role;
    j["createdAt"] = isoUtc(fromMillis(u.createdAt));
    j["updatedAt"] = isoUtc(fromMillis(u.updatedAt));
    return j;
}

std::optional<std::string> cookieValue(const httplib::Request& req, const std::string& name)
{
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t pos = 0;
        // The last pair sets pos to size + 1, which ends the loop; a trailing semicolon leaves pos
        // at size and costs one more round with an empty pair. In "a=1; b=2" the name b gives 2,
        // and the first pair with the name wins.
        while (pos <= header.size()) {
            size_t end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            const std::string pair = trimmed(header.substr(pos, end - pos));
            const auto eq = pair.find('=');
            if (eq != std::string::npos && pair.substr(0, eq) == name)
                return pair.substr(eq + 1);
            pos = end + 1;
        }
    }
    return std::nullopt;
}

// The form field (text part) of a multipart request.
std::optional<std::string> formField(const httplib::Request& req, const std::string& name)
{
    if (!req.has_file(name))
        return std::nullopt;
    return req.get_file_value(name).content;
}

// Safe extension for a stored upload, from the client's file name.
std::string storedExtension(const std::string& fileName)
{
    // The result becomes part of a file name, so only one to ten letters or digits get through.
    // voice.FLAC gives flac and a.tar.gz gives gz; a name without a dot, or one ending in .a/b,
    // gives bin.
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return "bin";
    std::string ext = fileName.substr(dot + 1);
    for (auto& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext.empty() || ext.size() > 10
        || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); }))
        return "bin";
    return ext;
}

} // namespace

// The initialisers read m_options and not the parameter, which has been moved from, so m_options
// has to be declared before m_db. With no database configured, a SQLite file in the data folder is
// used, and the folder is created before the store opens it.
TalvoService::TalvoService(ServiceOptions options, std::unique_ptr<TranscriptionEngine> engine, std::ostream& log)
    : m_options(std::move(options))
    , m_engine(std::move(engine))
    , m_log(log)
    , m_db(openStoreBackend(m_options.database.empty()
              ? "sqlite:" + (privateFolder(m_options.dataDir, false) / "talvo-service.db").string()
              : m_options.database,
          m_options.databaseConnections))
    , m_server(std::make_unique<httplib::Server>())
    , m_startDate(rssDateNow())
{
    // libsodium has to be initialised before its other functions are used, so this comes before
    // the hasher is built and before a request is served.
    if (!initSecrets())
        throw std::runtime_error("libsodium cannot be initialised");
    // Needed here as well, because the initialiser skips the folder when a database is configured,
    // while training files go there in either case.
    privateFolder(m_options.dataDir, false);
    privateFolder(m_options.dataDir / "training", true);

    // hardware_concurrency may report 0, which becomes 1. Unless hashThreads is set, hashing gets
    // one to four threads: 2 cores give 2, 16 cores give 4.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    m_hasher = std::make_unique<PasswordHasher>(
        m_options.hashThreads > 0 ? m_options.hashThreads : std::clamp(cores, 1, 4), kMaxPendingHashes);
    // An address may fail four times as often as an account, since several people can share one:
    // with signInAttempts at 5, an account is refused after 5 failures and an address after 20.
    m_throttle = std::make_unique<SignInThrottle>(
        m_db, m_options.signInAttempts, 4 * m_options.signInAttempts, m_options.signInWindow);
    m_hostNames = m_options.allowedHosts;
    m_hostNames.push_back(m_options.host);

    // Every open connection holds a worker while it is kept alive, and sign-ins waiting for a password
    // hash hold one each, so there are plenty of them.
    const int threads = m_options.threads > 0 ? m_options.threads : std::max(48, 4 * cores);
    // httplib owns and deletes the pool it gets here. Without a configured number, 8 cores give
    // max(48, 32) = 48 workers and 16 cores give 64.
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    m_server->set_keep_alive_max_count(1000);
    m_server->set_keep_alive_timeout(5);
    // A streamed transcription arrives as the user speaks; a pause this long means the client is gone.
    m_server->set_read_timeout(m_options.streamIdleTimeout);
    m_server->set_write_timeout(30);
    m_server->set_tcp_nodelay(true);
    // Room for the form fields around a maximal upload; larger requests get 413 before they are read.
    // Smaller limits per route are checked in admitRequest.
    m_server->set_payload_max_length(m_options.maxUploadBytes + 1024 * 1024);
    addRoutes();
}

TalvoService::~TalvoService() = default;

// Separate from run so that the port is known, or the failure thrown, before the service starts to
// serve. Port 0 lets the system choose; the port in use is kept in m_port, which appcast needs for
// its fallback address.
int TalvoService::bind()
{
    int port = m_options.port;
    if (port == 0) {
        port = m_server->bind_to_any_port(m_options.host);
        if (port <= 0)
            throw std::runtime_error("cannot listen on " + m_options.host);
    } else if (!m_server->bind_to_port(m_options.host, port)) {
        throw std::runtime_error("cannot listen on " + m_options.host + ":" + std::to_string(port));
    }
    m_port = port;
    return port;
}

void TalvoService::run()
{
    {
        // Checked and set under one lock: a stop() that came first makes run return at once, and a
        // later one sees m_listening and stops the server.
        std::lock_guard lock(m_stateMutex);
        if (m_stopRequested)
            return;
        m_listening = true;
    }
    std::thread cleaner([this] { cleanUpPeriodically(); });
    m_server->listen_after_bind();
    {
        // Listening can also end without stop(), so the stop flag is set here too; otherwise the
        // cleaner would go on waiting and join would block.
        std::lock_guard lock(m_stateMutex);
        m_listening = false;
        m_stopRequested = true;
    }
    m_stateCv.notify_all();
    cleaner.join();
}

// Meant for another thread than the one in run. It returns once the server has taken the stop,
// without waiting for run to finish; if run has not begun, the flag alone keeps it from listening.
void TalvoService::stop()
{
    std::unique_lock lock(m_stateMutex);
    m_stopRequested = true;
    m_stateCv.notify_all();
    // run() may be between deciding to listen and listening, when the server's stop() does nothing yet:
    // repeat until the server has taken it.
    while (m_listening) {
        if (m_server->is_running()) {
            m_server->stop();
            return;
        }
        // Waiting releases the lock, which run needs in order to clear m_listening.
        m_stateCv.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// Body of the cleaner thread that run starts: it cleans once at the start and then after each
// cleanupInterval, until a stop is requested.
void TalvoService::cleanUpPeriodically()
{
    std::unique_lock lock(m_stateMutex);
    while (!m_stopRequested) {
        // The lock is dropped during the database work, so that stop() and run are not held up by
        // it.
        lock.unlock();
        // An exception that left the thread's function would end the process, so it is logged and
        // the next round tries again.
        try {
            if (const int ended = m_db.deleteEndedSessions(nowMs(), m_throttle->forgetBefore()); ended > 0)
                logLine("Deleted " + std::to_string(ended) + " ended sessions");
        } catch (const std::exception& e) {
            logLine("Clean-up failed: " + escapeForLog(e.what()));
        }
        lock.lock();
        // The predicate ends the wait early on a stop and guards against spurious wake-ups.
        m_stateCv.wait_for(lock, m_options.cleanupInterval, [this] { return m_stopRequested; });
    }
}

// Workers and the cleaner may log at the same time; the mutex keeps the lines whole, and endl
// flushes each one.
void TalvoService::logLine(const std::string& line)
{
    std::lock_guard lock(m_logMutex);
    m_log << line << std::endl;
}

void TalvoService::addRoutes()
{
    auto& s = *m_server;
    // Wraps a pointer to a member function as the callable httplib expects. The callables hold
    // this, so the service must stay alive and in place while the server runs.
    auto bindHandler = [this](void (TalvoService::*fn)(const httplib::Request&, httplib::Response&)) {
        return [this, fn](const httplib::Request& req, httplib::Response& res) { (this->*fn)(req, res); };
    };

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        t_requestStart = Clock::now();
        return admitRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    // Only method, path (never the query), status and time: no token or password reaches the log, and
    // the path is escaped so that it cannot forge lines.
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        std::string took = "-";
        // Without a start time the pre-routing handler did not run for this answer, and the dash
        // stays. The time is cleared after use, so that a later answer of that sort on this thread
        // does not show this request's duration.
        if (t_requestStart != Clock::time_point()) {
            const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t_requestStart).count();
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f ms", ms);
            took = buf;
            t_requestStart = Clock::time_point();
        }
        logLine(
            escapeForLog(req.method) + " " + escapeForLog(req.path) + " " + std::to_string(res.status) + " " + took);
    });
    // httplib calls this for error statuses, also when a handler has already answered. An answer
    // with a body is left alone; one that closeAfterAnswer moved into a provider has an empty body
    // and is recognised by content_length_.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_length_ > 0)
            return;
        switch (res.status) {
        case 404:
            sendError(res, 404, "NOT_FOUND", "Not Found");
            break;
        case 413:
            sendError(res, 413, "PAYLOAD_TOO_LARGE", "The request body is too large");
            break;
        default:
            sendError(res, res.status, "HTTP_" + std::to_string(res.status), "Request failed");
            break;
        }
    });
    // Last resort for what a handler lets through, such as a database failure: the details go to
    // the log, and the client gets a fixed text.
    s.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine("Error handling request: " + escapeForLog(what));
        sendError(res, 500, "INTERNAL_ERROR", "Internal server error");
    });

    s.Post("/auth/v1/user/sign-up-email", bindHandler(&TalvoService::signUp));
    s.Post("/auth/v1/user/sign-in-email", bindHandler(&TalvoService::signIn));
    s.Post("/auth/v1/user/refresh-session", bindHandler(&TalvoService::refreshSession));
    s.Post("/auth/v1/user/request-password-reset", bindHandler(&TalvoService::requestPasswordReset));
    s.Get(kSignOnPath, bindHandler(&TalvoService::signOnPage));
    s.Post(kSignOnPath, bindHandler(&TalvoService::signOnSubmit));

    s.Get("/auth/v1/user/get_user", bindHandler(&TalvoService::getUser));
    s.Get("/user/v1/get_user_settings", bindHandler(&TalvoService::getUserSettings));
    s.Post("/user/v1/update_user_settings", bindHandler(&TalvoService::updateUserSettings));
    s.Post("/main/v1/submit_feedback", bindHandler(&TalvoService::submitFeedback));
    s.Post("/main/v1/transcribe", bindHandler(&TalvoService::transcribe));
    s.Post("/main/v1/submit_for_training", bindHandler(&TalvoService::submitForTraining));
    s.Get("/main/v1/capabilities", bindHandler(&TalvoService::capabilities));
    // Registered with a ContentReader, so httplib hands the body over unread and the handler can
    // work on it while it arrives.
    s.Post(
        kStreamPath, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
            transcribeStream(req, res, body);
            // A refusal may leave the body unread: the connection cannot carry another request.
            if (res.status != 200)
                closeAfterAnswer(res);
        });

    s.Get("/releases/appcast/appcast-windows-msix.xml", bindHandler(&TalvoService::appcast));
}

namespace {

// What admitRequest accepts for a path, judged before the body is read. upload also permits a body
// without a Content-Length and selects the wording of the 413.
struct RouteRules {
    size_t maxBody;
    bool json; // POST bodies must be declared application/json
    bool upload;
};

// The extra 1 MiB matches the server-wide payload limit and leaves room for form fields; the
// recording itself is measured later. Paths not listed, the sign-on form among them, get the small
// limit and no demand for JSON.
RouteRules rulesFor(const std::string& path, size_t maxUpload)
{
    if (path == "/main/v1/transcribe" || path == "/main/v1/submit_for_training" || path == kStreamPath)
        return { maxUpload + 1024 * 1024, false, true };
    if (path == "/main/v1/submit_feedback")
        return { TalvoService::kMaxFeedbackJsonBytes, true, false };
    if (path == "/auth/v1/user/sign-up-email" || path == "/auth/v1/user/sign-in-email"
        || path == "/auth/v1/user/refresh-session" || path == "/auth/v1/user/request-password-reset"
        || path == "/user/v1/update_user_settings")
        return { TalvoService::kMaxJsonBytes, true, false };
    return { TalvoService::kMaxJsonBytes, false, false };
}

// The body of a refused request is never read: the connection must not be used for another request.
void refuseUnread(httplib::Response& res, int status, const std::string& code, const std::string& message)
{
    sendError(res, status, code, message);
    closeAfterAnswer(res);
}

} // namespace

// Judges a request by its headers alone and returns false when it has already answered. The order
// is host, size, then media type; whatever passes goes on to routing, so an unknown path still
// gets its 404 there.
bool TalvoService::admitRequest(const httplib::Request& req, httplib::Response& res)
{
    if (!isAllowedHost(req.get_header_value("Host"), m_hostNames)) {
        refuseUnread(res, 403, "HOST_NOT_ALLOWED", "This service does not answer to that host name");
        return false;
    }
    const RouteRules rules = rulesFor(req.path, m_options.maxUploadBytes);
    if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        uint64_t length = 0;
        // The whole value must be a number: "12x" stops at the x, an empty value is an error, and
        // one beyond 64 bits is out of range. All of these are refused like a body that is too
        // large.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (ec != std::errc() || end != text.data() + text.size() || length > rules.maxBody) {
            refuseUnread(res, 413, "PAYLOAD_TOO_LARGE",
                rules.upload ? uploadTooLarge()
                             : "The request body is larger than " + std::to_string(rules.maxBody) + " bytes");
            return false;
        }
    } else if (req.has_header("Transfer-Encoding") && !rules.upload) {
        // A chunked body announces no size, so the route's limit could not be applied beforehand;
        // only the upload routes may be used this way.
        refuseUnread(res, 411, "LENGTH_REQUIRED", "The request body needs a Content-Length");
        return false;
    }
    // A page elsewhere can post text/plain or a form without asking first, but not application/json.
    if (rules.json && req.method == "POST" && !isJsonMediaType(req.get_header_value("Content-Type"))) {
        refuseUnread(res, 415, "UNSUPPORTED_MEDIA_TYPE", "The request body must be sent as application/json");
        return false;
    }
    return true;
}

std::string TalvoService::clientAddressOf(const httplib::Request& req) const
{
    // A client can write X-Forwarded-For itself, so without configured proxies the header is
    // ignored and the peer address counts. The result is the address key of the sign-in throttle.
    if (m_options.trustedProxies.empty())
        return req.remote_addr;
    std::vector<std::string> forwarded;
    // The header may occur several times; the values are passed on in the order httplib lists
    // them.
    for (size_t i = 0, n = req.get_header_value_count("X-Forwarded-For"); i < n; ++i)
        forwarded.push_back(req.get_header_value("X-Forwarded-For", i));
    return clientAddress(req.remote_addr, forwarded, m_options.trustedProxies);
}

// Starts a session and returns its token and cookie secret in the clear. The database gets only
// digests of these two, so they cannot be read back later and must reach the client from the
// returned value.
TalvoService::NewSession TalvoService::createSession(const std::string& userId)
{
    const auto now = Clock::now();
    const int64_t absolute = toMillis(now + m_options.sessionMaxAge);
    // No time may lie past the absolute end: with sessionMaxAge at 10 days, the 30-day refresh
    // window ends on day 10 as well.
    NewSession n { randomToken(), randomToken(), randomToken(),
        std::min(toMillis(now + m_options.sessionTtl), absolute) };
    SessionRecord record { n.id, userId, n.expiresAt, std::min(toMillis(now + kRefreshWindow), absolute), absolute };
    m_db.insertSession(record, secretDigest(n.token), secretDigest(n.cookieSecret));
    return n;
}

// The common path of both sign-in routes. user can be filled for other outcomes too, so callers
// read it only after Right; retryAfterSeconds is set for Throttled and Busy.
TalvoService::PasswordCheck TalvoService::checkPassword(const std::string& email, const std::string& password,
    const std::string& address, std::optional<UserRecord>& user, int& retryAfterSeconds)
{
    // Asked first, so that a refused attempt costs neither a look-up of the account nor a hash.
    if (const auto wait = m_throttle->retryAfter(email, address)) {
        retryAfterSeconds = int(wait->count());
        return PasswordCheck::Throttled;
    }
    user = m_db.userByEmail(email);
    // An unknown account is checked against a stand-in hash: the answer takes as long as a wrong password.
    const auto right = m_hasher->verify(
        password, user ? std::optional<std::string>(user->passwordHash) : std::optional<std::string>());
    // The hasher gave no verdict, so this is recorded neither as a failure nor as a success.
    if (!right) {
        retryAfterSeconds = 1;
        return PasswordCheck::Busy;
    }
    if (!*right) {
        m_throttle->recordFailure(email, address);
        return PasswordCheck::Wrong;
    }
    m_throttle->recordSuccess(email);
    return PasswordCheck::Right;
}

namespace {

// The refresh credential: the client keeps it with the session and renews the session with it.
std::string refreshCookie(const std::string& secret)
{
    return std::string(kCookieName) + "=" + secret + "; Path=/auth; HttpOnly; SameSite=Strict";
}

// The auto parameter lets this free function take the service's session type without naming it.
// The token goes into the body and the cookie secret into a header, and no-store keeps both out of
// caches.
void sendSignedIn(httplib::Response& res, const auto& session, const UserRecord& user)
{
    noStore(res);
    res.set_header("Set-Cookie", refreshCookie(session.cookieSecret));
    sendJson(res, 200,
        Json { { "session_id", session.id }, { "token", session.token },
            { "expires_at", isoUtc(fromMillis(session.expiresAt)) }, { "user", userJson(user) } });
}

} // namespace

// Checks from cheap to costly: fields, e-mail, lengths and the existing account come before the
// hash, and the row is written last. A new account is signed in straight away.
void TalvoService::signUp(const httplib::Request& req, httplib::Response& res)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto name = stringField(*body, "name");
    const auto email = stringField(*body, "email");
    const auto password = stringField(*body, "password");
    if (!name || !email || !password)
        return sendError(res, 400, "INVALID_REQUEST", "name, email and password are required texts");
    const std::string normalized = normalizedEmail(*email);
    if (!isValidEmail(normalized))
        return sendError(res, 400, "INVALID_EMAIL", "Invalid email");
    // The limits count characters, not bytes: pässword has 9 bytes but 8 characters, and passes.
    // Unlike the name, the password is not trimmed.
    if (utf8Length(*password) < kMinPasswordLength)
        return sendError(res, 400, "PASSWORD_TOO_SHORT", "Password too short");
    if (utf8Length(*password) > kMaxPasswordLength)
        return sendError(res, 400, "PASSWORD_TOO_LONG", "Password too long");
    if (utf8Length(trimmed(*name)) > kMaxNameLength)
        return sendError(
            res, 400, "NAME_TOO_LONG", "The name is longer than " + std::to_string(kMaxNameLength) + " characters");
    // Spares the hash when the account is already there; insertUser below decides when two
    // sign-ups race.
    if (m_db.userByEmail(normalized))
        return sendError(res, 422, "USER_ALREADY_EXISTS", "User already exists");

    const auto hash = m_hasher->hash(*password);
    if (!hash)
        return sendRetryLater(res, 503, "SERVICE_BUSY", "Too many sign-ins at once; try again in a moment", 1);
    const int64_t now = nowMs();
    UserRecord user;
    user.id = randomId();
    user.email = normalized;
    user.name = trimmed(*name);
    user.passwordHash = *hash;
    user.role = "user";
    user.createdAt = now;
    user.updatedAt = now;
    if (!m_db.insertUser(user)) // taken meanwhile by a concurrent sign-up
        return sendError(res, 422, "USER_ALREADY_EXISTS", "User already exists");
    sendSignedIn(res, createSession(user.id), user);
}

namespace {

std::string tooManyAttemptsText(int seconds)
{
    return "Too many failed sign-in attempts; try again in " + std::to_string(seconds) + " seconds";
}

} // namespace

// Gives each outcome of checkPassword its own status; a wrong password and an unknown account
// share the same 401. Only Right leaves the switch.
void TalvoService::signIn(const httplib::Request& req, httplib::Response& res)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto email = stringField(*body, "email");
    const auto password = stringField(*body, "password");
    if (!email || !password)
        return sendError(res, 400, "INVALID_REQUEST", "email and password are required texts");
    const std::string normalized = normalizedEmail(*email);
    if (!isValidEmail(normalized))
        return sendError(res, 400, "INVALID_EMAIL", "Invalid email");
    std::optional<UserRecord> user;
    int retryAfter = 0;
    switch (checkPassword(normalized, *password, clientAddressOf(req), user, retryAfter)) {
    case PasswordCheck::Throttled:
        return sendRetryLater(res, 429, "TOO_MANY_ATTEMPTS", tooManyAttemptsText(retryAfter), retryAfter);
    case PasswordCheck::Busy:
        return sendRetryLater(res, 503, "SERVICE_BUSY", "Too many sign-ins at once; try again in a moment", retryAfter);
    case PasswordCheck::Wrong:
        return sendError(res, 401, "INVALID_EMAIL_OR_PASSWORD", "Invalid email or password");
    case PasswordCheck::Right:
        break;
    }
    sendSignedIn(res, createSession(user->id), *user);
}

// Renews a session by its cookie alone; no bearer token is asked for, and none is handed out. The
// answer carries the new expiry and, after a rotation, the new cookie.
void TalvoService::refreshSession(const httplib::Request& req, httplib::Response& res)
{
    noStore(res);
    const auto secret = cookieValue(req, kCookieName);
    if (!secret || secret->empty())
        return sendError(res, 401, "UNAUTHORIZED", "No session cookie");
    const auto now = Clock::now();
    const std::string digest = secretDigest(*secret);
    auto session = m_db.sessionByCookie(digest, toMillis(now));
    if (!session)
        return sendError(res, 401, "UNAUTHORIZED", "The session cannot be renewed");
    // Both times start again from now but stop at the absolute end, so repeated renewals cannot
    // prolong a session without limit: one day before that end, the 30-day window adds just that
    // day.
    const int64_t expiresAt = std::min(toMillis(now + m_options.sessionTtl), session->absoluteExpiresAt);
    const int64_t refreshableUntil = std::min(toMillis(now + kRefreshWindow), session->absoluteExpiresAt);
    // A session found through its previous cookie skips the rotation, because a newer secret has
    // already been issued. It is extended further down and answered without a Set-Cookie.
    if (!session->byPreviousCookie) {
        // Each renewal hands out a new cookie secret; the old one keeps working only for a short grace
        // time, for a renewal that was already on its way.
        const std::string newSecret = randomToken();
        // rotateCookie gets the digest this request looked up. When it returns false, the session
        // is looked up once more, and the request goes on like one that came with the previous
        // cookie.
        if (m_db.rotateCookie(session->id, digest, secretDigest(newSecret), toMillis(now + m_options.refreshGrace),
                expiresAt, refreshableUntil)) {
            res.set_header(
                "Set-Cookie", std::string(kCookieName) + "=" + newSecret + "; Path=/auth; HttpOnly; SameSite=Strict");
            return sendJson(res, 200, Json { { "expires_at", isoUtc(fromMillis(expiresAt)) } });
        }
        // Replaced by a concurrent renewal: the secret is now the previous one.
        session = m_db.sessionByCookie(digest, toMillis(now));
        if (!session)
            return sendError(res, 401, "UNAUTHORIZED", "The session cannot be renewed");
    }
    m_db.extendSession(session->id, expiresAt, refreshableUntil);
    sendJson(res, 200, Json { { "expires_at", isoUtc(fromMillis(expiresAt)) } });
}

void TalvoService::requestPasswordReset(const httplib::Request& req, httplib::Response& res)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    if (!stringField(*body, "email"))
        return sendError(res, 400, "INVALID_REQUEST", "email is a required text");
    // The same answer whether or not the account exists.
    logLine("Password reset requested");
    sendJson(res, 200, Json(true));
}

namespace {

// The sign-on pages are never framed (no clickjacking of the password form) and never cached.
void protectPage(httplib::Response& res)
{
    noStore(res);
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    res.set_header("X-Frame-Options", "DENY");
}

// The form with a fresh form token, which also goes into the form cookie.
// The app's value for its sign-in attempt, echoed in the callback so the app can tell its own
// answer from a stray one. Only a short URL-safe text is taken.
std::string attemptState(const httplib::Request& req)
{
    // A state that is too long or holds another character is dropped, not refused; the sign-in
    // goes on and the callback then carries none.
    std::string state = req.get_param_value("state");
    if (state.size() > 128)
        return {};
    for (unsigned char c : state) {
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '~')
            return {};
    }
    return state;
}

void sendSignOnForm(httplib::Response& res, const std::string& state, int status, const std::string& callback,
    const std::string& message = {}, const std::string& email = {})
{
    // The same new token goes into the cookie and the hidden field. The cookie replaces that of an
    // earlier form, so with two forms open in one browser only the later one is accepted; the
    // other gets a 403 and a fresh form.
    const std::string token = randomToken();
    res.status = status;
    res.set_header("Set-Cookie",
        std::string(kFormCookieName) + "=" + token + "; Path=" + kFormCookiePath
            + "; Max-Age=3600; HttpOnly; SameSite=Strict");
    res.set_content(signOnPageHtml(kSignOnPath, callback, token, message, email, state), "text/html; charset=utf-8");
}

} // namespace

void TalvoService::signOnPage(const httplib::Request& req, httplib::Response& res)
{
    protectPage(res);
    const std::string callback = req.get_param_value("callbackURL");
    if (!isLoopbackCallback(callback)) {
        res.status = 400;
        res.set_content(signOnErrorHtml("The callback address must be a loopback address "
                                        "(http://127.0.0.1:PORT/... or http://localhost:PORT/...)."),
            "text/html; charset=utf-8");
        return;
    }
    const std::string state = attemptState(req);
    sendSignOnForm(res, state, 200, callback);
}

// Handles the posted form. A bad callback gives the error page; other failures show the form again
// with callback and state kept; success creates a session and redirects to the callback.
void TalvoService::signOnSubmit(const httplib::Request& req, httplib::Response& res)
{
    protectPage(res);
    const std::string callback = req.get_param_value("callbackURL");
    // Tested again, because the field comes back from the browser and need not be what signOnPage
    // rendered.
    if (!isLoopbackCallback(callback)) {
        res.status = 400;
        res.set_content(
            signOnErrorHtml("The callback address must be a loopback address."), "text/html; charset=utf-8");
        return;
    }
    const std::string state = attemptState(req);
    // A form posted from another site carries neither the cookie nor its token.
    const auto cookieToken = cookieValue(req, kFormCookieName);
    const std::string formToken = req.get_param_value("form_token");
    // Cookie and hidden field must carry the same token; if either is missing, that is treated
    // like a mismatch.
    if (!cookieToken || formToken.empty() || !equalSecrets(*cookieToken, formToken))
        return sendSignOnForm(res, state, 403, callback, "The sign-in form has expired. Please sign in again.");

    const std::string email = normalizedEmail(req.get_param_value("email"));
    const std::string password = req.get_param_value("password");
    // Answered without checkPassword, so such input costs no hash and is not counted as a failure.
    if (!isValidEmail(email) || password.empty())
        return sendSignOnForm(res, state, 401, callback, "Invalid email or password", email);
    std::optional<UserRecord> user;
    int retryAfter = 0;
    switch (checkPassword(email, password, clientAddressOf(req), user, retryAfter)) {
    case PasswordCheck::Throttled:
        res.set_header("Retry-After", std::to_string(retryAfter));
        return sendSignOnForm(res, state, 429, callback, tooManyAttemptsText(retryAfter) + ".", email);
    case PasswordCheck::Busy:
        res.set_header("Retry-After", std::to_string(retryAfter));
        return sendSignOnForm(res, state, 503, callback, "The service is busy. Please try again in a moment.", email);
    case PasswordCheck::Wrong:
        // Shown on the form again: a mistyped password does not end the app's sign-in.
        return sendSignOnForm(res, state, 401, callback, "Invalid email or password", email);
    case PasswordCheck::Right:
        break;
    }
    const auto session = createSession(user->id);
    // Max-Age=0 deletes the form cookie. Name and path have to match those it was set with, or the
    // browser would keep it.
    res.set_header("Set-Cookie",
        std::string(kFormCookieName) + "=; Path=" + kFormCookiePath + "; Max-Age=0; HttpOnly; SameSite=Strict");
    // The browser keeps cookies for itself, so the app gets the refresh credential with the session
    // in the callback; the callback only ever goes to a loopback address.
    std::vector<std::pair<std::string, std::string>> params { { "session_id", session.id }, { "token", session.token },
        { "expires_at", isoUtc(fromMillis(session.expiresAt)) },
        { "refresh_cookie", refreshCookie(session.cookieSecret) } };
    if (!state.empty())
        params.emplace_back("state", state);
    // withQuery encodes the values and keeps a query the callback already has. Browsers follow a
    // 302 after a POST with a GET, so the posted password is not sent on.
    res.set_redirect(withQuery(callback, params), 302);
}

// Resolves the bearer token to an account, or answers 401 and returns nothing. The look-up uses
// the token's digest, since that is what createSession stored.
std::optional<UserRecord> TalvoService::authorize(const httplib::Request& req, httplib::Response& res)
{
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    std::string token;
    // The header must be longer than the 7 characters of the scheme, so "Bearer " alone yields no
    // token. The scheme is matched in any letter case; the token is taken as it came, less
    // surrounding blanks.
    if (header.size() > scheme.size()) {
        std::string prefix = header.substr(0, scheme.size());
        for (auto& c : prefix)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == scheme)
            token = trimmed(header.substr(scheme.size()));
    }
    if (token.empty()) {
        sendUnauthorized(res);
        return std::nullopt;
    }
    const auto session = m_db.sessionByToken(secretDigest(token), nowMs());
    std::optional<UserRecord> user;
    // A valid session whose account cannot be found ends in the same 401 as a bad token.
    if (session)
        user = m_db.userById(session->userId);
    if (!user)
        sendUnauthorized(res);
    return user;
}

void TalvoService::getUser(const httplib::Request& req, httplib::Response& res)
{
    // There is nothing to do otherwise, as authorize has already answered.
    if (const auto user = authorize(req, res))
        sendJson(res, 200, Json { { "user", userJson(*user) } });
}

void TalvoService::getUserSettings(const httplib::Request& req, httplib::Response& res)
{
    if (const auto user = authorize(req, res))
        sendJson(res, 200, Json { { "use_recordings_for_training", user->useRecordingsForTraining } });
}

void TalvoService::updateUserSettings(const httplib::Request& req, httplib::Response& res)
{
    const auto user = authorize(req, res);
    if (!user)
        return;
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto it = body->find("use_recordings_for_training");
    // Only a JSON boolean counts; 1 or the text "true" is refused.
    if (it == body->end() || !it->is_boolean())
        return sendError(res, 400, "INVALID_REQUEST", "use_recordings_for_training must be true or false");
    const bool value = it->get<bool>();
    m_db.setUseRecordingsForTraining(user->id, value, nowMs());
    sendJson(res, 200, Json { { "use_recordings_for_training", value } });
}

void TalvoService::submitFeedback(const httplib::Request& req, httplib::Response& res)
{
    const auto user = authorize(req, res);
    if (!user)
        return;
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto category = stringField(*body, "category");
    if (!category || (*category != "bug" && *category != "general" && *category != "featureRequest"))
        return sendError(res, 400, "INVALID_CATEGORY", "category must be bug, general or featureRequest");
    const auto rating = body->find("rating");
    // The type test comes first because get would throw on a text. 5 passes; 5.0 is a float to the
    // JSON library and is refused, as are 0 and 6.
    if (rating == body->end() || !rating->is_number_integer() || rating->get<int64_t>() < 1
        || rating->get<int64_t>() > 5)
        return sendError(res, 400, "INVALID_RATING", "rating must be an integer from 1 to 5");
    std::optional<std::string> text;
    // A missing field and null both leave text unset, which the answer shows as an empty text.
    if (const auto it = body->find("feedback"); it != body->end() && !it->is_null()) {
        if (!it->is_string())
            return sendError(res, 400, "INVALID_FEEDBACK", "feedback must be a text or null");
        text = it->get<std::string>();
        if (utf8Length(*text) > kMaxFeedbackLength)
            return sendError(res, 400, "FEEDBACK_TOO_LONG",
                "feedback is longer than " + std::to_string(kMaxFeedbackLength) + " characters");
    }

    FeedbackRecord record { randomId(), user->id, *category, int(rating->get<int64_t>()), text, nowMs() };
    m_db.insertFeedback(record);
    sendJson(res, 200,
        Json { { "success", true }, { "message", "Thank you for your feedback!" },
            { "feedback",
                Json { { "id", record.id }, { "category", record.category }, { "rating", record.rating },
                    { "feedback", text.value_or("") }, { "created_at", isoUtc(fromMillis(record.createdAt)) } } } });
}

namespace {

// Damaged leaves the switch and gets the general 400 below. The exception's message goes to the
// client as it is, so its wording is visible to users.
void sendAudioError(httplib::Response& res, const AudioDecodeError& e)
{
    switch (e.kind()) {
    case AudioDecodeError::Kind::Unsupported:
        return sendError(res, 400, "UNSUPPORTED_AUDIO_FORMAT", e.what());
    case AudioDecodeError::Kind::TooLong:
        return sendError(res, 413, "AUDIO_TOO_LONG", e.what());
    case AudioDecodeError::Kind::Damaged:
        break;
    }
    sendError(res, 400, "UNDECODABLE_AUDIO", e.what());
}

// A text field of the form that is longer than `maxCharacters`: answers 400 and returns true.
bool fieldTooLong(
    httplib::Response& res, const char* name, const std::optional<std::string>& value, size_t maxCharacters)
{
    // An absent field passes; whether it is required is for the caller to decide.
    if (!value || utf8Length(*value) <= maxCharacters)
        return false;
    sendError(res, 400, "FIELD_TOO_LONG",
        std::string(name) + " is longer than " + std::to_string(maxCharacters) + " characters");
    return true;
}

} // namespace

namespace {

// The app shows SPEECH_SERVICE_UNAVAILABLE as "the speech service is not available".
void sendEngineError(httplib::Response& res, const EngineError& e)
{
    // The client gets a fixed text for each kind, while the callers log e.what(). BadAnswer leaves
    // the switch for the general 502 below.
    switch (e.kind()) {
    case EngineError::Kind::Unavailable:
        return sendRetryLater(res, 503, "SPEECH_SERVICE_UNAVAILABLE", "The speech service is not available", 5);
    case EngineError::Kind::TimedOut:
        return sendError(res, 504, "SPEECH_SERVICE_UNAVAILABLE", "The speech service did not answer in time");
    case EngineError::Kind::Rejected:
        return sendError(res, 502, "SPEECH_SERVICE_REFUSED", "The speech service refused the recording");
    case EngineError::Kind::BadAnswer:
        break;
    }
    sendError(res, 502, "SPEECH_SERVICE_FAILED", "The speech service gave no usable answer");
}

} // namespace

std::string TalvoService::uploadTooLarge() const
{
    // Whole megabytes, rounded down: a limit of 26214400 bytes reads as 25 MB, and so does one of
    // 26214401.
    return "The upload is larger than " + std::to_string(m_options.maxUploadBytes / (1024 * 1024)) + " MB";
}

// The shared entrance for both upload routes: account first, then the form, its file part and the
// size. When it returns nothing, the answer has been written.
std::optional<std::pair<UserRecord, httplib::MultipartFormData>> TalvoService::uploadedRecording(
    const httplib::Request& req, httplib::Response& res)
{
    auto user = authorize(req, res);
    if (!user)
        return std::nullopt;
    if (!req.is_multipart_form_data()) {
        sendError(res, 400, "INVALID_REQUEST", "Expected a multipart form");
        return std::nullopt;
    }
    if (!req.has_file("file")) {
        sendError(res, 400, "MISSING_FILE", "The form has no \"file\" part");
        return std::nullopt;
    }
    auto file = req.get_file_value("file");
    // admitRequest let the whole body have 1 MiB more than this for the other fields, so the file
    // is measured by itself here.
    if (file.content.size() > m_options.maxUploadBytes) {
        sendError(res, 413, "PAYLOAD_TOO_LARGE", uploadTooLarge());
        return std::nullopt;
    }
    return std::pair { std::move(*user), std::move(file) };
}

// Checks the small fields before the costly decoding, then decodes, recognises and answers. A
// stage that fails ends the request with its own answer.
void TalvoService::transcribe(const httplib::Request& req, httplib::Response& res)
{
    const auto upload = uploadedRecording(req, res);
    if (!upload)
        return;
    const auto& file = upload->second;
    bool postProcess = false;
    if (const auto flag = formField(req, "enable_postprocessing")) {
        if (*flag != "true" && *flag != "false")
            return sendError(res, 400, "INVALID_REQUEST", "enable_postprocessing must be true or false");
        postProcess = *flag == "true";
    }
    const auto language = formField(req, "language");
    if (fieldTooLong(res, "language", language, kMaxLanguageLength))
        return;

    DecodedAudio audio;
    try {
        audio = decodeToSpeechFormat(file.content, m_options.maxAudioSeconds);
    } catch (const AudioDecodeError& e) {
        return sendAudioError(res, e);
    }
    noteLanguage(language);
    std::string text;
    try {
        text = m_engine->transcribe(audio.samples, language.value_or(""));
    } catch (const EngineError& e) {
        logLine("Speech engine: " + escapeForLog(e.what()));
        return sendEngineError(res, e);
    }
    sendTranscript(res, std::move(text), postProcess);
}

// exchange returns the old value, so a single worker logs the first unrecognised hint and later
// ones stay silent. The recognises test has to stand before it, or a supported language would use
// up the one warning.
void TalvoService::noteLanguage(const std::optional<std::string>& language)
{
    if (language && !m_engine->recognises(*language) && !m_languageWarned.exchange(true))
        logLine(m_engine->modelName() + " recognises only English; the language hint \"" + escapeForLog(*language)
            + "\" is ignored");
}

// The common end of both transcription routes. A configured latency blocks the worker for that
// long before it answers.
void TalvoService::sendTranscript(httplib::Response& res, std::string text, bool postProcess)
{
    if (m_options.latency.count() > 0)
        std::this_thread::sleep_for(m_options.latency);
    if (postProcess)
        text = postProcessTranscript(text);
    sendJson(res, 200, Json { { "generated_text", text }, { "model", m_engine->modelName() } });
}

// Answers without authorize, so a client can ask before it has signed in. max_seconds is the same
// limit that both transcription routes give to their decoders.
void TalvoService::capabilities(const httplib::Request&, httplib::Response& res)
{
    sendJson(res, 200,
        Json { { "transcribe_stream",
            Json { { "path", kStreamPath }, { "max_seconds", int64_t(m_options.maxAudioSeconds) } } } });
}

// Takes one of the user's stream slots; each true must be matched by one closeStream. operator[]
// starts a new user at 0: with a limit of 2, counts 0 and 1 are accepted and a third stream is
// refused.
bool TalvoService::openStream(const std::string& userId)
{
    std::lock_guard lock(m_streamsMutex);
    int& open = m_openStreams[userId];
    if (open >= m_options.maxStreamsPerUser)
        return false;
    ++open;
    return true;
}

// Gives a slot back and drops the entry at zero, so that the map does not grow with users whose
// streams have ended.
void TalvoService::closeStream(const std::string& userId)
{
    std::lock_guard lock(m_streamsMutex);
    if (const auto it = m_openStreams.find(userId); it != m_openStreams.end() && --it->second <= 0)
        m_openStreams.erase(it);
}

// Checks the token and the parameters before touching the body, then passes it piece by piece
// through the decoder into the engine's stream. A refusal may leave the body unread, which the
// route's wrapper handles by closing the connection.
void TalvoService::transcribeStream(
    const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body)
{
    const auto user = authorize(req, res);
    if (!user)
        return;
    bool postProcess = false;
    // The options come from the query here, not from form fields, since the body is the audio
    // itself.
    if (req.has_param("enable_postprocessing")) {
        const std::string flag = req.get_param_value("enable_postprocessing");
        if (flag != "true" && flag != "false")
            return sendError(res, 400, "INVALID_REQUEST", "enable_postprocessing must be true or false");
        postProcess = flag == "true";
    }
    std::optional<std::string> language;
    if (req.has_param("language"))
        language = req.get_param_value("language");
    if (fieldTooLong(res, "language", language, kMaxLanguageLength))
        return;
    // Taken after the other checks, so the returns above have no slot to give back.
    if (!openStream(user->id))
        return sendError(res, 429, "TOO_MANY_STREAMS",
            "You already have " + std::to_string(m_options.maxStreamsPerUser) + " transcriptions streaming");
    // Gives the slot back on each way out, exceptions included. user is declared earlier and so
    // outlives this object and the reference it holds.
    struct Close {
        TalvoService* service;
        const std::string& userId;
        ~Close() { service->closeStream(userId); }
    } close { this, user->id };
    noteLanguage(language);

    // The audio is decoded and handed to the engine as it arrives; whatever fails ends the reading.
    // A stream that ends without its end (the client went away) is dropped with all it held.
    FlacStreamDecoder decoder(m_options.maxAudioSeconds);
    const auto stream = m_engine->startStream(language.value_or(""));
    std::vector<int16_t> samples;
    size_t received = 0;
    bool tooLarge = false;
    std::exception_ptr failure;
    auto lastBytes = Clock::now();
    // body blocks until the request has been read or the callback returns false, and then reports
    // whether the reading went through to the end. The callback runs on this thread within the
    // call, so the captured locals need no lock.
    const bool ended = body([&](const char* data, size_t size) {
        lastBytes = Clock::now();
        // A stream may come without a Content-Length, so the limit is enforced by counting what
        // arrives.
        received += size;
        if (received > m_options.maxUploadBytes) {
            tooLarge = true;
            return false;
        }
        try {
            samples.clear();
            decoder.feed(std::string_view(data, size), samples);
            stream->feed(samples.data(), samples.size());
        } catch (...) {
            // Kept and rethrown after the reading, so that the exception does not pass through
            // httplib's code and meets the same catch clauses as one from the final steps.
            failure = std::current_exception();
            return false;
        }
        return true;
    });
    // A callback that returned false makes ended false as well. tooLarge and failure must
    // therefore be looked at before ended, or both would be reported as a broken stream.
    if (tooLarge)
        return sendError(res, 413, "PAYLOAD_TOO_LARGE", uploadTooLarge());
    std::string text;
    try {
        if (failure)
            std::rethrow_exception(failure);
        if (!ended) {
            // The read gives up after the idle time-out; sooner, the client broke the stream off.
            if (Clock::now() - lastBytes >= m_options.streamIdleTimeout - std::chrono::milliseconds(100))
                return sendError(res, 408, "STREAM_STALLED",
                    "No audio arrived for " + std::to_string(m_options.streamIdleTimeout.count()) + " seconds");
            return sendError(res, 400, "STREAM_BROKEN", "The stream ended before the recording did");
        }
        // The decoder may still hold samples; they must reach the engine before its stream is
        // finished, or the last words could be missing from the text.
        samples.clear();
        decoder.finish(samples);
        stream->feed(samples.data(), samples.size());
        text = stream->finish();
    } catch (const AudioDecodeError& e) {
        return sendAudioError(res, e);
    } catch (const EngineError& e) {
        logLine("Speech engine: " + escapeForLog(e.what()));
        return sendEngineError(res, e);
    }
    sendTranscript(res, std::move(text), postProcess);
}

// Stores a recording together with its transcripts. Fields and audio are checked first, then the
// database row is written, and the file comes last.
void TalvoService::submitForTraining(const httplib::Request& req, httplib::Response& res)
{
    const auto upload = uploadedRecording(req, res);
    if (!upload)
        return;
    const auto& [user, file] = *upload;
    const auto model = formField(req, "model");
    const auto generated = formField(req, "generated_text");
    const auto edited = formField(req, "user_edited_text");
    const auto requestedAt = formField(req, "transcript_requested_at");
    if (!model || !generated || !requestedAt || requestedAt->empty())
        return sendError(res, 400, "INVALID_REQUEST", "model, generated_text and transcript_requested_at are required");
    if (fieldTooLong(res, "model", model, kMaxModelLength)
        || fieldTooLong(res, "generated_text", generated, kMaxTranscriptLength)
        || fieldTooLong(res, "user_edited_text", edited, kMaxTranscriptLength)
        || fieldTooLong(res, "transcript_requested_at", requestedAt, kMaxTimestampLength))
        return;
    if (file.content.empty())
        return sendError(res, 400, "UNDECODABLE_AUDIO", "the audio file is empty");
    // FLAC and WAV are decoded (within the length limit) to prove they are audio; M4A (AAC) is kept as
    // it came, on the strength of its container.
    switch (detectAudioFormat(file.content)) {
    case AudioFormat::Flac:
    case AudioFormat::Wav:
        try {
            // The decoded samples are discarded; what counts is that decoding does not throw.
            decodeToSpeechFormat(file.content, m_options.maxAudioSeconds);
        } catch (const AudioDecodeError& e) {
            return sendAudioError(res, e);
        }
        break;
    case AudioFormat::M4a:
        break;
    case AudioFormat::Unknown:
        return sendError(res, 400, "UNSUPPORTED_AUDIO_FORMAT", "only FLAC, WAV and M4A recordings are accepted");
    }

    TrainingRecord record;
    record.id = randomId();
    record.userId = user.id;
    record.model = *model;
    record.generatedText = *generated;
    record.userEditedText = edited;
    record.transcriptRequestedAt = *requestedAt;
    // The client's file name contributes only a short extension of letters and digits; the rest is
    // our own id, which also ties the file to its row.
    record.fileName = record.id + "." + storedExtension(file.filename);
    record.mimeType = file.content_type.substr(0, 128);
    record.createdAt = nowMs();
    record.fileSize = int64_t(file.content.size());

    // The row goes in before the file because it books the size against the quota. If the write
    // then fails, the row is deleted, which frees the space again.
    if (!m_db.insertTrainingWithinQuota(record, m_options.trainingQuotaBytes))
        return sendError(res, 403, "TRAINING_QUOTA_EXCEEDED", "The storage for your training recordings is full");
    try {
        writeFileDurably(m_options.dataDir / "training" / record.fileName, file.content);
    } catch (const std::exception& e) {
        m_db.deleteTraining(record.id);
        logLine("Cannot store a training recording: " + escapeForLog(e.what()));
        return sendError(res, 507, "STORAGE_FAILED", "The recording could not be stored");
    }
    sendJson(res, 200, Json { { "training_id", record.id } });
}

void TalvoService::appcast(const httplib::Request& req, httplib::Response& res)
{
    // The enclosure points back at the address the client used, when it is a plain host[:port].
    std::string host = req.get_header_value("Host");
    // Colons and brackets let an IPv6 host with a port through. The value goes into an XML
    // document, and one with a quote or an angle bracket is replaced by the fallback.
    const bool plainHost
        = !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
              return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
          });
    // m_port is used and not the configured port, which may be 0 when the system was left to
    // choose.
    if (!plainHost)
        host = m_options.host + ":" + std::to_string(m_port);
    res.set_content(appcastXml(m_options.latestVersion, "http://" + host, m_startDate), "application/xml");
}

} // namespace talvo::service
