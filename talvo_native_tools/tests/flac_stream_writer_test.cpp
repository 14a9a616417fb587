/*
 * Writes FLAC files through FlacStreamWriter and decodes them again to check that samples, format
 * and length survive. The writer's order is open, any number of writes, then finish or abandon.
 * The failure tests cover a full disk, a missing folder and an abandoned file. The last three
 * tests attach a StreamByteSink and check that it mirrors the file's bytes, and that its failure
 * leaves the file whole while a failed file also fails the sink.
 */
#include "talvo_native_tools/flac_stream_writer.h"

#include "pemra_utils/error.h"
#include "testing/audio_test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace talvo {
namespace {

TEST(FlacStreamWriterTest, StreamedChunksDecodeLosslesslyWithTheExactSampleCount)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.flac"));
    const auto samples = testing::sineWave(440.0, 16000, 1.37, 0.8);

    FlacStreamWriter writer;
    writer.open(path, 16000);
    // Uneven chunks, as the capture delivers them.
    std::size_t offset = 0;
    // These pieces add up to 9423 samples, and the write after the loop takes the rest. The min
    // keeps a piece within the input.
    for (std::size_t chunk : { 1u, 319u, 4096u, 5000u, 7u }) {
        const std::size_t n = std::min(chunk, samples.size() - offset);
        writer.write(std::span(samples).subspan(offset, n));
        offset += n;
    }
    writer.write(std::span(samples).subspan(offset));
    writer.finish();

    const auto decoded = testing::decodeAudioFile(path);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    // libsndfile packs container and sample encoding into one number, so each is masked out
    // separately.
    EXPECT_EQ(decoded.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(decoded.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.frames, static_cast<std::int64_t>(samples.size()));
    EXPECT_EQ(decoded.samples, samples);
    EXPECT_EQ(writer.samplesWritten(), samples.size());
}

TEST(FlacStreamWriterTest, AnEmptyRecordingIsStillAValidFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.flac"));
    FlacStreamWriter writer;
    writer.open(path, 16000);
    // No sample has been written, yet the file must still carry a readable header with the sample
    // rate.
    writer.finish();
    const auto decoded = testing::decodeAudioFile(path);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.frames, 0);
    EXPECT_EQ(decoded.sampleRate, 16000);
}

TEST(FlacStreamWriterTest, AFullDiskIsAnErrorFromFinishNotASuccess)
{
    // /dev/full accepts the open and fails every write with ENOSPC.
    FlacStreamWriter writer;
    writer.open(QStringLiteral("/dev/full"), 16000);
    // A write error need not show here; the test requires that it is reported by finish() at the
    // latest.
    writer.write(testing::sineWave(300.0, 16000, 3.0));
    try {
        writer.finish();
        // FAIL records the failure and returns from the test, so the catch below does not take it
        // for the expected error.
        FAIL() << "finish reported success on a full disk";
    } catch (const Error& error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("No space left on device"))) << error.text().toStdString();
    }
    // The failed path must not be deleted, as it is a device node here and not a partial
    // recording.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
}

TEST(FlacStreamWriterTest, AnUnwritableFolderFailsTheOpen)
{
    FlacStreamWriter writer;
    EXPECT_THROW(writer.open(QStringLiteral("/nonexistent-folder/take.flac"), 16000), Error);
    // A failed open must leave the writer closed.
    EXPECT_FALSE(writer.isOpen());
}

TEST(FlacStreamWriterTest, AbandonRemovesThePartialFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("partial.flac"));
    FlacStreamWriter writer;
    writer.open(path, 16000);
    writer.write(testing::sineWave(300.0, 16000, 0.5));
    writer.abandon();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(FlacStreamWriterTest, TheTapGetsTheFileBytesUpToTheFinalHeaderRewrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tapped.flac"));
    auto tap = std::make_shared<StreamByteSink>();
    FlacStreamWriter writer;
    // The test keeps its own reference to the sink, so it can inspect it after the writer has
    // finished.
    writer.open(path, 16000, tap);
    writer.write(testing::sineWave(440.0, 16000, 2.3, 0.5));
    EXPECT_EQ(tap->state(), StreamByteSink::State::open);
    writer.finish();
    EXPECT_EQ(tap->state(), StreamByteSink::State::finished);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const QByteArray tapped = tap->take();
    // Marker, block header and stream info: only the info's sample count and MD5 differ.
    constexpr qsizetype header = 4 + 4 + 34;
    // The final rewrite replaces header bytes in place, so the file does not grow beyond what the
    // tap received.
    ASSERT_EQ(tapped.size(), written.size());
    EXPECT_TRUE(tapped.startsWith("fLaC"));
    EXPECT_EQ(tapped.mid(header), written.mid(header));
    // The first 42 bytes must differ: the tap keeps the header as first sent, while the file has
    // the final count and checksum.
    EXPECT_NE(tapped.left(header), written.left(header));
}

TEST(FlacStreamWriterTest, ATapThatFallsBehindGivesUpWhileTheFileStaysWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("behind.flac"));
    // Nothing takes bytes from this sink while the file is written, so the encoded second of audio
    // overruns its 2048 bytes.
    auto tap = std::make_shared<StreamByteSink>(2048);
    const auto samples = testing::sineWave(440.0, 16000, 1.0, 0.5);
    FlacStreamWriter writer;
    writer.open(path, 16000, tap);
    writer.write(samples);
    writer.finish();
    EXPECT_EQ(tap->state(), StreamByteSink::State::failed);
    // A failed sink hands out nothing, so a reader cannot mistake the first part of a stream for a
    // whole one.
    EXPECT_TRUE(tap->take().isEmpty());
    EXPECT_EQ(testing::decodeAudioFile(path).samples, samples);
}

TEST(FlacStreamWriterTest, AFailedOrAbandonedFileFailsItsTap)
{
    // The first round fails in finish() on the full device, the second abandons a healthy file;
    // the sink must end as failed in both.
    for (const bool abandon : { false, true }) {
        QTemporaryDir dir;
        auto tap = std::make_shared<StreamByteSink>();
        FlacStreamWriter writer;
        writer.open(abandon ? dir.filePath(QStringLiteral("a.flac")) : QStringLiteral("/dev/full"), 16000, tap);
        writer.write(testing::sineWave(300.0, 16000, 3.0));
        if (abandon)
            writer.abandon();
        else
            EXPECT_THROW(writer.finish(), Error);
        EXPECT_EQ(tap->state(), StreamByteSink::State::failed) << abandon;
        // A reader of the sink also needs a reason, not just the failed state.
        EXPECT_FALSE(tap->failure().isEmpty());
    }
}

} // namespace
} // namespace talvo
