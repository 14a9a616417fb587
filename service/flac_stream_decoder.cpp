/*
 * Turns FLAC bytes that arrive in pieces into 16-bit speech samples, by letting libFLAC pull from
 * a buffer that the caller fills. feed appends to the buffer and decodes what is complete; the
 * read callback hands the bytes to libFLAC, and the write callback scales each frame and passes it
 * through a SpeechConverter into the caller's vector. The read callback cannot wait for more data,
 * so a decoding step starts once enough bytes are buffered. Errors found in callbacks are stored
 * and thrown by process after the C library has returned. finish comes once, after the last feed.
 */
#include "service/flac_stream_decoder.h"

#include "service/audio_decoder.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace talvo::service {

namespace {

using Kind = AudioDecodeError::Kind;

constexpr size_t kStreamInfoLength = 34;

// The caller must make sure that three bytes are there. The casts keep a byte of 0x80 or more from
// being sign-extended; the bytes 00 00 22 (hex) give 34.
uint32_t bigEndian24(const std::string& b, size_t at)
{
    return uint32_t(static_cast<unsigned char>(b[at])) << 16 | uint32_t(static_cast<unsigned char>(b[at + 1])) << 8
        | uint32_t(static_cast<unsigned char>(b[at + 2]));
}

} // namespace

struct FlacStreamDecoder::Impl {
    // The null callbacks are those for seeking, position, length and end of file, which arriving
    // data cannot offer. libFLAC keeps the this pointer for its callbacks, so an Impl must stay at
    // its address.
    explicit Impl(double maxSeconds)
        : maxSeconds(maxSeconds)
        , decoder(FLAC__stream_decoder_new())
    {
        if (!decoder
            || FLAC__stream_decoder_init_stream(decoder, &Impl::read, nullptr, nullptr, nullptr, nullptr, &Impl::write,
                   &Impl::metadata, &Impl::error, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            throw std::runtime_error("the FLAC decoder cannot be set up");
    }
    ~Impl() { FLAC__stream_decoder_delete(decoder); }

    size_t available() const { return input.size() - readAt; }

    // Walks the metadata blocks; true once all of them are at hand.
    bool metadataComplete()
    {
        if (input.size() >= 4 && input.compare(0, 4, "fLaC") != 0)
            throw AudioDecodeError(Kind::Unsupported, "only FLAC recordings can be streamed");
        // A block starts with four bytes: one bit for the last block, seven for the type and 24
        // for the length. metadataEnd moves past a block once all of it is there, so a later call
        // resumes at the first incomplete one. A STREAMINFO of 34 bytes moves it from 4 to 42.
        while (input.size() >= metadataEnd + 4) {
            const bool last = (static_cast<unsigned char>(input[metadataEnd]) & 0x80) != 0;
            const int type = static_cast<unsigned char>(input[metadataEnd]) & 0x7f;
            const uint32_t length = bigEndian24(input, metadataEnd + 1);
            // STREAMINFO has to come first: the converter, the length limit and the frame bound
            // are derived from it.
            if (metadataEnd == 4 && (type != 0 || length != kStreamInfoLength))
                throw AudioDecodeError(Kind::Damaged, "the audio file is damaged: it does not start with STREAMINFO");
            if (input.size() < metadataEnd + 4 + length)
                return false;
            metadataEnd += 4 + length;
            if (last)
                return true;
        }
        return false;
    }

    // Runs one libFLAC step with `out` as the target of the write callback. The stored failure is
    // looked at first, because a callback that aborts also makes the step fail and its own message
    // says more than the decoder's state.
    void process(FLAC__bool (*step)(FLAC__StreamDecoder*), std::vector<int16_t>& out)
    {
        output = &out;
        const bool ok = step(decoder) != 0;
        output = nullptr;
        if (failure)
            throw *failure;
        if (!ok || starved)
            throw AudioDecodeError(Kind::Damaged,
                std::string("the audio file is damaged: ") + FLAC__stream_decoder_get_resolved_state_string(decoder));
        // Keep only what the decoder has not taken yet.
        if (readAt > 64 * 1024) {
            // Erasing moves the remaining bytes to the front, so it waits until more than 64 KiB
            // have been taken. metadataEnd is an offset into the same buffer and moves back with
            // it, down to 0 at the lowest.
            input.erase(0, readAt);
            metadataEnd -= std::min(metadataEnd, readAt);
            readAt = 0;
        }
    }

    void decodeAvailable(std::vector<int16_t>& out)
    {
        if (!metadataRead) {
            // libFLAC may not start on a header that is still arriving: the read callback would
            // run dry, and process reports that as damage.
            if (!metadataComplete())
                return;
            process(FLAC__stream_decoder_process_until_end_of_metadata, out);
            metadataRead = true;
            if (!converter)
                throw AudioDecodeError(Kind::Damaged, "the audio file is damaged: it has no STREAMINFO");
        }
        // A frame is only started once a whole one of the largest possible size is at hand, so the
        // decoder never waits for bytes that are still on their way.
        while (
            available() >= frameBound && FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
            process(FLAC__stream_decoder_process_single, out);
    }

    static FLAC__StreamDecoderReadStatus read(
        const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& d = *static_cast<Impl*>(data);
        const size_t n = std::min(*bytes, d.available());
        *bytes = n;
        // Out of bytes. After finish this is the regular end of the file; before it, a step was
        // started too early, and `starved` tells process so.
        if (n == 0) {
            if (d.ended)
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            d.starved = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        std::memcpy(buffer, d.input.data() + d.readAt, n);
        d.readAt += n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        auto& d = *static_cast<Impl*>(data);
        // A second STREAMINFO is ignored, so the format cannot change once the converter exists.
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || d.converter)
            return;
        const auto& info = block->data.stream_info;
        try {
            checkSourceFormat(int(info.sample_rate), int(info.channels));
            // Counted per channel, with a fraction rounded up: 60 s at 44,100 Hz allow 2,646,000
            // frames.
            d.maxFrames = uint64_t(std::ceil(d.maxSeconds * double(info.sample_rate)));
            // No length (0) is what a file still being written announces.
            if (info.total_samples > d.maxFrames)
                throw audioTooLong(d.maxSeconds);
        } catch (const AudioDecodeError& e) {
            // Stored instead of thrown on, since an exception must not pass through the C
            // library's frames.
            d.failure = e;
            return;
        }
        d.channels = info.channels;
        // A verbatim frame of the largest block, with room for headers, padding and the CRC.
        d.frameBound
            = 64 + size_t(info.channels) * ((size_t(info.max_blocksize) * (info.bits_per_sample + 1) + 7) / 8 + 8);
        d.converter = std::make_unique<SpeechConverter>(int(info.sample_rate), int(info.channels));
    }

    static FLAC__StreamDecoderWriteStatus write(
        const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* data)
    {
        auto& d = *static_cast<Impl*>(data);
        const auto& h = frame->header;
        // The limits on the sample size also keep the shift below between 3 and 31 bits.
        if (!d.converter || d.failure || h.channels != d.channels || h.bits_per_sample < 4 || h.bits_per_sample > 32) {
            if (!d.failure)
                d.failure
                    = AudioDecodeError(Kind::Damaged, "the audio file is damaged: a frame does not match its header");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Counts what was really decoded, which holds the limit for files whose header announces
        // no length or too short a one.
        d.frames += h.blocksize;
        if (d.frames > d.maxFrames) {
            d.failure = audioTooLong(d.maxSeconds);
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Maps full scale to -1 up to just under 1: with 16 bits the factor is 1/32768, so 16384
        // becomes 0.5.
        const float scale = 1.0f / float(uint64_t(1) << (h.bits_per_sample - 1));
        d.block.resize(size_t(h.blocksize) * h.channels);
        // libFLAC delivers one array per channel and the converter takes them interleaved: in
        // stereo, sample 3 of channel 1 goes to index 7.
        for (uint32_t i = 0; i < h.blocksize; ++i)
            for (uint32_t c = 0; c < h.channels; ++c)
                d.block[size_t(i) * h.channels + c] = float(buffer[c][i]) * scale;
        d.converter->convert(d.block.data(), h.blocksize, *d.output);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& d = *static_cast<Impl*>(data);
        // The first error is kept, as later ones tend to follow from it. It is not cleared again,
        // so a stream that failed stays failed.
        if (!d.failure)
            d.failure = AudioDecodeError(Kind::Damaged,
                std::string("the audio file is damaged: ") + FLAC__StreamDecoderErrorStatusString[status]);
    }

    double maxSeconds;
    FLAC__StreamDecoder* decoder;
    std::string input;
    size_t readAt = 0;
    // Offset of the first metadata block not yet seen in full; the blocks begin after the four
    // bytes "fLaC".
    size_t metadataEnd = 4;
    bool metadataRead = false;
    bool ended = false;
    bool starved = false;
    std::optional<AudioDecodeError> failure;
    std::unique_ptr<SpeechConverter> converter;
    uint32_t channels = 0;
    // Upper limit for the bytes of one frame. For 16-bit mono and blocks of 4,096 samples it is 64
    // + (4096 * 17 + 7) / 8 + 8 = 8,776. The additional bit per sample is for the side channel of
    // a stereo frame, which needs one more.
    size_t frameBound = 0;
    uint64_t maxFrames = 0;
    uint64_t frames = 0;
    std::vector<float> block;
    // Set just while process runs; the write callback depends on it.
    std::vector<int16_t>* output = nullptr;
};

FlacStreamDecoder::FlacStreamDecoder(double maxSeconds)
    : m_impl(std::make_unique<Impl>(maxSeconds))
{
}

FlacStreamDecoder::~FlacStreamDecoder() = default;

void FlacStreamDecoder::feed(std::string_view bytes, std::vector<int16_t>& out)
{
    m_impl->input.append(bytes);
    m_impl->decodeAvailable(out);
}

void FlacStreamDecoder::finish(std::vector<int16_t>& out)
{
    Impl& d = *m_impl;
    // Must be set before the decoding below, so that the read callback reports the end of the file
    // instead of a lack of data.
    d.ended = true;
    if (d.input.empty())
        throw AudioDecodeError(Kind::Damaged, "the audio file is empty");
    if (!d.metadataRead && !d.metadataComplete())
        throw AudioDecodeError(Kind::Damaged, "the audio file is damaged: it ends within its header");
    d.decodeAvailable(out);
    // Decodes the last frames, which feed held back because fewer bytes than frameBound were left.
    d.process(FLAC__stream_decoder_process_until_end_of_stream, out);
    d.converter->finish(out);
}

} // namespace talvo::service
