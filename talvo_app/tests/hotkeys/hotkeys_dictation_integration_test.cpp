// The headline interaction with everything real: the signed-in dictation and hotkey components, the
// native keyboard listener, the virtual microphone, talvo-service (fixed engine) and the paste
// plug-in. xdotool holds the default hotkey for two seconds while a text field of another process
// has the focus; the transcript lands in that field.
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/tests/support/dictation_rig.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace talvo;
using talvo::testing::DictationRig;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {
void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

bool xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}
} // namespace

TEST(HotkeyDictationEndToEnd, HeldHotkeyPutsTheTranscriptIntoTheFocusedField)
{
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { "--engine", "fixed", "--fixed-text", "Hallo Welt" },
        .name = QStringLiteral("talvo_hotkey_e2e"),
        .nativeTools = true }));
    const QString speech = talvo::testing::makeSpeechFile(rig.dir.path(), QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());

    auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
    auto hotkeys = std::make_unique<HotkeyBloc>(*dictation, *rig.settings);
    hotkeys->start(); // the stored default: right meta, heard as right Control
    pause(800);

    ASSERT_TRUE(xdotool({ "keydown", "Control_R" }));
    auto playing = rig.microphone->play(speech);
    EXPECT_TRUE(waitUntil(
        [&] { return dictation->controller().dictationController().isRecording().value(); }, std::chrono::seconds(2)));
    pause(2000);
    ASSERT_TRUE(xdotool({ "keyup", "Control_R" }));

    waitUntil([&] { return rig.targetText() == QStringLiteral("Hallo Welt"); }, std::chrono::seconds(30));
    EXPECT_EQ(rig.targetText(), "Hallo Welt");

    EXPECT_TRUE(rig.waitForPastes());
    if (playing)
        playing->waitForFinished();
}
