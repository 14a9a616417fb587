/*
 * Checks that media durations come out right from bytes in memory and that unmeasurable input ends
 * in an Error. Audio is synthesised into a temporary directory and read back as a byte array, so
 * the reader sees encoded data and never a path. The refusal cases go through a helper that turns
 * a thrown Error into its text, which makes an empty string mean that no Error came.
 */
#include "talvo_native_tools/media_data_reader.h"

#include "pemra_utils/error.h"
#include "testing/test_support.h"
#include "testing/audio_test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace talvo {
namespace {

// Stands in for the recordings' file type: the reader takes any enumeration with these values.
enum class RecordingFileType { wav, aacLc, flac };

using std::chrono::microseconds;

class MediaDataReaderTest : public ::testing::Test {
protected:
    // The same file name is used on repeated calls, so a later call overwrites the earlier clip;
    // callers keep the returned bytes, not the file.
    QByteArray encoded(int format, double seconds, int rate = 16000)
    {
        const QString path = m_dir.filePath(QStringLiteral("clip"));
        testing::writeAudioFile(path, testing::sineWave(500.0, rate, seconds), rate, 1, format);
        return testing::readWholeFile(path);
    }

    QString failureOf(RecordingFileType type, const QByteArray& bytes)
    {
        try {
            testing::runTask(MediaDataReader::getMediaDurationFromBytes(type, bytes));
        } catch (const Error& error) {
            return error.text();
        }
        return {};
    }

    QTemporaryDir m_dir;
};

TEST_F(MediaDataReaderTest, ReadsTheDurationOfWavAndFlacFromMemory)
{
    EXPECT_EQ(testing::runTask(MediaDataReader::getMediaDurationFromBytes(
                  RecordingFileType::wav, encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.25))),
        microseconds(1250000));
    EXPECT_EQ(testing::runTask(MediaDataReader::getMediaDurationFromBytes(
                  RecordingFileType::flac, encoded(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2.5, 44100))),
        microseconds(2500000));
}

TEST_F(MediaDataReaderTest, RefusesWhatItCannotMeasure)
{
    const QByteArray flac = encoded(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0);
    // A FLAC stream info without a sample count (a stream whose writer never finished).
    QByteArray unknownLength = flac;
    ASSERT_EQ(unknownLength.left(4), QByteArray("fLaC"));
    // The sample count is 36 bits wide: the low half of byte 21, then bytes 22 to 25. The mask
    // 0xF0 keeps the upper half, which belongs to the bits per sample. A count of zero means
    // unknown in FLAC.
    unknownLength[21] = static_cast<char>(unknownLength[21] & 0xF0);
    for (int i = 22; i < 26; ++i)
        unknownLength[i] = 0;

    EXPECT_TRUE(failureOf(RecordingFileType::aacLc, flac).contains(QStringLiteral("Unsupported")));
    EXPECT_FALSE(failureOf(RecordingFileType::flac, QByteArray("not audio at all, just text")).isEmpty());
    EXPECT_FALSE(failureOf(RecordingFileType::flac, {}).isEmpty());
    EXPECT_FALSE(failureOf(RecordingFileType::wav, flac).isEmpty());
    EXPECT_FALSE(failureOf(RecordingFileType::flac, unknownLength).isEmpty());
}

} // namespace
} // namespace talvo
