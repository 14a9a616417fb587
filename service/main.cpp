// talvo-service: the local reference dictation and auth service.
#include "service/http_engine.h"
#include "service/request_guards.h"
#include "service/service_database.h"
#include "service/service_options.h"
#include "service/talvo_service.h"
#include "service/transcription_engine.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <thread>

#include <unistd.h>

using namespace talvo::service;

namespace {

// True when INT or TERM is already waiting (it was sent while the engine loaded).
bool stopSignalPending(const sigset_t& signals)
{
    const timespec now {};
    return sigtimedwait(&signals, nullptr, &now) > 0;
}

// The key file's first line; its contents never reach a message.
std::string readEngineKey(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string key;
    if (!in || !std::getline(in, key))
        throw std::runtime_error("cannot read the engine key file " + file.string());
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (key.empty())
        throw std::runtime_error("the engine key file " + file.string() + " is empty");
    if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw std::runtime_error("the engine key file " + file.string() + " holds control characters");
    return key;
}

} // namespace

int main(int argc, char** argv)
{
    // Every transcription allocates a few buffers of hundreds of kilobytes (the upload, its samples, the
    // engine's form). Kept in the heap instead of fresh mappings, they are reused instead of being
    // faulted in page by page and unmapped again on every request.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    const auto parsed = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.showHelp) {
        std::cout << serviceUsage();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "talvo-service: " << parsed.error << "\n" << serviceUsage();
        return 2;
    }
    const ServiceOptions& options = parsed.options;

    // INT and TERM are taken by sigwait below, also when they come early: blocked before anything else
    // starts, every thread inherits the mask and a signal stays pending until it is taken.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit turns into a failed (and reported) write instead of the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);

    try {
        std::unique_ptr<TranscriptionEngine> engine;
        if (options.engine == EngineKind::Fixed) {
            engine = std::make_unique<FixedEngine>(options.fixedText);
        } else if (options.engine == EngineKind::Http) {
            HttpEngineOptions http;
            http.url = options.engineUrl;
            http.model = options.engineModel;
            if (options.engineKeyFile)
                http.apiKey = readEngineKey(*options.engineKeyFile);
            http.timeout = options.engineTimeout;
            http.concurrency = options.engineConcurrency;
            http.queue = options.engineQueue;
            engine = createHttpEngine(http);
        } else {
            const int decoders = options.decoders > 0 ? options.decoders
                                                      : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
            engine = createPocketsphinxEngine(decoders);
        }
        if (stopSignalPending(signals)) {
            std::cout << "talvo-service stopping" << std::endl;
            return 0;
        }
        const std::string model = engine->modelName();
        TalvoService service(options, std::move(engine), std::cout);
        const int port = service.bind();
        if (options.portFile)
            writeFileDurably(*options.portFile, std::to_string(port) + "\n", false);
        std::cout << "talvo-service listening on http://" << options.host << ":" << port << " (engine " << model
                  << ", data " << options.dataDir.string()
                  << (options.database.empty() ? std::string() : ", database " + maskedDatabaseUrl(options.database))
                  << ")" << std::endl;

        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        std::thread server([&] {
            service.run();
            std::lock_guard lock(mutex);
            finished = true;
            cv.notify_all();
        });
        int received = 0;
        sigwait(&signals, &received);
        std::cout << "talvo-service stopping" << std::endl;
        service.stop();

        // Requests in progress get until the deadline to finish; then the process ends without them.
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, options.shutdownTimeout, [&] { return finished; })) {
            std::cout << "talvo-service: requests still running after " << options.shutdownTimeout.count()
                      << " s; stopping without them" << std::endl;
            std::cerr.flush();
            ::_exit(0);
        }
        lock.unlock();
        server.join();
    } catch (const std::exception& e) {
        std::cerr << "talvo-service: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
