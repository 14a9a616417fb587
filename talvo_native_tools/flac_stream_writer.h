#pragma once

#include "pemra_utils/stream_byte_sink.h"

#include <FLAC/stream_encoder.h>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace talvo {

// Encodes 16-bit mono samples to a FLAC file as they arrive, so memory stays flat however long the
// recording. finish() rewrites the stream info (exact sample count, MD5) and reports any write
// failure; a file that could not be written completely is never left behind as if it were good.
class FlacStreamWriter {
public:
    FlacStreamWriter() = default;
    FlacStreamWriter(const FlacStreamWriter&) = delete;
    FlacStreamWriter& operator=(const FlacStreamWriter&) = delete;
    ~FlacStreamWriter();

    // Creates the file and writes the header. Throws talvo::Error. `tap`, when given, receives the
    // same bytes as the file up to the last frame (not the final rewrite of the stream info) and is
    // finished, or failed, with the file.
    void open(const QString& path, int sampleRate, std::shared_ptr<StreamByteSink> tap = nullptr);
    // Encodes samples. After a failure further samples are dropped and finish() throws.
    void write(std::span<const std::int16_t> samples);
    // Completes the file. Throws talvo::Error when anything could not be written.
    void finish();
    // Closes without completing and removes the partial file (failed start, disposal).
    void abandon();

    bool isOpen() const { return m_encoder != nullptr; }
    bool hasFailed() const { return !m_error.isEmpty(); }
    std::uint64_t samplesWritten() const { return m_samples; }
    const QString& path() const { return m_path; }

private:
    friend struct FlacCallbacks;

    void fail(const QString& text);
    void closeFile();
    void removeBrokenFile();
    void endTap();

    FLAC__StreamEncoder* m_encoder = nullptr;
    std::FILE* m_file = nullptr;
    QString m_path;
    QString m_error;
    std::uint64_t m_samples = 0;
    std::vector<std::int32_t> m_buffer;
    std::shared_ptr<StreamByteSink> m_tap;
    bool m_rewinding = false;
};

} // namespace talvo
