#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace talvo::service {

// Decodes a FLAC file while it arrives, into 16 kHz mono as decodeToSpeechFormat does. A frame is
// decoded once all of it is at hand; the header may announce no length (the file is still being
// written). Throws AudioDecodeError: not FLAC, damaged, or longer than `maxSeconds`.
class FlacStreamDecoder {
public:
    explicit FlacStreamDecoder(double maxSeconds);
    ~FlacStreamDecoder();
    FlacStreamDecoder(const FlacStreamDecoder&) = delete;
    FlacStreamDecoder& operator=(const FlacStreamDecoder&) = delete;

    // The next bytes of the file; appends the samples they complete to `out`.
    void feed(std::string_view bytes, std::vector<int16_t>& out);
    // The file ended: appends the rest to `out`.
    void finish(std::vector<int16_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace talvo::service
