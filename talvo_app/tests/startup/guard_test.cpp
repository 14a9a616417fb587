#include "pemra_auth/tests/scripted_http_server.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

using talvo::testing::RecordedRequest;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::ScriptedResponse;
using talvo::testing::waitUntil;

namespace {
struct Probe {
    QProcess process;
    QByteArray output;

    explicit Probe(QStringList arguments)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TALVO_GUARD_PROBE), arguments);
    }
    // The test's own loop keeps running meanwhile (it serves the reports).
    bool finish()
    {
        const bool done = waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
        output = process.readAll();
        return done;
    }
};
} // namespace

// Failures thrown from a timer, a value listener and a queued slot are reported and the run goes on;
// a report made right before the process ends still reaches the service.
TEST(TalvoApplication, ReportsFailuresFromEventHandlersAndKeepsRunning)
{
    ScriptedHttpServer server;
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse { 200, "OK", "application/json", "{}" }; });
    Probe probe({ QStringLiteral("keep-running"), server.baseUrl().toString() + QStringLiteral("/report") });
    ASSERT_TRUE(probe.finish());
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit) << probe.output.toStdString();
    EXPECT_EQ(probe.process.exitCode(), 0) << probe.output.toStdString();
    EXPECT_TRUE(probe.output.contains("still running")) << probe.output.toStdString();
    QStringList messages;
    for (const auto& request : server.requests())
        messages << QString::fromUtf8(request.body);
    const QString all = messages.join('\n');
    for (const char* text : { "from a timer", "from a listener", "from a slot", "last words" })
        EXPECT_TRUE(all.contains(QLatin1String(text))) << text << "\n" << all.toStdString();
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().header("X-Project-Key").value_or(""), "probe-key");
}

// A start that fails before the main loop runs shows what failed in a message window and ends non-zero.
TEST(TalvoApplication, FailedStartShowsAMessageAndEndsNonZero)
{
    Probe probe({ QStringLiteral("startup-failure") });
    ASSERT_TRUE(probe.finish());
    EXPECT_EQ(probe.process.exitCode(), 1) << probe.output.toStdString();
    EXPECT_TRUE(probe.output.contains("Start-up failed: keyring locked")) << probe.output.toStdString();
    EXPECT_TRUE(probe.output.contains("window: Talvo konnte nicht gestartet werden. | keyring locked"))
        << probe.output.toStdString();
}

// The start-up figure: one line at the first paint, counting from the creation of the process
// (the probe waits 300 ms before it shows its window), never more than the probe lived.
TEST(TalvoApplication, LogsTheFirstFrameOnceWithTheAgeOfTheProcess)
{
    const auto started = std::chrono::steady_clock::now();
    Probe probe({ QStringLiteral("first-frame") });
    ASSERT_TRUE(probe.finish());
    const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(probe.process.exitCode(), 0) << probe.output.toStdString();
    const QStringList lines = QString::fromUtf8(probe.output).split('\n').filter(QStringLiteral("First frame after"));
    ASSERT_EQ(lines.size(), 1) << probe.output.toStdString();
    bool ok = false;
    const qint64 ms = lines[0].section(' ', 3, 3).toLongLong(&ok);
    ASSERT_TRUE(ok) << lines[0].toStdString();
    EXPECT_GE(ms, 290); // the clock ticks in 10 ms steps
    EXPECT_LE(ms, lived.count() + 10);
}
