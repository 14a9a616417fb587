#pragma once

#include "service/http_engine.h"
#include "testing/service_process.h"
#include "service/talvo_service.h"

#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvo::service::test {

using Json = nlohmann::json;

inline std::unique_ptr<httplib::Client> clientFor(const talvo::testing::ServiceProcess& service)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    client->set_read_timeout(120);
    client->set_write_timeout(60);
    return client;
}

inline Json jsonOf(const httplib::Result& r)
{
    return r ? Json::parse(r->body, nullptr, false) : Json();
}

inline httplib::Result postJson(
    httplib::Client& c, const std::string& path, const Json& body, const httplib::Headers& headers = {})
{
    return c.Post(path.c_str(), headers, body.dump(), "application/json");
}

inline httplib::Headers bearer(const std::string& token)
{
    return { { "Authorization", "Bearer " + token } };
}

// A 16-bit PCM WAV file: a quiet tone, so it is real audio.
inline std::string makeWav(int rate, int channels, double seconds)
{
    const uint32_t frames = uint32_t(rate * seconds);
    std::vector<int16_t> samples;
    samples.reserve(size_t(frames) * size_t(channels));
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(int16_t((i / 20) % 2 ? 800 : -800));
    return wavFile(samples, rate, channels);
}

// Signs up a new account; returns the sign-up answer (session_id, token, expires_at, user) plus
// "cookie" (the session cookie as "name=value").
inline Json signUp(httplib::Client& c, const std::string& email, const std::string& password = "correct horse",
    const std::string& name = "Test User")
{
    auto r = postJson(
        c, "/auth/v1/user/sign-up-email", { { "name", name }, { "email", email }, { "password", password } });
    if (!r || r->status != 200)
        throw std::runtime_error("sign-up failed: " + (r ? r->body : httplib::to_string(r.error())));
    Json answer = Json::parse(r->body);
    const std::string setCookie = r->get_header_value("Set-Cookie");
    answer["cookie"] = setCookie.substr(0, setCookie.find(';'));
    return answer;
}

// The service in this process with the given engine, serving on a free loopback port, signed up with
// one account; its log is read once it stopped.
class InProcessService {
public:
    explicit InProcessService(std::unique_ptr<TranscriptionEngine> engine)
    {
        ServiceOptions options;
        options.port = 0;
        options.dataDir = m_dir.path().toStdString();
        options.hashThreads = 1;
        m_service = std::make_unique<TalvoService>(options, std::move(engine), m_log);
        m_port = m_service->bind();
        m_thread = std::thread([this] { m_service->run(); });
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(120); // a password hash, slow on a busy machine
        try {
            m_token = signUp(c, "in-process@example.com")["token"];
        } catch (...) {
            stop();
            throw;
        }
    }
    ~InProcessService() { stop(); }

    // A transcription of half a second of 44.1 kHz stereo, with `language` when given.
    httplib::Result transcribe(const std::string& language = {})
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(60);
        httplib::MultipartFormDataItems items { { "transcript_requested_at", "2026-03-01T10:00:00.000Z", "", "" },
            { "file", makeWav(44100, 2, 0.5), "recording.wav", "audio/wav" } };
        if (!language.empty())
            items.push_back({ "language", language, "", "" });
        return c.Post("/main/v1/transcribe", bearer(m_token), items);
    }

    int port() const { return m_port; }
    const std::string& token() const { return m_token; }

    std::string stopAndReadLog()
    {
        stop();
        return m_log.str();
    }

private:
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_service->stop();
        m_thread.join();
    }

    QTemporaryDir m_dir;
    std::ostringstream m_log;
    std::unique_ptr<TalvoService> m_service;
    std::thread m_thread;
    int m_port = 0;
    std::string m_token;
};

} // namespace talvo::service::test
