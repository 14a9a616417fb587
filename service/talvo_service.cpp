#include "talvo_service.h"

#include "appcast.h"
#include "audio_decoder.h"
#include "iso_time.h"
#include "post_processor.h"
#include "secrets.h"
#include "sign_on_page.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

namespace talvo::service {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kCookieName = "talvo_session";
constexpr const char* kSignOnPath = "/auth/v1/oauth2/sign-in/zvr";
constexpr auto kRefreshWindow = std::chrono::hours(24 * 30);
constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 128;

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
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendError(res, 400, "INVALID_REQUEST", "The request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> stringField(const Json& body, const char* key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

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
    return size_t(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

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

TalvoService::TalvoService(ServiceOptions options, std::unique_ptr<TranscriptionEngine> engine, std::ostream& log)
    : m_options(std::move(options))
    , m_engine(std::move(engine))
    , m_log(log)
    , m_db((std::filesystem::create_directories(m_options.dataDir), m_options.dataDir / "talvo-service.db"))
    , m_server(std::make_unique<httplib::Server>())
    , m_startDate(rssDateNow())
{
    if (!initSecrets())
        throw std::runtime_error("libsodium cannot be initialised");
    std::filesystem::create_directories(m_options.dataDir / "training");

    // Every open connection holds a worker while it is kept alive, so there are plenty of them.
    const int threads
        = m_options.threads > 0 ? m_options.threads : int(std::max(32u, 4 * std::thread::hardware_concurrency()));
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    m_server->set_keep_alive_max_count(1000);
    m_server->set_keep_alive_timeout(5);
    m_server->set_read_timeout(30);
    m_server->set_write_timeout(30);
    m_server->set_tcp_nodelay(true);
    // Room for the form fields around a maximal upload; larger requests get 413 before they are read.
    m_server->set_payload_max_length(kMaxUploadBytes + 1024 * 1024);
    addRoutes();
}

TalvoService::~TalvoService() = default;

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
    m_server->listen_after_bind();
}

void TalvoService::stop()
{
    m_server->stop();
}

void TalvoService::logLine(const std::string& line)
{
    std::lock_guard lock(m_logMutex);
    m_log << line << std::endl;
}

void TalvoService::addRoutes()
{
    auto& s = *m_server;
    auto bindHandler = [this](void (TalvoService::*fn)(const httplib::Request&, httplib::Response&)) {
        return [this, fn](const httplib::Request& req, httplib::Response& res) { (this->*fn)(req, res); };
    };

    s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        t_requestStart = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only method, path (never the query), status and time: no token or password reaches the log.
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        std::string took = "-";
        if (t_requestStart != Clock::time_point()) {
            const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t_requestStart).count();
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f ms", ms);
            took = buf;
            t_requestStart = Clock::time_point();
        }
        logLine(req.method + " " + req.path + " " + std::to_string(res.status) + " " + took);
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        switch (res.status) {
        case 404:
            sendError(res, 404, "NOT_FOUND", "Not Found");
            break;
        case 413:
            sendError(res, 413, "PAYLOAD_TOO_LARGE", "The upload is larger than 25 MB");
            break;
        default:
            sendError(res, res.status, "HTTP_" + std::to_string(res.status), "Request failed");
            break;
        }
    });
    s.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine("Error handling request: " + what);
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

    s.Get("/releases/appcast/appcast-windows-msix.xml", bindHandler(&TalvoService::appcast));
}

TalvoService::NewSession TalvoService::createSession(const std::string& userId)
{
    const auto now = Clock::now();
    NewSession n { randomToken(), randomToken(), randomToken(), toMillis(now + m_options.sessionTtl) };
    SessionRecord record { n.id, userId, n.expiresAt, toMillis(now + kRefreshWindow) };
    m_db.insertSession(record, secretDigest(n.token), secretDigest(n.cookieSecret));
    return n;
}

namespace {

// The refresh credential: the client keeps it with the session and renews the session with it.
std::string refreshCookie(const std::string& secret)
{
    return std::string(kCookieName) + "=" + secret + "; Path=/auth; HttpOnly; SameSite=Strict";
}

void sendSignedIn(httplib::Response& res, const auto& session, const UserRecord& user)
{
    noStore(res);
    res.set_header("Set-Cookie", refreshCookie(session.cookieSecret));
    sendJson(res, 200,
        Json { { "session_id", session.id }, { "token", session.token },
            { "expires_at", isoUtc(fromMillis(session.expiresAt)) }, { "user", userJson(user) } });
}

} // namespace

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
    if (utf8Length(*password) < kMinPasswordLength)
        return sendError(res, 400, "PASSWORD_TOO_SHORT", "Password too short");
    if (utf8Length(*password) > kMaxPasswordLength)
        return sendError(res, 400, "PASSWORD_TOO_LONG", "Password too long");
    if (m_db.userByEmail(normalized))
        return sendError(res, 422, "USER_ALREADY_EXISTS", "User already exists");

    const int64_t now = nowMs();
    UserRecord user;
    user.id = randomId();
    user.email = normalized;
    user.name = trimmed(*name);
    user.passwordHash = hashPassword(*password);
    user.role = "user";
    user.createdAt = now;
    user.updatedAt = now;
    if (!m_db.insertUser(user)) // taken meanwhile by a concurrent sign-up
        return sendError(res, 422, "USER_ALREADY_EXISTS", "User already exists");
    sendSignedIn(res, createSession(user.id), user);
}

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
    const auto user = m_db.userByEmail(normalized);
    if (!user || !verifyPassword(*password, user->passwordHash))
        return sendError(res, 401, "INVALID_EMAIL_OR_PASSWORD", "Invalid email or password");
    sendSignedIn(res, createSession(user->id), *user);
}

void TalvoService::refreshSession(const httplib::Request& req, httplib::Response& res)
{
    noStore(res);
    const auto secret = cookieValue(req, kCookieName);
    if (!secret || secret->empty())
        return sendError(res, 401, "UNAUTHORIZED", "No session cookie");
    const auto now = Clock::now();
    const auto session = m_db.sessionByCookie(secretDigest(*secret), toMillis(now));
    if (!session)
        return sendError(res, 401, "UNAUTHORIZED", "The session cannot be renewed");
    const int64_t expiresAt = toMillis(now + m_options.sessionTtl);
    m_db.extendSession(session->id, expiresAt, toMillis(now + kRefreshWindow));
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

void TalvoService::signOnPage(const httplib::Request& req, httplib::Response& res)
{
    noStore(res);
    const std::string callback = req.get_param_value("callbackURL");
    if (!isLoopbackCallback(callback)) {
        res.status = 400;
        res.set_content(signOnErrorHtml("The callback address must be a loopback address "
                                        "(http://127.0.0.1:PORT/... or http://localhost:PORT/...)."),
            "text/html; charset=utf-8");
        return;
    }
    res.set_content(signOnPageHtml(kSignOnPath, callback), "text/html; charset=utf-8");
}

void TalvoService::signOnSubmit(const httplib::Request& req, httplib::Response& res)
{
    noStore(res);
    const std::string callback = req.get_param_value("callbackURL");
    if (!isLoopbackCallback(callback)) {
        res.status = 400;
        res.set_content(
            signOnErrorHtml("The callback address must be a loopback address."), "text/html; charset=utf-8");
        return;
    }
    const std::string email = normalizedEmail(req.get_param_value("email"));
    const std::string password = req.get_param_value("password");
    std::optional<UserRecord> user;
    if (isValidEmail(email) && !password.empty())
        user = m_db.userByEmail(email);
    if (!user || !verifyPassword(password, user->passwordHash)) {
        res.set_redirect(withQuery(callback, { { "error", "Invalid email or password" } }), 302);
        return;
    }
    const auto session = createSession(user->id);
    // The browser keeps cookies for itself, so the app gets the refresh credential with the session
    // in the callback; the callback only ever goes to a loopback address.
    res.set_redirect(withQuery(callback,
                         { { "session_id", session.id }, { "token", session.token },
                             { "expires_at", isoUtc(fromMillis(session.expiresAt)) },
                             { "refresh_cookie", refreshCookie(session.cookieSecret) } }),
        302);
}

std::optional<UserRecord> TalvoService::authorize(const httplib::Request& req, httplib::Response& res)
{
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    std::string token;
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
    if (session)
        user = m_db.userById(session->userId);
    if (!user)
        sendUnauthorized(res);
    return user;
}

void TalvoService::getUser(const httplib::Request& req, httplib::Response& res)
{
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
    if (rating == body->end() || !rating->is_number_integer() || rating->get<int64_t>() < 1
        || rating->get<int64_t>() > 5)
        return sendError(res, 400, "INVALID_RATING", "rating must be an integer from 1 to 5");
    std::optional<std::string> text;
    if (const auto it = body->find("feedback"); it != body->end() && !it->is_null()) {
        if (!it->is_string())
            return sendError(res, 400, "INVALID_FEEDBACK", "feedback must be a text or null");
        text = it->get<std::string>();
    }

    FeedbackRecord record { randomId(), user->id, *category, int(rating->get<int64_t>()), text, nowMs() };
    m_db.insertFeedback(record);
    sendJson(res, 200,
        Json { { "success", true }, { "message", "Thank you for your feedback!" },
            { "feedback",
                Json { { "id", record.id }, { "category", record.category }, { "rating", record.rating },
                    { "feedback", text.value_or("") }, { "created_at", isoUtc(fromMillis(record.createdAt)) } } } });
}

void TalvoService::transcribe(const httplib::Request& req, httplib::Response& res)
{
    const auto user = authorize(req, res);
    if (!user)
        return;
    if (!req.is_multipart_form_data())
        return sendError(res, 400, "INVALID_REQUEST", "Expected a multipart form");
    if (!req.has_file("file"))
        return sendError(res, 400, "MISSING_FILE", "The form has no \"file\" part");
    const auto file = req.get_file_value("file");
    if (file.content.size() > kMaxUploadBytes)
        return sendError(res, 413, "PAYLOAD_TOO_LARGE", "The upload is larger than 25 MB");
    bool postProcess = false;
    if (const auto flag = formField(req, "enable_postprocessing")) {
        if (*flag != "true" && *flag != "false")
            return sendError(res, 400, "INVALID_REQUEST", "enable_postprocessing must be true or false");
        postProcess = *flag == "true";
    }
    const std::string language = formField(req, "language").value_or("");

    DecodedAudio audio;
    try {
        audio = decodeToSpeechFormat(file.content);
    } catch (const AudioDecodeError& e) {
        return sendError(res, 400, "UNDECODABLE_AUDIO", e.what());
    }
    std::string text = m_engine->transcribe(audio.samples, language);
    if (m_options.latency.count() > 0)
        std::this_thread::sleep_for(m_options.latency);
    if (postProcess)
        text = postProcessTranscript(text);
    sendJson(res, 200, Json { { "generated_text", text }, { "model", m_engine->modelName() } });
}

void TalvoService::submitForTraining(const httplib::Request& req, httplib::Response& res)
{
    const auto user = authorize(req, res);
    if (!user)
        return;
    if (!req.is_multipart_form_data())
        return sendError(res, 400, "INVALID_REQUEST", "Expected a multipart form");
    if (!req.has_file("file"))
        return sendError(res, 400, "MISSING_FILE", "The form has no \"file\" part");
    const auto file = req.get_file_value("file");
    if (file.content.size() > kMaxUploadBytes)
        return sendError(res, 413, "PAYLOAD_TOO_LARGE", "The upload is larger than 25 MB");
    const auto model = formField(req, "model");
    const auto generated = formField(req, "generated_text");
    const auto requestedAt = formField(req, "transcript_requested_at");
    if (!model || !generated || !requestedAt || requestedAt->empty())
        return sendError(res, 400, "INVALID_REQUEST", "model, generated_text and transcript_requested_at are required");
    try {
        decodeToSpeechFormat(file.content);
    } catch (const AudioDecodeError& e) {
        return sendError(res, 400, "UNDECODABLE_AUDIO", e.what());
    }

    TrainingRecord record;
    record.id = randomId();
    record.userId = user->id;
    record.model = *model;
    record.generatedText = *generated;
    record.userEditedText = formField(req, "user_edited_text");
    record.transcriptRequestedAt = *requestedAt;
    record.fileName = record.id + "." + storedExtension(file.filename);
    record.mimeType = file.content_type.substr(0, 128);
    record.createdAt = nowMs();

    const auto path = m_options.dataDir / "training" / record.fileName;
    {
        std::ofstream out(path, std::ios::binary);
        out.write(file.content.data(), std::streamsize(file.content.size()));
        if (!out)
            throw std::runtime_error("cannot store the training audio in " + path.string());
    }
    try {
        m_db.insertTraining(record);
    } catch (...) {
        std::filesystem::remove(path);
        throw;
    }
    sendJson(res, 200, Json { { "training_id", record.id } });
}

void TalvoService::appcast(const httplib::Request& req, httplib::Response& res)
{
    // The enclosure points back at the address the client used, when it is a plain host[:port].
    std::string host = req.get_header_value("Host");
    const bool plainHost
        = !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
              return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
          });
    if (!plainHost)
        host = m_options.host + ":" + std::to_string(m_port);
    res.set_content(appcastXml(m_options.latestVersion, "http://" + host, m_startDate), "application/xml");
}

} // namespace talvo::service
