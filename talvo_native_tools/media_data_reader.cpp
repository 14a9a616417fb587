/*
 * Works out how long a WAV or FLAC recording lasts from its bytes in memory. The MIME type sets
 * the container to expect, libsndfile opens the bytes through a table of callbacks, and the frame
 * count and sample rate it finds give the length. Unusable input ends in a thrown Error, which the
 * coroutine passes on to whoever awaits it.
 */
#include "talvo_native_tools/media_data_reader.h"

#include "pemra_utils/error.h"

#include <sndfile.h>

#include <cstring>
#include <limits>

namespace talvo {

namespace {
// libsndfile virtual IO over a read-only buffer.
struct MemoryReader {
    // Borrowed, not copied: the array has to outlive every callback made through this reader.
    const QByteArray* bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return static_cast<MemoryReader*>(self)->bytes->size(); }
    static sf_count_t seek(sf_count_t offset, int whence, void* data)
    {
        auto* self = static_cast<MemoryReader*>(data);
        sf_count_t base = 0;
        if (whence == SEEK_CUR)
            base = self->position;
        else if (whence == SEEK_END)
            base = self->bytes->size();
        const sf_count_t target = base + offset;
        // The end itself is a valid position: with 100 bytes, SEEK_END with offset 0 gives 100,
        // while offset 1 is refused. A refused seek leaves the position unchanged.
        if (target < 0 || target > self->bytes->size())
            return -1;
        self->position = target;
        return self->position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* data)
    {
        auto* self = static_cast<MemoryReader*>(data);
        const sf_count_t available = self->bytes->size() - self->position;
        // Clamped to what is left: at position 90 of 100, a request for 40 copies 10 bytes and the
        // next one copies 0, which signals the end.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, available));
        std::memcpy(ptr, self->bytes->constData() + self->position, static_cast<std::size_t>(n));
        self->position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<MemoryReader*>(self)->position; }
};
} // namespace

std::chrono::microseconds MediaDataReader::durationOf(const QString& mimeType, const QByteArray& bytes)
{
    int expectedFormat = 0;
    if (mimeType == QLatin1String("audio/wav"))
        expectedFormat = SF_FORMAT_WAV;
    else if (mimeType == QLatin1String("audio/flac"))
        expectedFormat = SF_FORMAT_FLAC;
    else
        throw Error(QStringLiteral("Unsupported audio type for reading the duration: %1").arg(mimeType));

    if (bytes.isEmpty())
        throw Error(QStringLiteral("Cannot read the duration: the audio data is empty"));

    MemoryReader reader { &bytes };
    SF_VIRTUAL_IO io { &MemoryReader::length, &MemoryReader::seek, &MemoryReader::read, &MemoryReader::write,
        &MemoryReader::tell };
    // Zeroed because libsndfile expects format to be 0 when opening for reading; it then fills in
    // what it detected.
    SF_INFO info {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
    if (!file)
        throw Error(QStringLiteral("Cannot read the duration of the %1 data: %2")
                        .arg(mimeType, QString::fromUtf8(sf_strerror(nullptr))));
    sf_close(file);

    // libsndfile recognises the container by content, so FLAC bytes labelled audio/wav open
    // normally and are only rejected here. The mask drops the sample encoding before the
    // comparison.
    if ((info.format & SF_FORMAT_TYPEMASK) != expectedFormat)
        throw Error(QStringLiteral("Cannot read the duration: the data is not %1").arg(mimeType));
    // FLAC without a sample count in its stream info reports an unknown (maximal) length.
    if (info.samplerate <= 0 || info.frames < 0 || info.frames == std::numeric_limits<sf_count_t>::max())
        throw Error(QStringLiteral("The duration of the %1 data cannot be determined").arg(mimeType));

    // Multiplying first keeps fractions of a second: 72000 frames at 48000 Hz give 1500000
    // microseconds, not a truncated 1 second.
    return std::chrono::microseconds(info.frames * 1000000 / info.samplerate);
}

QCoro::Task<std::chrono::microseconds> MediaDataReader::getMediaDurationFromBytes(QString mimeType, QByteArray bytes)
{
    // Only the header is parsed, so this is quick enough to do in place.
    co_return durationOf(mimeType, bytes);
}

} // namespace talvo
