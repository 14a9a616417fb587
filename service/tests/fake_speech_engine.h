#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::service::test {

// A small OpenAI-compatible transcription server on a free loopback port: it records what each
// request carried, counts requests in flight and answers as `answer` says (by default {"text": …}).
class FakeSpeechEngine {
public:
    struct Seen {
        std::map<std::string, std::string> fields; // form part name → content
        std::string authorization;
        std::string contentType;
    };
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit FakeSpeechEngine(int threads = 16)
    {
        m_server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
        m_server.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++m_inFlight;
            for (int seen = m_maxInFlight; now > seen && !m_maxInFlight.compare_exchange_weak(seen, now);) { }
            Seen seen;
            for (const auto& [name, part] : req.files)
                seen.fields[name] = part.content;
            seen.authorization = req.get_header_value("Authorization");
            seen.contentType = req.get_header_value("Content-Type");
            Answer answer;
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back(std::move(seen));
                answer = m_answer;
            }
            if (answer)
                answer(req, res);
            else
                res.set_content(R"({"text":"Guten Tag"})", "application/json");
            --m_inFlight;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~FakeSpeechEngine()
    {
        release();
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + kPath; }
    int port() const { return m_port; }

    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // For answers that hold the request: waits until release() or `limit`.
    void holdUntilReleased(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, limit, [this] { return m_released; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    void waitForInFlight(int count)
    {
        while (m_inFlight < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int maxInFlight() const { return m_maxInFlight; }

    static constexpr const char* kPath = "/v1/audio/transcriptions";

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    Answer m_answer;
    std::vector<Seen> m_seen;
    std::atomic<int> m_inFlight { 0 };
    std::atomic<int> m_maxInFlight { 0 };
};

} // namespace talvo::service::test
