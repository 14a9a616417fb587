#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::service {

enum class EngineKind { Pocketsphinx, Fixed, Http };

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::filesystem::path dataDir;
    std::chrono::seconds sessionTtl { 86400 };
    EngineKind engine = EngineKind::Pocketsphinx;
    std::string fixedText = "Hallo Welt";
    std::chrono::milliseconds latency { 0 };
    // --engine http
    std::string engineUrl;
    std::string engineModel = "whisper-1";
    std::optional<std::filesystem::path> engineKeyFile;
    std::chrono::seconds engineTimeout { 120 };
    int engineConcurrency = 4;
    int engineQueue = 32;
    // Direct peers (reverse proxies) whose X-Forwarded-For names the client, in inet_ntop form.
    std::vector<std::string> trustedProxies;
    std::string latestVersion;
    // Written once the port is bound (useful with --port 0).
    std::optional<std::filesystem::path> portFile;
    int threads = 0; // 0: chosen from the machine
    int decoders = 0; // 0: chosen from the machine

    // Host names (besides the loopback names, IP addresses and --host) that requests may be addressed to.
    std::vector<std::string> allowedHosts;
    double maxAudioSeconds = 900;
    size_t maxUploadBytes = 25u * 1024u * 1024u;
    uint64_t trainingQuotaBytes = 1024ull * 1024u * 1024u; // stored training audio per user
    int signInAttempts = 5; // failures per account within the window; four times as many per client address
    std::chrono::seconds signInWindow { 900 };
    std::chrono::seconds sessionMaxAge { 30 * 86400 }; // renewal ends this long after sign-in
    std::chrono::seconds refreshGrace { 30 }; // a replaced session cookie still renews for this long
    int hashThreads = 0; // 0: chosen from the machine
    std::chrono::seconds shutdownTimeout { 10 };
    std::chrono::seconds cleanupInterval { 600 };

    // The store: empty for the SQLite file in dataDir, else "sqlite:PATH" or a PostgreSQL URL.
    std::string database;
    int databaseConnections = 8; // PostgreSQL connections per replica
    // Streamed transcriptions: a stream that sends nothing for the idle time-out is ended; a user has
    // at most so many open at once.
    std::chrono::seconds streamIdleTimeout { 10 };
    int maxStreamsPerUser = 2;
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
