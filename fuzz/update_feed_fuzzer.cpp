// The update feed (appcast XML) as the update host serves it, the versions it announces and its notes.
// Reading a feed is bounded in time and size: a slow input or an oversized result is a finding.
#include "talvo_app/updates/appcast.h"
#include "fuzz/cpu_time.h"

#include <cstdio>
#include <cstdlib>

using namespace talvo;

namespace {

// The checker never hands the parser more than its download cap.
constexpr size_t kMaximumFeedBytes = 2 * 1024 * 1024;
// Far above what any input needs, even under the sanitizers; the parser's own limit is the time it may
// take in the app.
constexpr qint64 kSlowMs = 1000;

[[noreturn]] void finding(const char* what, qint64 value)
{
    std::fprintf(stderr, "update_feed_fuzzer: %s (%lld)\n", what, static_cast<long long>(value));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaximumFeedBytes)
        return 0;
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    const AppcastOptions options;
    const auto start = fuzz::threadCpuTime();
    try {
        QStringList skipped;
        if (const auto release = parseAppcast(xml, options, &skipped)) {
            if (release->notes.size() > options.limits.maxNotesCharacters + 1)
                finding("notes longer than the limit", release->notes.size());
            try {
                (void)compareVersions(release->version, QStringLiteral("0.1.0"));
                (void)compareVersions(QStringLiteral("1.10.2-beta1"), release->version);
            } catch (const UpdateFeedError&) {
                finding("a release whose version does not compare", 0);
            }
        }
    } catch (const UpdateFeedError&) {
    }
    // The same bytes as the HTML of release notes.
    constexpr qsizetype kNotes = 4096;
    if (notesToPlainText(QString::fromUtf8(xml), kNotes).size() > kNotes + 1)
        finding("plain text longer than asked for", kNotes);
    const auto spent = (fuzz::threadCpuTime() - start).count();
    if (spent > kSlowMs)
        finding("slow input, processor milliseconds", spent);
    return 0;
}
