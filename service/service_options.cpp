/*
 * Turns the command line into a ServiceOptions, and supplies the usage text and the default data
 * folder that go with it. Parsing starts from the defaults in the struct, walks the arguments once
 * from left to right and overwrites one field per option, so for a single-valued option the last
 * use wins. The first bad argument ends the walk with a message in the error field, and the
 * options read so far stay in the result. Rules that span two options are checked after the walk,
 * since the options may come in either order.
 */
#include "service/service_options.h"

#include "service/service_database.h"

#include "service/http_engine.h"
#include "service/request_guards.h"

#include <charconv>
#include <cstdlib>

#ifndef TALVO_SERVICE_DEFAULT_VERSION
// Has to be a string literal when the build defines it, because serviceUsage joins it to the
// neighbouring literals at compile time.
#define TALVO_SERVICE_DEFAULT_VERSION "0.1.0"
#endif

namespace talvo::service {

namespace {

// Accepts the text when from_chars consumes all of it and the number lies within min and max, both
// included. Empty text, a leading space or plus sign, a trailing unit as in "10s" and a number too
// large for long long all fail. A minus sign is parsed, so "-1" is refused by the range and not by
// the syntax. On failure `out` may already hold the rejected number, so callers use it after a
// true result.
bool parseInt(const std::string& text, long long min, long long max, long long& out)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= min && out <= max;
}

} // namespace

// Takes the first base folder that the environment offers. A variable set to an empty string
// counts as unset, as it would otherwise give a path relative to the working directory. With no
// XDG_DATA_HOME and HOME=/home/a the result is /home/a/.local/share/talvo-service. The path is
// just computed here; nothing is created.
std::filesystem::path defaultDataDir()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "talvo-service";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "talvo-service";
    return std::filesystem::current_path() / "talvo-service-data";
}

// The defaults and limits in this text are written by hand, except the version. A changed
// initializer in ServiceOptions or a changed rule in parseServiceOptions needs the same change
// here.
std::string serviceUsage()
{
    return "usage: talvo-service [options]\n"
           "  --host ADDRESS          address to listen on (default 127.0.0.1)\n"
           "  --port N                port to listen on, 0 picks a free one (default 8787)\n"
           "  --data-dir PATH         database and stored uploads (default $XDG_DATA_HOME/talvo-service)\n"
           "  --session-ttl SECONDS   lifetime of a session token (default 86400)\n"
           "  --engine NAME           pocketsphinx, fixed or http (default pocketsphinx)\n"
           "  --engine http --engine-url URL\n"
           "                          send recordings to an OpenAI-compatible transcription endpoint,\n"
           "                          e.g. http://127.0.0.1:8080/v1/audio/transcriptions\n"
           "  --engine-model NAME     model asked of the http engine (default whisper-1)\n"
           "  --engine-key-file PATH  file holding the http engine's API key (sent as a Bearer token)\n"
           "  --engine-timeout SECONDS  longest wait for the http engine, queue included (default 120)\n"
           "  --engine-concurrency N  requests in flight to the http engine (default 4)\n"
           "  --engine-queue N        requests waiting for the http engine; more are refused (default 32)\n"
           "  --fixed-text TEXT       what the fixed engine answers (default \"Hallo Welt\")\n"
           "  --latency-ms N          extra time added to every transcription (default 0)\n"
           "  --latest-version V      version announced by the update feed (default " TALVO_SERVICE_DEFAULT_VERSION
           ")\n"
           "  --port-file PATH        write the bound port to PATH once listening\n"
           "  --threads N             request worker threads (default 32 or 4 per core)\n"
           "  --decoders N            parallel pocketsphinx decoders (default: one per core, at most 4)\n"
           "  --allow-host NAME       also answer requests addressed to NAME (repeatable; loopback names,\n"
           "                          IP addresses and the --host address are always accepted)\n"
           "  --trust-proxy ADDRESS   take the client address from X-Forwarded-For when the request comes\n"
           "                          from this proxy address (repeatable)\n"
           "  --max-audio-seconds N   longest recording accepted (default 900)\n"
           "  --max-upload-mb N       largest audio upload in MiB (default 25)\n"
           "  --training-quota-mb N   stored training audio per user in MiB (default 1024)\n"
           "  --sign-in-attempts N    failed sign-ins per account within the window before it is refused\n"
           "                          (default 5; a client address gets four times as many)\n"
           "  --sign-in-window SECONDS  the window of failed sign-ins (default 900)\n"
           "  --session-max-age SECONDS  a session cannot be renewed past this age (default 2592000)\n"
           "  --refresh-grace SECONDS the replaced session cookie still renews for this long (default 30)\n"
           "  --hash-threads N        password hashing threads, 64 MiB each (default: one per core, at most 4)\n"
           "  --shutdown-timeout SECONDS  time given to running requests on stop (default 10)\n"
           "  --cleanup-interval SECONDS  how often ended sessions are deleted (default 600)\n"
           "  --database URL          sqlite:PATH (default: talvo-service.db in the data folder) or\n"
           "                          postgresql://USER@HOST/DB, shared by replicas; keep the password in\n"
           "                          ~/.pgpass or PGPASSFILE rather than in the URL\n"
           "  --database-connections N  PostgreSQL connections per replica (default 8)\n"
           "  --stream-idle-timeout SECONDS  end a streamed transcription that sends nothing for this long;\n"
           "                          also the longest pause within any request (default 10)\n"
           "  --max-streams-per-user N  streamed transcriptions one user may have open (default 2)\n"
           "  --help                  show this text\n";
}

// Does not throw for a bad argument: the caller has to look at the error field before using the
// options. Both showHelp and error can be set, because parsing goes on after --help.
ParsedOptions parseServiceOptions(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    // An alias into the result, so each assignment below is already part of what an early return
    // hands back.
    ServiceOptions& o = parsed.options;
    // These two defaults are computed here because the struct leaves both fields empty; they are
    // set before the loop so that --data-dir and --latest-version can replace them.
    o.dataDir = defaultDataDir();
    o.latestVersion = TALVO_SERVICE_DEFAULT_VERSION;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Handled before a value is fetched, as help is the one option without a value; otherwise
        // it would swallow the next argument.
        if (name == "--help" || name == "-h") {
            parsed.showHelp = true;
            continue;
        }
        // Yields the inline value if there is one, even an empty one, else the next argument.
        // Taking the next argument advances the loop's own index, so the loop does not read it
        // again as an option name. That argument may itself start with dashes.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // Returns a copy of the result with the message set, so a branch can leave the whole
        // function with "return fail(...)".
        auto fail = [&](const std::string& why) {
            parsed.error = why;
            return parsed;
        };
        // Called once per option, since a second call would consume another argument. The value is
        // fetched before the name is checked, so an unknown name at the very end is reported as a
        // missing value.
        const auto v = value();
        if (!v)
            return fail("missing value for " + name);
        long long n = 0;
        if (name == "--host") {
            if (v->empty())
                return fail("--host needs an address");
            o.host = *v;
        } else if (name == "--port") {
            // Zero is allowed and asks for any free port. The range check also makes the narrowing
            // to int below lossless, as it does for the other int options.
            if (!parseInt(*v, 0, 65535, n))
                return fail("--port needs a number from 0 to 65535");
            o.port = int(n);
        } else if (name == "--data-dir") {
            if (v->empty())
                return fail("--data-dir needs a path");
            o.dataDir = *v;
        } else if (name == "--session-ttl") {
            // The upper bound is ten years of 365 days, 315360000 seconds.
            if (!parseInt(*v, 1, 10LL * 365 * 86400, n))
                return fail("--session-ttl needs a positive number of seconds");
            o.sessionTtl = std::chrono::seconds(n);
        } else if (name == "--engine") {
            // The names are compared exactly, including case. Whether the http engine has its URL
            // is left to the check after the loop, as --engine-url may still follow.
            if (*v == "pocketsphinx")
                o.engine = EngineKind::Pocketsphinx;
            else if (*v == "fixed")
                o.engine = EngineKind::Fixed;
            else if (*v == "http")
                o.engine = EngineKind::Http;
            else
                return fail("--engine must be pocketsphinx, fixed or http");
        } else if (name == "--engine-url") {
            // The validator's reason is put into the message, so the user learns what is wrong
            // with the URL.
            std::string why;
            if (!isValidEngineUrl(*v, why))
                return fail("--engine-url: " + why);
            o.engineUrl = *v;
        } else if (name == "--engine-model") {
            if (v->empty() || v->size() > 200)
                return fail("--engine-model needs a model name");
            o.engineModel = *v;
        } else if (name == "--engine-key-file") {
            if (v->empty())
                return fail("--engine-key-file needs a path");
            o.engineKeyFile = std::filesystem::path(*v);
        } else if (name == "--engine-timeout") {
            if (!parseInt(*v, 1, 3600, n))
                return fail("--engine-timeout needs a number of seconds from 1 to 3600");
            o.engineTimeout = std::chrono::seconds(n);
        } else if (name == "--engine-concurrency") {
            if (!parseInt(*v, 1, 256, n))
                return fail("--engine-concurrency needs a number from 1 to 256");
            o.engineConcurrency = int(n);
        } else if (name == "--engine-queue") {
            // Unlike --engine-concurrency, this one may be zero: no waiting places is a valid
            // setting, no requests in flight is not.
            if (!parseInt(*v, 0, 10000, n))
                return fail("--engine-queue needs a number from 0 to 10000");
            o.engineQueue = int(n);
        } else if (name == "--trust-proxy") {
            // Stores the normalized spelling and not the text as typed, because trustedProxies
            // holds addresses in inet_ntop form. Each use adds one more proxy.
            const auto address = normalizedAddress(*v);
            if (!address)
                return fail("--trust-proxy needs an IP address");
            o.trustedProxies.push_back(*address);
        } else if (name == "--fixed-text") {
            // Taken without a check, so "--fixed-text=" sets an empty answer.
            o.fixedText = *v;
        } else if (name == "--latency-ms") {
            if (!parseInt(*v, 0, 600000, n))
                return fail("--latency-ms needs a number of milliseconds from 0 to 600000");
            o.latency = std::chrono::milliseconds(n);
        } else if (name == "--latest-version") {
            if (v->empty())
                return fail("--latest-version needs a version");
            o.latestVersion = *v;
        } else if (name == "--port-file") {
            o.portFile = std::filesystem::path(*v);
        } else if (name == "--threads") {
            // Zero is refused because the field uses it for "chosen from the machine"; leaving the
            // option out gives that. The same holds for --decoders and --hash-threads.
            if (!parseInt(*v, 1, 1024, n))
                return fail("--threads needs a number from 1 to 1024");
            o.threads = int(n);
        } else if (name == "--decoders") {
            if (!parseInt(*v, 1, 64, n))
                return fail("--decoders needs a number from 1 to 64");
            o.decoders = int(n);
        } else if (name == "--allow-host") {
            if (v->empty() || v->size() > 253)
                return fail("--allow-host needs a host name");
            // Repeated options add up here instead of replacing each other.
            o.allowedHosts.push_back(*v);
        } else if (name == "--max-audio-seconds") {
            if (!parseInt(*v, 1, 86400, n))
                return fail("--max-audio-seconds needs a number from 1 to 86400");
            o.maxAudioSeconds = double(n);
        } else if (name == "--max-upload-mb") {
            if (!parseInt(*v, 1, 2048, n))
                return fail("--max-upload-mb needs a number from 1 to 2048");
            // Converts MiB to bytes. The largest input, 2048, gives 2147483648, which is beyond a
            // 32-bit int but fits a 32-bit size_t.
            o.maxUploadBytes = size_t(n) * 1024u * 1024u;
        } else if (name == "--training-quota-mb") {
            if (!parseInt(*v, 0, 100LL * 1024 * 1024, n))
                return fail("--training-quota-mb needs a number from 0 to 104857600");
            // The product is formed in 64 bits: the upper limit of 104857600 MiB is 100 TiB, far
            // below what uint64_t holds.
            o.trainingQuotaBytes = uint64_t(n) * 1024u * 1024u;
        } else if (name == "--sign-in-attempts") {
            if (!parseInt(*v, 1, 1000, n))
                return fail("--sign-in-attempts needs a number from 1 to 1000");
            o.signInAttempts = int(n);
        } else if (name == "--sign-in-window") {
            if (!parseInt(*v, 1, 86400, n))
                return fail("--sign-in-window needs a number of seconds from 1 to 86400");
            o.signInWindow = std::chrono::seconds(n);
        } else if (name == "--session-max-age") {
            if (!parseInt(*v, 1, 10LL * 365 * 86400, n))
                return fail("--session-max-age needs a positive number of seconds");
            o.sessionMaxAge = std::chrono::seconds(n);
        } else if (name == "--refresh-grace") {
            // Zero is accepted and leaves a replaced cookie no extra time.
            if (!parseInt(*v, 0, 3600, n))
                return fail("--refresh-grace needs a number of seconds from 0 to 3600");
            o.refreshGrace = std::chrono::seconds(n);
        } else if (name == "--hash-threads") {
            if (!parseInt(*v, 1, 64, n))
                return fail("--hash-threads needs a number from 1 to 64");
            o.hashThreads = int(n);
        } else if (name == "--shutdown-timeout") {
            if (!parseInt(*v, 0, 3600, n))
                return fail("--shutdown-timeout needs a number of seconds from 0 to 3600");
            o.shutdownTimeout = std::chrono::seconds(n);
        } else if (name == "--cleanup-interval") {
            if (!parseInt(*v, 1, 86400, n))
                return fail("--cleanup-interval needs a number of seconds from 1 to 86400");
            o.cleanupInterval = std::chrono::seconds(n);
        } else if (name == "--database") {
            // The URL may hold a password: the message does not repeat it.
            if (!databaseKindOf(*v))
                return fail("--database must be sqlite:PATH or postgresql://…");
            // Stored as given, with any password in it, so messages and logs have to go through
            // maskedDatabaseUrl. The check above looks at the kind of URL and does not open the
            // database.
            o.database = *v;
        } else if (name == "--database-connections") {
            if (!parseInt(*v, 1, 1000, n))
                return fail("--database-connections needs a number from 1 to 1000");
            o.databaseConnections = int(n);
        } else if (name == "--stream-idle-timeout") {
            if (!parseInt(*v, 1, 3600, n))
                return fail("--stream-idle-timeout needs a number of seconds from 1 to 3600");
            o.streamIdleTimeout = std::chrono::seconds(n);
        } else if (name == "--max-streams-per-user") {
            if (!parseInt(*v, 1, 1000, n))
                return fail("--max-streams-per-user needs a number from 1 to 1000");
            o.maxStreamsPerUser = int(n);
        } else {
            // The name was cut at the equals sign, so an inline value is not repeated in the
            // message. A stray word without dashes ends up here too when another argument follows
            // it.
            return fail("unknown option " + name);
        }
    }
    // Judged on the final values: "--engine http --engine fixed" needs no URL, while a URL
    // combined with the fixed engine is an error. The other http engine options are accepted with
    // any engine.
    if (o.engine == EngineKind::Http && o.engineUrl.empty())
        parsed.error = "--engine http needs --engine-url";
    else if (o.engine != EngineKind::Http && !o.engineUrl.empty())
        parsed.error = "--engine-url needs --engine http";
    return parsed;
}

} // namespace talvo::service
