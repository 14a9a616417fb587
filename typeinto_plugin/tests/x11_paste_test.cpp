// The whole road under a real X server: DesktopAutopaste -> runner -> typeinto_plugin.so (loaded at
// run time) -> XTest / the clipboard -> a text field in another process. Clipboard contents are read
// back with xclip.
#include "desktop_autopaste.h"
#include "runner.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

const QString kDictated = QStringLiteral("Hallo Welt\nZweite Zeile äöü ß €");

QString readClipboard()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-o" });
    xclip.waitForFinished(5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

void setClipboard(const QString& text)
{
    // xclip stays in the background as the owner until someone else takes the clipboard.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-i" });
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    xclip.waitForFinished(5000);
}

class X11Paste : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server (run inside scripts/test-env)";
        ASSERT_TRUE(m_dir.isValid());
        m_output = m_dir.filePath(QStringLiteral("target.txt"));
        m_target.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"));
        m_target.setArguments({ m_output });
        m_target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_target.start();
        ASSERT_TRUE(m_target.waitForStarted());
        ASSERT_TRUE(
            waitUntil([&] { return m_target.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)))
            << "the target window never got the focus";

        ASSERT_EQ(m_runner.loadPlugins(QCoreApplication::applicationDirPath()),
            QStringList { QStringLiteral("typeinto_plugin") });
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&m_runner));
    }

    void TearDown() override
    {
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
        m_target.kill();
        m_target.waitForFinished();
    }

    QString targetText() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool targetShows(const QString& text)
    {
        bool shown = waitUntil([&] { return targetText() == text; }, std::chrono::seconds(10));
        if (!shown)
            ADD_FAILURE() << "target shows \"" << targetText().toStdString() << "\"";
        return shown;
    }

    QTemporaryDir m_dir;
    QString m_output;
    QProcess m_target;
    Runner m_runner;
    DesktopAutopaste m_paste;
};

QString failureText(QCoro::Task<EncodableValue> task)
{
    try {
        runTask(std::move(task));
    } catch (const ChannelError& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST_F(X11Paste, TypesEveryCharacterIncludingLineFeeds)
{
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(kDictated)));
    targetShows(kDictated);
    // characters the keymap lacks (and one outside the basic plane) in a second call
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QStringLiteral(" Ωλ😀 tab\tend"))));
    targetShows(kDictated + QStringLiteral(" Ωλ😀 tab\tend"));
}

TEST_F(X11Paste, ClipboardPasteGivesThePreviousTextBack)
{
    setClipboard(QStringLiteral("vorher – previous"));
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(kDictated)));
    targetShows(kDictated);
    EXPECT_EQ(readClipboard(), QStringLiteral("vorher – previous"));

    // and again, now that the plug-in itself owns the restored text
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("!"))));
    targetShows(kDictated + QStringLiteral("!"));
    EXPECT_EQ(readClipboard(), QStringLiteral("vorher – previous"));
}

TEST_F(X11Paste, EmptyTextChangesNothing)
{
    setClipboard(QStringLiteral("bleibt"));
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QString())));
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QString())));
    // a marker typed afterwards shows that nothing arrived before it
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QStringLiteral("x"))));
    targetShows(QStringLiteral("x"));
    EXPECT_EQ(readClipboard(), QStringLiteral("bleibt"));
}

TEST_F(X11Paste, BadArgumentsAreRefusedByThePlugin)
{
    const QString channel = QStringLiteral("desktop_autopaste");
    EXPECT_EQ(failureText(m_runner.invokeMethod(channel, "pasteIntoCursor", EncodableList { "text" })),
        "BAD_ARGS: Missing arguments");
    EXPECT_EQ(
        failureText(m_runner.invokeMethod(channel, "pasteIntoCursorViaClipboard")), "BAD_ARGS: Missing arguments");
    EXPECT_EQ(failureText(m_runner.invokeMethod(
                  channel, "pasteIntoCursor", EncodableMap { { EncodableValue("text"), EncodableValue(5) } })),
        "BAD_ARGS: Missing text");
    EXPECT_EQ(failureText(m_runner.invokeMethod(channel, "typeSomething", EncodableMap {})),
        "Method typeSomething is not implemented on channel \"desktop_autopaste\"");
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QStringLiteral("x"))));
    targetShows(QStringLiteral("x"));
}
