// Run under an X server (scripts/test-env typeinto_plugin_bench). Reports the clipboard paste without
// its fixed waits and the typing throughput.
#include "typeinto_plugin/x11/x11_paste_backend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using talvo::desktop_autopaste::X11PasteBackend;

static void ClipboardPasteWithoutFixedWaits(benchmark::State& state)
{
    X11PasteBackend backend;
    const auto fixed = X11PasteBackend::kBeforePaste + X11PasteBackend::kSettle;
    // The target's first paste sets up its clipboard handling; that is the target's time, not ours.
    backend.pasteViaClipboard("warm-up");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = backend.pasteViaClipboard("Hallo Welt\nZweite Zeile äöü ß €") != talvo::desktop_autopaste::PasteOutcome::failed;
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start - fixed);
        if (!ok)
            state.SkipWithError("paste refused (no X display?)");
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(ClipboardPasteWithoutFixedWaits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

static void TypingThroughput(benchmark::State& state, const char* text)
{
    X11PasteBackend backend;
    std::string input;
    for (int i = 0; i < 20; ++i)
        input += text;
    for (auto _ : state) {
        if (!backend.typeText(input))
            state.SkipWithError("typing refused (no X display?)");
    }
    // characters per second of wall time (the Arg is the number of characters in the input)
    state.counters["chars/s"]
        = benchmark::Counter(double(state.iterations()) * state.range(0), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(TypingThroughput, ascii, "The quick brown fox jumps over the lazy dog. ")
    ->Arg(20 * 45)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
// umlauts and the euro sign are not in the US keymap: includes borrowing spare keycodes and the grace wait
BENCHMARK_CAPTURE(TypingThroughput, german, "Zweite Zeile äöü ß € und weiter. ")
    ->Arg(20 * 33)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A focused text field in its own process, as in real use (the paste waits for it to fetch the text).
int main(int argc, char** argv)
{
    auto target = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "x11_text_target";
    std::string output = std::filesystem::temp_directory_path() / "talvo_bench_target.txt";
    int out[2];
    if (pipe(out) != 0)
        return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(target.c_str(), target.c_str(), output.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[64];
    ssize_t n;
    while (seen.find("ready") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, size_t(n));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
}
