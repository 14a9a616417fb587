// talvo-service: the local reference dictation and auth service.
#include "service_options.h"
#include "talvo_service.h"
#include "transcription_engine.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace talvo::service;

namespace {

void writePortFile(const std::filesystem::path& file, int port)
{
    // Written whole and renamed, so a reader never sees half a number.
    const auto partial = file.string() + ".partial";
    {
        std::ofstream out(partial);
        out << port << "\n";
    }
    std::filesystem::rename(partial, file);
}

} // namespace

int main(int argc, char** argv)
{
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

    // INT and TERM are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::unique_ptr<TranscriptionEngine> engine;
        if (options.engine == EngineKind::Fixed) {
            engine = std::make_unique<FixedEngine>(options.fixedText);
        } else {
            const int decoders = options.decoders > 0 ? options.decoders
                                                      : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
            engine = createPocketsphinxEngine(decoders);
        }
        const std::string model = engine->modelName();
        TalvoService service(options, std::move(engine), std::cout);
        const int port = service.bind();
        if (options.portFile)
            writePortFile(*options.portFile, port);
        std::cout << "talvo-service listening on http://" << options.host << ":" << port << " (engine " << model
                  << ", data " << options.dataDir.string() << ")" << std::endl;

        std::thread server([&service] { service.run(); });
        int received = 0;
        sigwait(&signals, &received);
        std::cout << "talvo-service stopping" << std::endl;
        service.stop();
        server.join();
    } catch (const std::exception& e) {
        std::cerr << "talvo-service: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
