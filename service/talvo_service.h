#pragma once

#include "service_database.h"
#include "service_options.h"
#include "transcription_engine.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace talvo::service {

struct UserRecord;

// The HTTP service: auth under "/auth", the dictation endpoints, the sign-on page and the update feed.
class TalvoService {
public:
    // Opens (creates) the database in options.dataDir. `log` receives one line per request.
    TalvoService(ServiceOptions options, std::unique_ptr<TranscriptionEngine> engine, std::ostream& log);
    ~TalvoService();

    // Binds the listening socket; returns the port (useful with port 0). Throws when it cannot.
    int bind();
    // Serves until stop() is called.
    void run();
    void stop();

    static constexpr size_t kMaxUploadBytes = 25u * 1024u * 1024u;

private:
    void addRoutes();
    void logLine(const std::string& line);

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
    void submitForTraining(const httplib::Request& req, httplib::Response& res);

    void appcast(const httplib::Request& req, httplib::Response& res);

    struct NewSession {
        std::string id;
        std::string token;
        std::string cookieSecret;
        int64_t expiresAt = 0;
    };
    NewSession createSession(const std::string& userId);
    // The signed-in user of a dictation request; answers 401 and returns nothing otherwise.
    std::optional<UserRecord> authorize(const httplib::Request& req, httplib::Response& res);

    ServiceOptions m_options;
    std::unique_ptr<TranscriptionEngine> m_engine;
    std::ostream& m_log;
    std::mutex m_logMutex;
    ServiceDatabase m_db;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_startDate;
    int m_port = 0;
};

} // namespace talvo::service
