#pragma once

// One talvo-service for the whole fuzzing run, on a scratch data folder, whose route handlers are
// called directly with a request made from the input: what the routes run after httplib has read
// the request, without a socket.
#include "service/talvo_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace talvo::service {

// Removed at exit; a plain global outlives the harness's own destruction.
inline std::filesystem::path g_harnessDataDir;

struct TalvoServiceHarness {
    using Handler = void (TalvoService::*)(const httplib::Request&, httplib::Response&);

    TalvoServiceHarness()
    {
        // Memory-backed when possible: the handlers write to the database on every accepted request.
        std::filesystem::path base
            = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "talvo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        dataDir = pattern;
        ServiceOptions options;
        options.dataDir = dataDir;
        options.engine = EngineKind::Fixed;
        options.hashThreads = 1;
        options.threads = 1;
        options.latestVersion = "1.0.0";
        // Short recordings keep each run fast; the limit's own checks stay in reach.
        options.maxAudioSeconds = 30;
        service = std::make_unique<TalvoService>(options, std::make_unique<FixedEngine>("Hallo Welt"), log);

        // One account whose token signs the dictation requests.
        httplib::Request req;
        httplib::Response res;
        req.method = "POST";
        req.path = "/auth/v1/user/sign-up-email";
        req.body = R"({"name":"Fuzz","email":"fuzz@example.com","password":"correct horse battery"})";
        req.remote_addr = "127.0.0.1";
        service->signUp(req, res);
        const auto body = nlohmann::json::parse(res.body, nullptr, false);
        if (res.status != 200 || !body.is_object() || !body.contains("token"))
            std::abort();
        token = body["token"].get<std::string>();
        g_harnessDataDir = dataDir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(g_harnessDataDir, ignored);
        });
    }

    static TalvoServiceHarness& instance()
    {
        static TalvoServiceHarness harness;
        return harness;
    }

    // The request as the server hands it on: the admission check first, then the route's handler.
    httplib::Response call(httplib::Request& req, Handler handler)
    {
        req.remote_addr = "127.0.0.1";
        if (!req.has_header("Host"))
            req.set_header("Host", "127.0.0.1:8787");
        if (!req.body.empty() && !req.has_header("Content-Length"))
            req.set_header("Content-Length", std::to_string(req.body.size()));
        httplib::Response res;
        if (service->admitRequest(req, res))
            (service.get()->*handler)(req, res);
        // A 5xx or an unanswered request means a handler lost track of the input.
        if (res.status >= 500 && res.status != 503 && res.status != 507) {
            std::fprintf(stderr, "status %d for %s: %s\n", res.status, req.path.c_str(), res.body.c_str());
            std::abort();
        }
        log.str({});
        return res;
    }

    // Keeps the scratch folder from growing over a long run.
    void forgetTraining(const httplib::Response& res)
    {
        const auto body = nlohmann::json::parse(res.body, nullptr, false);
        if (res.status != 200 || !body.is_object() || !body.contains("training_id"))
            return;
        const std::string id = body["training_id"].get<std::string>();
        service->m_db.deleteTraining(id);
        for (const auto& entry : std::filesystem::directory_iterator(dataDir / "training"))
            std::filesystem::remove(entry.path());
    }

    static constexpr Handler signUp = &TalvoService::signUp;
    static constexpr Handler signIn = &TalvoService::signIn;
    static constexpr Handler refreshSession = &TalvoService::refreshSession;
    static constexpr Handler requestPasswordReset = &TalvoService::requestPasswordReset;
    static constexpr Handler signOnSubmit = &TalvoService::signOnSubmit;
    static constexpr Handler getUser = &TalvoService::getUser;
    static constexpr Handler updateUserSettings = &TalvoService::updateUserSettings;
    static constexpr Handler submitFeedback = &TalvoService::submitFeedback;
    static constexpr Handler transcribe = &TalvoService::transcribe;
    static constexpr Handler submitForTraining = &TalvoService::submitForTraining;

    std::filesystem::path dataDir;
    std::ostringstream log;
    std::unique_ptr<TalvoService> service;
    std::string token;
};

} // namespace talvo::service
