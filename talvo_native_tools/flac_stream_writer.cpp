/*
 * Passes samples to libFLAC and puts the bytes it hands back into a stdio file, with a copy to an
 * optional tap. The order is open(), any number of write() calls, then finish() or abandon();
 * libFLAC calls FlacCallbacks from inside these. Failures during the encoding meet in m_error: the
 * first text stays, the write and seek callbacks refuse further work, and finish() removes the
 * file and throws.
 */
#include "talvo_native_tools/flac_stream_writer.h"

#include "pemra_utils/error.h"

#include <FLAC/stream_encoder.h>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace talvo {

namespace {
QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

// The C callbacks handed to libFLAC. Their data pointer is the writer that open() passed as the
// last argument, so the writer must outlive its encoder and stay at its address.
struct FlacCallbacks {
    static FLAC__StreamEncoderWriteStatus write(
        const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* data)
    {
        auto* self = static_cast<FlacStreamWriter*>(data);
        // This refusal is what keeps abandon() from writing a tail: it records a failure first,
        // and whatever the encoder still flushes ends here.
        if (self->hasFailed())
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        if (std::fwrite(buffer, 1, bytes, self->m_file) != bytes) {
            self->fail(systemErrorText(errno));
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        // The tap takes bytes in order and cannot go back, so the header bytes rewritten after a
        // seek go to the file alone.
        if (self->m_tap && !self->m_rewinding)
            self->m_tap->push(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(bytes));
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
    {
        auto* self = static_cast<FlacStreamWriter*>(data);
        if (self->hasFailed())
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        self->m_rewinding = true;
        if (fseeko(self->m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            self->fail(systemErrorText(errno));
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        // The encoder seeks only at the end, to rewrite the header: every frame is written by now
        // (the seek flushed them to the file).
        if (self->m_tap)
            self->m_tap->finish();
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    // libFLAC asks for the position while it writes the header, to know where to seek when it
    // rewrites the stream info.
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
    {
        auto* self = static_cast<FlacStreamWriter*>(data);
        const off_t position = ftello(self->m_file);
        if (position < 0) {
            self->fail(systemErrorText(errno));
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        }
        *offset = static_cast<std::uint64_t>(position);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

FlacStreamWriter::~FlacStreamWriter()
{
    // A writer destroyed with its file still open drops the recording; only finish() keeps one.
    if (m_encoder)
        abandon();
}

void FlacStreamWriter::open(const QString& path, int sampleRate, std::shared_ptr<StreamByteSink> tap)
{
    // Checked before any member changes, so a refused second open() leaves the running recording
    // as it was.
    if (m_encoder)
        throw Error(QStringLiteral("A recording file is already open"));
    m_tap = std::move(tap);
    m_rewinding = false;
    m_path = path;
    m_error.clear();
    m_samples = 0;

    m_file = std::fopen(QFile::encodeName(path).constData(), "w+b");
    if (!m_file) {
        const QString reason = systemErrorText(errno);
        // The failure is recorded before endTap(), which picks between failing and finishing the
        // tap by m_error.
        fail(reason);
        endTap();
        throw Error(QStringLiteral("Cannot create recording file %1: %2").arg(path, reason));
    }

    m_encoder = FLAC__stream_encoder_new();
    if (!m_encoder) {
        closeFile();
        removeBrokenFile();
        fail(QStringLiteral("no encoder"));
        endTap();
        throw Error(QStringLiteral("Cannot create the FLAC encoder"));
    }
    FLAC__stream_encoder_set_channels(m_encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample(m_encoder, 16);
    FLAC__stream_encoder_set_sample_rate(m_encoder, static_cast<unsigned>(sampleRate));
    FLAC__stream_encoder_set_compression_level(m_encoder, 5);

    const auto status = FLAC__stream_encoder_init_stream(
        m_encoder, &FlacCallbacks::write, &FlacCallbacks::seek, &FlacCallbacks::tell, nullptr, this);
    // Starting the encoder already writes the header through the callbacks, so a full disk can
    // show here. m_error then holds the system's reason, which says more than the init status.
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK || hasFailed()) {
        const QString reason = hasFailed() ? m_error : QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]);
        FLAC__stream_encoder_delete(m_encoder);
        m_encoder = nullptr;
        closeFile();
        removeBrokenFile();
        fail(reason);
        endTap();
        throw Error(QStringLiteral("Cannot start the FLAC file %1: %2").arg(path, reason));
    }
}

void FlacStreamWriter::write(std::span<const std::int16_t> samples)
{
    if (!m_encoder || hasFailed() || samples.empty())
        return;
    // libFLAC takes 32-bit integers whatever the sample width. The member buffer keeps its
    // capacity between calls, so blocks of similar size need no new allocation.
    m_buffer.assign(samples.begin(), samples.end());
    if (!FLAC__stream_encoder_process_interleaved(m_encoder, m_buffer.data(), static_cast<unsigned>(m_buffer.size()))) {
        // When a callback failed, its system error text is already recorded; the encoder state
        // serves only for failures inside libFLAC.
        if (!hasFailed()) {
            const auto state = FLAC__stream_encoder_get_state(m_encoder);
            fail(QString::fromLatin1(FLAC__StreamEncoderStateString[state]));
        }
        return;
    }
    // Counts only the blocks the encoder accepted; with one channel, samples and frames are the
    // same number.
    m_samples += samples.size();
}

void FlacStreamWriter::finish()
{
    if (!m_encoder)
        throw Error(QStringLiteral("No recording file is open"));
    // finish() flushes the last frame and seeks back to rewrite the stream info.
    const bool finished = FLAC__stream_encoder_finish(m_encoder) != 0;
    if (!finished && !hasFailed())
        fail(QString::fromLatin1(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(m_encoder)]));
    FLAC__stream_encoder_delete(m_encoder);
    m_encoder = nullptr;
    if (m_file && !hasFailed() && std::fflush(m_file) != 0)
        fail(systemErrorText(errno));
    // Closing comes before endTap() and the final check, because a failing fclose() also counts as
    // a write failure.
    closeFile();
    endTap();
    if (hasFailed()) {
        removeBrokenFile();
        throw Error(QStringLiteral("Writing the recording file %1 failed: %2").arg(m_path, m_error));
    }
}

void FlacStreamWriter::abandon()
{
    if (m_encoder) {
        // Stop the encoder from writing its tail into a file we are about to remove.
        fail(QStringLiteral("abandoned"));
        FLAC__stream_encoder_finish(m_encoder);
        FLAC__stream_encoder_delete(m_encoder);
        m_encoder = nullptr;
    }
    closeFile();
    removeBrokenFile();
    endTap();
}

// Ends the tap with the file's outcome and lets go of it, so a second call does nothing.
void FlacStreamWriter::endTap()
{
    if (!m_tap)
        return;
    if (hasFailed())
        m_tap->fail(QStringLiteral("The recording file could not be written: ") + m_error);
    else
        m_tap->finish();
    m_tap.reset();
}

// Keeps the first text, since later errors are mostly consequences of it. An empty text would not
// count as a failure, because hasFailed() tests for emptiness.
void FlacStreamWriter::fail(const QString& text)
{
    if (m_error.isEmpty())
        m_error = text;
}

void FlacStreamWriter::closeFile()
{
    if (!m_file)
        return;
    // fclose() writes out what stdio still buffers, so a full disk may show only here. The pointer
    // is cleared even on failure, as the stream may not be used again.
    if (std::fclose(m_file) != 0 && !hasFailed())
        fail(systemErrorText(errno));
    m_file = nullptr;
}

void FlacStreamWriter::removeBrokenFile()
{
    // Only regular files: the path may name a device node such as /dev/full.
    std::error_code ec;
    // The error_code overloads keep file system errors from throwing, which matters because the
    // destructor gets here through abandon().
    const std::filesystem::path file(QFile::encodeName(m_path).toStdString());
    if (std::filesystem::is_regular_file(file, ec))
        std::filesystem::remove(file, ec);
}

} // namespace talvo
