#pragma once

#include "service/service_database.h"
#include "service/service_options.h"
#include "service/transcription_engine.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace httplib {
class ContentReader;
class Server;
struct Request;
struct MultipartFormData;
struct Response;
} // namespace httplib

namespace talvo::service {

struct UserRecord;
class PasswordHasher;
class SignInThrottle;

// The HTTP service: auth under "/auth", the dictation endpoints, the sign-on page and the update feed.
class TalvoService {
public:
    // Opens (creates) the database in options.dataDir. `log` receives one line per request.
    TalvoService(ServiceOptions options, std::unique_ptr<TranscriptionEngine> engine, std::ostream& log);
    ~TalvoService();

    // Binds the listening socket; returns the port (useful with port 0). Throws when it cannot.
    int bind();
    // Serves until stop() is called; returns at once when stop() came first. Returns once the
    // requests in progress have been answered.
    void run();
    // Ends the listening, also when run() is only about to start it; does not wait for the requests
    // in progress. Safe to call from any thread, more than once.
    void stop();

    // Request bodies of the JSON routes and the sign-on form.
    static constexpr size_t kMaxJsonBytes = 16 * 1024;
    static constexpr size_t kMaxFeedbackJsonBytes = 64 * 1024;

private:
    // The fuzz targets call the route handlers without a socket.
    friend struct TalvoServiceHarness;

    void addRoutes();
    void logLine(const std::string& line);
    // Host, body size and media type, before the body is read; false when the request was answered.
    bool admitRequest(const httplib::Request& req, httplib::Response& res);
    void cleanUpPeriodically();

    // Auth service.
    void signUp(const httplib::Request& req, httplib::Response& res);
    void signIn(const httplib::Request& req, httplib::Response& res);
    void refreshSession(const httplib::Request& req, httplib::Response& res);
    void requestPasswordReset(const httplib::Request& req, httplib::Response& res);
    void signOnPage(const httplib::Request& req, httplib::Response& res);
    void signOnSubmit(const httplib::Request& req, httplib::Response& res);

    // Dictation service.
    void getUser(const httplib::Request& req, httplib::Response& res);
    void getUserSettings(const httplib::Request& req, httplib::Response& res);
    void updateUserSettings(const httplib::Request& req, httplib::Response& res);
    void submitFeedback(const httplib::Request& req, httplib::Response& res);
    void transcribe(const httplib::Request& req, httplib::Response& res);
    void capabilities(const httplib::Request& req, httplib::Response& res);
    void transcribeStream(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
    // Logs once that the engine ignores a language hint.
    void noteLanguage(const std::optional<std::string>& language);
    // 200 with the transcript, post-processed when asked.
    void sendTranscript(httplib::Response& res, std::string text, bool postProcess);
    // Counts one more open stream of the user; false when the user has the most already.
    bool openStream(const std::string& userId);
    void closeStream(const std::string& userId);
    void submitForTraining(const httplib::Request& req, httplib::Response& res);

    void appcast(const httplib::Request& req, httplib::Response& res);

    struct NewSession {
        std::string id;
        std::string token;
        std::string cookieSecret;
        int64_t expiresAt = 0;
    };
    // Answers a throttled or busy sign-in itself (true); otherwise tells whether the password is right.
    enum class PasswordCheck { Right, Wrong, Throttled, Busy };
    PasswordCheck checkPassword(const std::string& email, const std::string& password, const std::string& address,
        std::optional<UserRecord>& user, int& retryAfterSeconds);
    // The address sign-in throttling counts: the peer, or the client a trusted proxy names.
    std::string clientAddressOf(const httplib::Request& req) const;
    NewSession createSession(const std::string& userId);
    // The signed-in user of a dictation request; answers 401 and returns nothing otherwise.
    std::optional<UserRecord> authorize(const httplib::Request& req, httplib::Response& res);
    // The recording of a signed-in user's upload form; answers why not and returns nothing otherwise.
    std::optional<std::pair<UserRecord, httplib::MultipartFormData>> uploadedRecording(
        const httplib::Request& req, httplib::Response& res);
    std::string uploadTooLarge() const;

    ServiceOptions m_options;
    std::unique_ptr<TranscriptionEngine> m_engine;
    std::ostream& m_log;
    std::atomic<bool> m_languageWarned { false };
    std::mutex m_logMutex;
    ServiceDatabase m_db;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<SignInThrottle> m_throttle;
    std::vector<std::string> m_hostNames;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_startDate;
    int m_port = 0;

    std::mutex m_streamsMutex;
    std::map<std::string, int> m_openStreams; // user id → streams in progress

    std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    bool m_stopRequested = false;
    bool m_listening = false; // run() is in (or about to enter) the listening loop
};

} // namespace talvo::service
