#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::service {

enum class EngineKind { Pocketsphinx, Fixed };

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::filesystem::path dataDir;
    std::chrono::seconds sessionTtl { 86400 };
    EngineKind engine = EngineKind::Pocketsphinx;
    std::string fixedText = "Hallo Welt";
    std::chrono::milliseconds latency { 0 };
    std::string latestVersion;
    // Written once the port is bound (useful with --port 0).
    std::optional<std::filesystem::path> portFile;
    int threads = 0; // 0: chosen from the machine
    int decoders = 0; // 0: chosen from the machine
};

struct ParsedOptions {
    ServiceOptions options;
    bool showHelp = false;
    std::string error; // non-empty when the arguments are wrong
};

ParsedOptions parseServiceOptions(const std::vector<std::string>& args);
std::string serviceUsage();
std::filesystem::path defaultDataDir();

} // namespace talvo::service
