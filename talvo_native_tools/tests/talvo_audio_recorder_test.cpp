/*
 * Records from a virtual PulseAudio microphone through the real recorder, then decodes the
 * resulting file and compares it with what was played and when. The fixture finds the microphone,
 * synthesises a spoken sentence and keeps one clock process running for the whole suite. A test
 * starts a recorder on a file, lets audio pass or disturbs the device, and takes the result from
 * stop or dispose. Progress is mostly followed through the captured frame count, at 16000 frames
 * per second, rather than by fixed sleeps.
 */
#include "talvo_native_tools/talvo_audio_recorder.h"

#include "pemra_utils/error.h"
#include "talvo_native_tools/media_data_reader.h"
#include "testing/test_support.h"
#include "testing/audio_test_files.h"
#include "testing/fakes/virtual_microphone.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>

namespace talvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The condition is never true, so the wait runs for its full duration.
void spin(std::chrono::milliseconds duration)
{
    testing::waitUntil([] { return false; }, duration);
}

double millisecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

class TalvoAudioRecorderTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use m_mic and
    // m_speech without checking them.
    void SetUp() override
    {
        m_mic = testing::VirtualMicrophone::find();
        ASSERT_TRUE(m_mic) << "needs PulseAudio with the virtual microphone as default source (scripts/test-env)";
        m_speech = testing::makeSpeechFile(m_dir.path(), QStringLiteral("Talvo writes every spoken word into a file."));
        ASSERT_FALSE(m_speech.isEmpty()) << "espeak-ng or sox failed";
        // Only the first test starts the clock and pays for the settling time; the static member
        // keeps it running for the later ones.
        if (!s_clock) {
            s_clock = m_mic->keepClocked();
            // The sink finishes the 2 s block it is rendering before it follows the new latency.
            spin(2500ms);
        }
    }

    static void TearDownTestSuite() { s_clock.reset(); }

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Returns once the speech has finished playing. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    void playSpeech()
    {
        auto player = m_mic->play(m_speech);
        ASSERT_TRUE(testing::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 20s));
        ASSERT_EQ(player->exitCode(), 0) << player->readAllStandardError().toStdString();
    }

    // Built from the source's name and description, so that it compares equal to the entry the
    // recorder lists for this microphone.
    AudioInputDevice micDevice() const { return { m_mic->sourceName, m_mic->description }; }

    QTemporaryDir m_dir;
    std::optional<testing::VirtualMicrophone> m_mic;
    QString m_speech;
    static inline testing::ClockProcess s_clock;
};

// The arrival time is on the same steady clock as the marks around the speech, so levels can be
// assigned to speech or silence.
struct Reading {
    Clock::time_point at;
    double db;
};

// The timeline is 700 ms of silence, the speech, then 1200 ms of silence; the checks below rely on
// both margins.
TEST_F(TalvoAudioRecorderTest, RecordsSpeechToSixteenKilohertzMonoFlacWithRisingAndFallingLevels)
{
    struct Case {
        const char* name;
        TalvoAudioRecorder::Options options;
    };
    for (const Case& c : { Case { "device delivers 16 kHz mono", {} },
             Case { "device format converted here", { .alwaysCaptureDeviceFormat = true } } }) {
        SCOPED_TRACE(c.name);
        TalvoAudioRecorder recorder(c.options);
        std::vector<Reading> readings;
        // Declared after readings, so it is destroyed before the vector its callback fills.
        auto levels = recorder.streamAmplitude(75ms, [&](double db) { readings.push_back({ Clock::now(), db }); });

        const QString file = path("speech.flac");
        testing::runTask(recorder.start(file, AudioEncoder::flac, std::nullopt));
        const auto started = Clock::now();
        spin(700ms);
        const auto speechFrom = Clock::now();
        playSpeech();
        const auto speechTo = Clock::now();
        spin(1200ms);
        const auto stopping = Clock::now();
        const auto stopped = testing::runTask(recorder.stop());
        ASSERT_EQ(stopped, file);

        const auto decoded = testing::decodeAudioFile(file);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
        EXPECT_EQ(decoded.sampleRate, 16000);
        EXPECT_EQ(decoded.channels, 1);
        // For example, 48000 frames are 3000 ms, for which about 40 level readings are expected
        // below.
        const double fileMs = decoded.frames * 1000.0 / 16000.0;
        EXPECT_NEAR(fileMs, millisecondsBetween(started, stopping), 100.0);

        // The speech is in the file, loud; the leading silence is silent.
        EXPECT_GT(testing::peakOf(decoded.samples, 0, decoded.samples.size()), 0.1);
        // 16000 * 4 / 10 is 6400 samples, the first 400 ms. That ends 300 ms before the speech is
        // started.
        EXPECT_LT(testing::peakOf(decoded.samples, 0, 16000 * 4 / 10), 0.001);

        const auto duration = testing::runTask(
            MediaDataReader::getMediaDurationFromBytes(QStringLiteral("audio/flac"), testing::readWholeFile(file)));
        // One frame lasts 62.5 µs, so 40000 frames must give exactly 2500000 µs.
        EXPECT_EQ(duration.count(), decoded.frames * 1000000 / 16000);

        // Levels: one per 75 ms of audio; loud while the speech plays, at the floor in the silences.
        EXPECT_NEAR(static_cast<double>(readings.size()), fileMs / 75.0, 2.0);
        // Starts far below the limit, so the check fails if no reading falls into the speech
        // window. That window runs 500 ms past the end of playback to take in levels that arrive
        // late.
        double loudest = -1000;
        for (const auto& r : readings)
            if (r.at > speechFrom && r.at < speechTo + 500ms)
                loudest = std::max(loudest, r.db);
        EXPECT_GT(loudest, -30.0);
        // Eight readings keep the first four and the last four apart, and keep size() - 4 from
        // wrapping below zero. Four readings cover 300 ms, well inside either silence.
        ASSERT_GE(readings.size(), 8u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_LE(readings[i].db, -60.0) << "leading reading " << i;
        for (std::size_t i = readings.size() - 4; i < readings.size(); ++i)
            EXPECT_LE(readings[i].db, -60.0) << "trailing reading " << i;
    }
}

TEST_F(TalvoAudioRecorderTest, ListsTheVirtualMicrophoneWithItsDescription)
{
    TalvoAudioRecorder recorder;
    const auto devices = testing::runTask(recorder.listInputDevices());
    EXPECT_NE(std::find(devices.begin(), devices.end(), micDevice()), devices.end())
        << "missing " << micDevice().toString().toStdString();
}

TEST_F(TalvoAudioRecorderTest, AMicrophoneThatComesAndGoesIsFollowedAndRecordsAgainWhenBack)
{
    TalvoAudioRecorder recorder;
    testing::SecondMicrophone headset(*m_mic, QStringLiteral("talvo_headset"), QStringLiteral("Talvo Test Headset"));
    const AudioInputDevice headsetDevice { headset.sourceName(), headset.description() };
    std::vector<std::vector<AudioInputDevice>> lists;
    auto watch
        = recorder.watchInputDevices([&](const std::vector<AudioInputDevice>& devices) { lists.push_back(devices); });
    // Looks at the newest list only; before the first change arrives nothing counts as listed.
    auto listed = [&](const AudioInputDevice& device) {
        return !lists.empty() && std::find(lists.back().begin(), lists.back().end(), device) != lists.back().end();
    };

    ASSERT_TRUE(headset.plugIn());
    ASSERT_TRUE(testing::waitUntil([&] { return listed(headsetDevice); }, 5s));
    EXPECT_TRUE(listed(micDevice()));
    // Prepared for the headset, which then goes away while idle.
    recorder.preWarm(headsetDevice);
    ASSERT_TRUE(headset.unplug());
    ASSERT_TRUE(testing::waitUntil([&] { return !listed(headsetDevice); }, 5s));
    EXPECT_TRUE(listed(micDevice()));
    ASSERT_TRUE(headset.plugIn());
    ASSERT_TRUE(testing::waitUntil([&] { return listed(headsetDevice); }, 5s));
    // Plugged in, unplugged, plugged in again: three changes. A list delivered for the starting
    // state would make it four.
    EXPECT_EQ(lists.size(), 3u) << "one list per change";

    const QString file = path("headset.flac");
    testing::runTask(recorder.start(file, AudioEncoder::flac, headsetDevice));
    // 16000 / 10 is 1600 frames, so at least 100 ms of audio has really come from the device
    // prepared before it went away.
    EXPECT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 / 10; }, 5s));
    ASSERT_EQ(testing::runTask(recorder.stop()), file);
    const auto decoded = testing::decodeAudioFile(file);
    EXPECT_TRUE(decoded.ok);
    EXPECT_GT(decoded.frames, 16000 / 10);
}

TEST_F(TalvoAudioRecorderTest, AMissingDeviceFailsTheStartAndLeavesNothingOpen)
{
    TalvoAudioRecorder recorder;
    const QString file = path("missing.flac");
    // FAIL returns from the test instead of throwing an Error, so the catch below sees only what
    // start threw. The message has to name the source that was asked for.
    try {
        testing::runTask(recorder.start(file, AudioEncoder::flac, AudioInputDevice { "no_such_source", "Gone" }));
        FAIL() << "start succeeded on a missing device";
    } catch (const Error& error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("no_such_source"))) << error.text().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(file));
    // With no recording under way, stop gives no path instead of throwing.
    EXPECT_EQ(testing::runTask(recorder.stop()), std::nullopt);

    // The recorder is free for the next start on a device that exists.
    const QString next = path("after-missing.flac");
    testing::runTask(recorder.start(next, AudioEncoder::flac, micDevice()));
    EXPECT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 / 10; }, 5s));
    ASSERT_EQ(testing::runTask(recorder.stop()), next);
    const auto decoded = testing::decodeAudioFile(next);
    EXPECT_TRUE(decoded.ok);
    EXPECT_GT(decoded.frames, 16000 / 10);
}

TEST_F(TalvoAudioRecorderTest, AbruptStopsAndDisposalLeaveValidFiles)
{
    TalvoAudioRecorder recorder;
    const QString instant = path("instant.flac");
    testing::runTask(recorder.start(instant, AudioEncoder::flac, micDevice()));
    // Stopping right after the start may leave hardly any audio, so only validity and sample rate
    // are checked, not the length.
    ASSERT_EQ(testing::runTask(recorder.stop()), instant);
    const auto instantAudio = testing::decodeAudioFile(instant);
    EXPECT_TRUE(instantAudio.ok) << instantAudio.error.toStdString();
    EXPECT_EQ(instantAudio.sampleRate, 16000);

    // Disposing in the middle of a recording completes the file rather than dropping it.
    const QString disposed = path("disposed.flac");
    testing::runTask(recorder.start(disposed, AudioEncoder::flac, micDevice()));
    // Waits for 4000 frames (250 ms); the file must then hold more than 3200 (200 ms), which
    // allows for some audio not yet written at disposal.
    EXPECT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 / 4; }, 5s));
    testing::runTask(recorder.dispose());
    const auto disposedAudio = testing::decodeAudioFile(disposed);
    ASSERT_TRUE(disposedAudio.ok) << disposedAudio.error.toStdString();
    EXPECT_GT(disposedAudio.frames, 16000 / 5);
    // A disposed recorder refuses to start until reset is called.
    EXPECT_THROW(testing::runTask(recorder.start(path("x.flac"), AudioEncoder::flac, std::nullopt)), Error);

    // reset brings a fresh capture object.
    testing::runTask(recorder.reset());
    const QString again = path("after-reset.flac");
    testing::runTask(recorder.start(again, AudioEncoder::flac, std::nullopt));
    spin(200ms);
    ASSERT_EQ(testing::runTask(recorder.stop()), again);
    EXPECT_TRUE(testing::decodeAudioFile(again).ok);
}

TEST_F(TalvoAudioRecorderTest, AVanishedDeviceEndsTheCaptureAndStopStillGivesAValidFile)
{
    TalvoAudioRecorder recorder;
    QStringList endedDevices;
    Subscription ended = recorder.onCaptureEnded([&](const QString& device) { endedDevices << device; });
    const QString file = path("vanished.flac");
    testing::runTask(recorder.start(file, AudioEncoder::flac, micDevice()));
    ASSERT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 / 2; }, 5s));
    auto player = m_mic->play(m_speech);
    // Capture goes on from 0.5 s to 1.5 s while the speech plays, so there is sound in the part
    // that must survive the unplug.
    ASSERT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 * 3 / 2; }, 5s));
    // This count and the one taken after the unplug bracket the moment the device went. With 24100
    // before and 24900 after, the file may hold from 21700 (24100 less 2400, which is 150 ms) to
    // 24900 frames.
    const auto framesBeforeUnplug = recorder.capturedFrames();
    const bool unplugged = m_mic->unplug();
    // PulseAudio has moved the stream to another source (the speakers' monitor, still playing the speech)
    // by now: nothing captured from here on may reach the file.
    const auto framesAtUnplug = recorder.capturedFrames();
    // Puts the microphone back if a failed ASSERT leaves the test early, since later tests need
    // it. It does nothing if the unplug failed, or once the test has plugged the device in itself
    // and cleared active.
    struct PlugBack {
        testing::VirtualMicrophone& mic;
        bool active;
        ~PlugBack()
        {
            if (active)
                mic.plugBackIn();
        }
    } plugBack { *m_mic, unplugged };
    ASSERT_TRUE(unplugged);

    EXPECT_TRUE(testing::waitUntil([&] { return recorder.captureEnded(); }, 5s));
    // The ended flag and the callback are waited for separately, as one may be seen before the
    // other. The comparison after it also demands exactly one notice.
    ASSERT_TRUE(testing::waitUntil([&] { return !endedDevices.isEmpty(); }, 5s)) << "nobody was told";
    EXPECT_EQ(endedDevices, QStringList { micDevice().label });
    testing::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 20s);
    const auto framesAtEnd = recorder.capturedFrames();
    // A capture still running would add about 4800 frames in this time.
    spin(300ms);
    EXPECT_EQ(recorder.capturedFrames(), framesAtEnd) << "capture went on after the device vanished";

    ASSERT_EQ(testing::runTask(recorder.stop()), file);
    const auto decoded = testing::decodeAudioFile(file);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.sampleRate, 16000);
    // what came before the unplug is kept, up to the short stretch held back for this case
    EXPECT_GE(decoded.frames, framesBeforeUnplug - 16000 * 150 / 1000);
    EXPECT_LE(decoded.frames, framesAtUnplug) << "audio of the source the stream was moved to reached the file";
    EXPECT_GT(testing::peakOf(decoded.samples, 0, decoded.samples.size()), 0.05);

    // Back again, the device records as before.
    ASSERT_TRUE(m_mic->plugBackIn());
    plugBack.active = false;
    // The source may take a moment to show up again, so the device list is polled before the next
    // start.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const auto devices = testing::runTask(recorder.listInputDevices());
            return std::find(devices.begin(), devices.end(), micDevice()) != devices.end();
        },
        5s));
    const QString next = path("replugged.flac");
    testing::runTask(recorder.start(next, AudioEncoder::flac, micDevice()));
    EXPECT_TRUE(testing::waitUntil([&] { return recorder.capturedFrames() > 16000 / 10; }, 5s));
    ASSERT_EQ(testing::runTask(recorder.stop()), next);
    EXPECT_GT(testing::decodeAudioFile(next).frames, 0);
}

TEST_F(TalvoAudioRecorderTest, AFullDiskIsAnErrorFromStop)
{
    TalvoAudioRecorder recorder;
    // On Linux, /dev/full can be opened but writes to it fail for lack of space. The start
    // therefore has to succeed, and the error has to come out of stop.
    testing::runTask(recorder.start(QStringLiteral("/dev/full"), AudioEncoder::flac, std::nullopt));
    // The speech gives the encoder real audio to write, so the failure does not hang on the file
    // header alone.
    auto player = m_mic->play(m_speech);
    testing::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 20s);
    try {
        testing::runTask(recorder.stop());
        FAIL() << "stop reported success on a full disk";
    } catch (const Error& error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("No space left on device"))) << error.text().toStdString();
    }
    // The failed recording does not block the next one.
    const QString next = path("after-full.flac");
    testing::runTask(recorder.start(next, AudioEncoder::flac, std::nullopt));
    spin(200ms);
    ASSERT_EQ(testing::runTask(recorder.stop()), next);
}

} // namespace
} // namespace talvo
