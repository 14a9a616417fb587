// Hotkey latency on the real path: an XTest key press on the X server → the native listener (XInput2,
// its own thread) → the channel → the combiner → HotkeyBloc → DictationBloc.startRecording on the
// real recorder with the test environment's virtual microphone, pre-warmed. Prints, per press:
// press → start called, press → recording started, press → first captured sample. Run inside
// scripts/test-env (scripts/bench-hotkey).
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "talvo_native_tools/channels/native_tools_registration.h"
#include "plugin_host/runner.h"
#include "talvo_app/dictation/talvo_dictation_recorder.h"
#include "testing/test_support.h"
#include "testing/fakes/virtual_microphone.h"

#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_key_value_store.h"

#include <QApplication>
#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

using namespace talvo;
using Clock = std::chrono::steady_clock;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// A toast in a run means it did not measure the hotkey path alone.
struct PrintingPorts : talvo::testing::FakeDictationPorts {
    void showSimpleToast(QString t, QString s) override { std::printf("toast: %s %s\n", qPrintable(t), qPrintable(s)); }
    void showErrorToast(QString t, QString s) override { showSimpleToast(t, s); }
};

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The condition never holds, so the wait lasts for the full time given.
void pause(int milliseconds)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// Takes the values by copy because it sorts them. The median is the element at size/2, for an even
// count the upper of the two middle ones: with 10 values it is the sixth smallest. An empty list
// prints nothing, which also keeps front() and the division valid.
void summary(const char* what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    std::printf("%-34s mean %6.2f ms  median %6.2f ms  min %6.2f ms  max %6.2f ms  (n=%zu)\n", what,
        sum / values.size(), values[values.size() / 2], values.front(), values.back(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is not a number becomes 0 through atoi and is raised to 1 run; without an argument
    // there are 10.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    auto microphone = talvo::testing::VirtualMicrophone::find();
    if (!microphone) {
        std::printf("no virtual microphone: run inside scripts/test-env\n");
        return 1;
    }
    auto clock = microphone->keepClocked();
    pause(2500);
    QTemporaryDir dir;

    Runner runner;
    NativeToolsRegistration nativeTools(runner);

    // Shared with the bloc, so that the loop can read the time of the first sample directly from
    // the recorder.
    auto recorder = std::make_shared<TalvoDictationRecorder>();
    // Declared before the bloc because the listener below writes to it by reference.
    std::function<void(const std::optional<QString>&)> deliverDevice;
    auto ports = std::make_shared<PrintingPorts>();
    ports->folder = dir.path();
    ports->currentSettings = DictationSettings { true, true, AutoPasteType::none };
    ports->realTime = true;
    DictationBloc::Options options;
    options.recorder = recorder;
    options.ports = ports;
    // Keeps the bloc's callback instead of following a setting, so the benchmark itself decides
    // when the device id arrives. There is nothing to cancel, hence the empty subscription.
    options.listenInputDeviceId = [&](std::function<void(const std::optional<QString>&)> onId) {
        deliverDevice = std::move(onId);
        return Subscription();
    };
    DictationBloc dictation(std::move(options));
    // The id is delivered only once the bloc has listed input devices.
    waitUntil([&] { return !dictation.inputDevices().value().isEmpty(); });
    deliverDevice(microphone->sourceName); // selects the microphone and pre-warms it

    auto store = std::make_shared<talvo::testing::FakeKeyValueStore>();
    AppSettingsBloc settings(store);
    std::optional<Clock::time_point> called, started;
    // The first callback stamps the time before startRecording() is called and again after it has
    // finished, so the difference between both figures is the start itself. Declared after
    // dictation, and so destroyed before it, because both callbacks refer to it.
    HotkeyBloc hotkeys({ [&]() -> QCoro::Task<void> {
                            called = Clock::now();
                            auto starting = dictation.startRecording();
                            co_await std::move(starting);
                            started = Clock::now();
                        },
                           [&](bool keyUp) -> QCoro::Task<void> {
                               auto stopping = dictation.stopRecording(keyUp);
                               co_await std::move(stopping);
                           } },
        settings);
    hotkeys.start(); // the default hotkey: right meta, heard as right Control (163)
    pause(1000);

    Display* display = XOpenDisplay(nullptr);
    const KeyCode rightControl = XKeysymToKeycode(display, XK_Control_R);
    std::vector<double> toCall, toStarted, toFirstSample;
    for (int i = 0; i < runs; ++i) {
        pause(400); // pre-warm again after the previous stop
        // Without clearing both stamps, the wait below would end at once on the values of the run
        // before.
        called.reset();
        started.reset();
        XTestFakeKeyEvent(display, rightControl, True, CurrentTime);
        // Taken before XFlush: the fake key event can still sit in Xlib's output buffer, so the
        // measured time includes sending it to the server.
        const auto pressed = Clock::now();
        XFlush(display);
        // Gives up after five seconds; the check further down then counts the run as failed.
        waitUntil([&] { return started.has_value(); }, std::chrono::seconds(5));
        waitUntil([&] { return recorder->audio().firstSampleTime().has_value(); }, std::chrono::seconds(5));
        pause(400);
        // The key has to go up again, or the next run's press would not be a fresh one.
        XTestFakeKeyEvent(display, rightControl, False, CurrentTime);
        XFlush(display);
        // Waits until recording is over, so that the next press meets an idle bloc.
        waitUntil([&] { return !dictation.controller().dictationController().isRecording().value(); },
            std::chrono::seconds(5));
        // A failed run is left out of the lists, so the n printed in the summary can be lower than
        // the number of runs.
        if (!called || !started) {
            std::printf("run %d: the hotkey did not start a recording\n", i + 1);
            continue;
        }
        toCall.push_back(ms(pressed, *called));
        toStarted.push_back(ms(pressed, *started));
        if (auto first = recorder->audio().firstSampleTime())
            toFirstSample.push_back(ms(pressed, *first));
        std::printf("run %d: start called %.2f ms, recording started %.2f ms, first sample %.2f ms\n", i + 1,
            toCall.back(), toStarted.back(), toFirstSample.empty() ? -1.0 : toFirstSample.back());
        pause(600);
    }
    summary("key press → startRecording called", toCall);
    summary("key press → recording started", toStarted);
    summary("key press → first captured sample", toFirstSample);
    XCloseDisplay(display);
    clock.reset();
    return 0;
}
