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

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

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

namespace {
// Puts the keyboard into a state for one case and back to the plain US layout afterwards.
struct KeyboardState {
    Display* display = XOpenDisplay(nullptr);
    KeyboardState(const char* layouts, unsigned group, bool capsLock)
    {
        QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), QString::fromLatin1(layouts) });
        XkbLockGroup(display, XkbUseCoreKbd, group);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        XSync(display, False);
    }
    ~KeyboardState()
    {
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XSync(display, False);
        QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), QStringLiteral("us") });
        XCloseDisplay(display);
    }
};
} // namespace

TEST_F(X11Paste, TypingHonoursTheActiveLayoutGroupAndCapsLock)
{
    struct Case {
        const char* name;
        const char* layouts;
        unsigned group;
        bool capsLock;
    };
    const Case cases[] = {
        { "second group active", "us,ru", 1, false },
        { "caps lock on", "us", 0, true },
        { "caps lock on in the second group", "us,ru", 1, true },
    };
    QString expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardState state(c.layouts, c.group, c.capsLock);
        const QString text = QStringLiteral("Hello World привет ПРИВЕТ 42. ");
        EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(text)));
        expected += text;
        targetShows(expected);
    }
}

TEST_F(X11Paste, TheRestoreLeavesAClipboardThatChangedHandsDuringThePaste)
{
    // a target that copies something the moment the text arrives, while the plug-in waits to restore
    m_target.kill();
    m_target.waitForFinished();
    m_target.setArguments({ m_output, QStringLiteral("neu kopiert") });
    m_target.start();
    ASSERT_TRUE(
        waitUntil([&] { return m_target.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));

    setClipboard(QStringLiteral("vorher"));
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("diktiert"))));
    targetShows(QStringLiteral("diktiert"));
    EXPECT_EQ(readClipboard(), QStringLiteral("neu kopiert")) << "the restore overwrote a newer clipboard";
}

TEST_F(X11Paste, AClipboardPasteIntoATerminalUsesCtrlShiftV)
{
    // the text field would take the focus back
    m_target.kill();
    m_target.waitForFinished();
    const QString file = m_dir.filePath(QStringLiteral("terminal.txt"));
    QProcess terminal;
    terminal.setProgram(QStringLiteral("lxterminal"));
    terminal.setArguments({ QStringLiteral("--no-remote"), QStringLiteral("-t"), QStringLiteral("talvo-terminal"),
        QStringLiteral("-e"), QStringLiteral("sh -c 'cat > %1'").arg(file) });
    terminal.start();
    ASSERT_TRUE(terminal.waitForStarted()) << "lxterminal is missing (scripts/install-deps)";
    QProcess search;
    search.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
            QStringLiteral("talvo-terminal") });
    ASSERT_TRUE(search.waitForFinished(20000));
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).first();
    ASSERT_FALSE(window.isEmpty());
    QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, std::chrono::seconds(10)));

    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("echo aus dem Terminal"))));
    QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Return") });
    const bool arrived = waitUntil(
        [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) && f.readAll() == "echo aus dem Terminal\n";
        },
        std::chrono::seconds(10));
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    EXPECT_TRUE(arrived) << "the terminal got \"" << f.readAll().toStdString() << "\"";
    terminal.kill();
    terminal.waitForFinished();
    // its window must be gone before the next test's text field asks for the focus
    waitUntil(
        [] {
            QProcess gone;
            gone.start(QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("talvo-terminal") });
            gone.waitForFinished(5000);
            return gone.readAllStandardOutput().trimmed().isEmpty();
        },
        std::chrono::seconds(10));
}

TEST_F(X11Paste, AClipboardPasteGivesBackEveryFormOfThePreviousContents)
{
    struct Case {
        const char* name;
        const char* target;
        QByteArray bytes;
    };
    QByteArray picture("\x89PNG\r\n\x1a\n", 8);
    picture += QByteArray(70000, '\0') + QByteArray("end of picture"); // larger than one request
    const Case cases[] = {
        { "an image", "image/png", picture },
        { "rich text", "text/html", QByteArray("<b>fett</b> und <i>kursiv</i>") },
        { "a file list", "text/uri-list", QByteArray("file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n") },
    };
    QString expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess offer;
        offer.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", c.target, "-i" });
        offer.write(c.bytes);
        offer.closeWriteChannel();
        ASSERT_TRUE(offer.waitForFinished(5000));
        // xclip takes the clipboard in its background process, after the foreground one has ended
        ASSERT_TRUE(waitUntil([&] {
            QProcess targets;
            targets.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", "TARGETS", "-o" });
            targets.waitForFinished(5000);
            return targets.readAllStandardOutput().contains(c.target);
        }));

        EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("x"))));
        expected += QStringLiteral("x");
        targetShows(expected);
        QProcess read;
        read.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", c.target, "-o" });
        ASSERT_TRUE(read.waitForFinished(5000));
        const QByteArray back = read.readAllStandardOutput();
        EXPECT_EQ(back.size(), c.bytes.size());
        EXPECT_TRUE(back == c.bytes) << "the previous contents were not given back";
    }
}
