// The whole road under a real X server: DesktopAutopaste -> runner -> typeinto_plugin.so (loaded at
// run time) -> XTest / the clipboard -> a text field in another process. Clipboard contents are read
// back with xclip.
#include "desktop_autopaste/desktop_autopaste.h"
#include "plugin_host/runner.h"
#include "testing/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QStandardPaths>

#include <string_view>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// Drives the paste plug-in from the Dart-style front object down to real X clients and checks both
// what the target received and what the clipboard holds afterwards. The fixture starts a text
// field in its own process, loads the plug-in and routes the front object to it; the target writes
// its text to a file that the tests poll. Helper programs play clipboard owners, readers and
// managers, and small guard objects set keyboard state and undo it. Keyboard, focus and clipboard
// belong to the whole X server, so each test must leave them clean for the next.
const QString kDictated = QStringLiteral("Hallo Welt\nZweite Zeile äöü ß €");

// Blocks without running this thread's event loop, so contents owned by the plug-in can be read
// here only if serving them does not depend on that loop. The result is empty when xclip prints
// nothing, for instance because nobody owns the clipboard.
QString readClipboard()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-o" });
    xclip.waitForFinished(5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Offers bytes on the clipboard through xclip, which stays in the background as the owner until
// someone else takes the clipboard. xclip takes it in that background process, after the foreground
// one has ended: wait for the new owner, or a paste could race it and meet the old contents.
void offerClipboard(const QByteArray& bytes, const char* target = nullptr)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    // The owner is noted before xclip starts; taken later, it could already be the new one, and
    // the wait below would never see a change.
    const Window before = XGetSelectionOwner(display, clipboard);
    QProcess xclip;
    QStringList arguments { "-selection", "clipboard" };
    if (target)
        arguments << "-t" << target;
    xclip.start(QStringLiteral("xclip"), arguments << "-i");
    xclip.write(bytes);
    // xclip reads its input up to the end, so without closing the channel it would keep waiting
    // for more.
    xclip.closeWriteChannel();
    EXPECT_TRUE(xclip.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return XGetSelectionOwner(display, clipboard) != before; }))
        << "xclip never took the clipboard";
    XCloseDisplay(display);
}

void setClipboard(const QString& text)
{
    offerClipboard(text.toUtf8());
}

// Asks for one particular form of the contents, such as image/png, and returns the raw bytes, with
// no text decoding that could alter a picture.
QByteArray readClipboardAs(const char* target)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", target, "-o" });
    xclip.waitForFinished(5000);
    return xclip.readAllStandardOutput();
}

// A file that can't be opened reads as empty, so polling code can treat "not written yet" and
// "nothing received" alike.
QByteArray fileContents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small PNG-like picture: what matters is that every byte comes back.
QByteArray picture()
{
    // The length is given explicitly. The loop then adds 3000 bytes that run through every byte
    // value, zero included, so 3008 bytes must come back and any handling as a C string would
    // show.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7));
    return bytes;
}

// One of the stand-in programs of x11_selection_helper, started and ready.
class Helper {
public:
    explicit Helper(const QStringList& arguments)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_selection_helper"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // Reading takes the output out of the process's buffer, so each poll looks only at what
        // arrived since the last one. A program that fails to start skips the wait and leaves
        // ready() false.
        m_ready = m_process.waitForStarted()
            && waitUntil([&] { return m_process.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(10));
    }
    ~Helper()
    {
        m_process.kill();
        // Waiting for the end means the helper no longer runs when the next case starts its own.
        m_process.waitForFinished();
    }
    bool ready() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

// Every test gets a fresh target process, output file and runner. Within one test the target keeps
// its text, which is why tests with several cases compare against a growing expected string.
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

        // Compares the whole list, so a plug-in that failed to load stops the test here rather
        // than showing up later as a paste that never arrives.
        ASSERT_EQ(m_runner.loadPlugins(QCoreApplication::applicationDirPath()),
            QStringList { QStringLiteral("typeinto_plugin") });
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&m_runner));
    }

    // The picture a previous clipboard owner offers, in a file for the stand-in owner.
    QString pictureFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("previous.png"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(picture());
        return path;
    }

    // For tests that bring their own target: the fixture's text field must not compete with it for
    // the focus.
    void stopTextTarget()
    {
        m_target.kill();
        m_target.waitForFinished();
    }

    void TearDown() override
    {
        // The channel object holds a pointer to m_runner, which dies with the fixture; replacing
        // the global instance keeps that pointer from outliving it.
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
        m_target.kill();
        m_target.waitForFinished();
        releaseKeysLeftDown();
    }

    // A key left down, or a layout group left locked, would turn every later test's text into
    // shortcuts: name it here and put the keyboard back.
    static void releaseKeysLeftDown()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        char keys[32] = {};
        XQueryKeymap(display, keys);
        // X keycodes start at 8, and the 32 bytes hold one bit for each code up to 255. Code 37,
        // for example, is bit 5 of byte 4, as 37 / 8 is 4 and 37 % 8 is 5.
        for (int code = 8; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8))) {
                ADD_FAILURE() << "key " << code << " was left pressed";
                XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
            }
        }
        XkbStateRec state {};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.locked_group != 0) {
            ADD_FAILURE() << "layout group " << int(state.locked_group) << " was left locked";
            XkbLockGroup(display, XkbUseCoreKbd, 0);
        }
        // Makes sure the server has handled the releases before the connection closes and the next
        // test starts.
        XSync(display, False);
        XCloseDisplay(display);
    }

    // Reads the file afresh on each call, because the target writes it from another process.
    QString targetText() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Compares the complete text, so missing, doubled and stray characters all fail. The failure
    // is recorded here with the text actually found, which lets callers ignore the return value.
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

// Runs the task and turns a ChannelError into its text. A task that succeeds gives a marker string
// instead, so an unexpected success fails the comparison in the caller with a readable message.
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
    // The target still holds the first text, so this also shows that the second call added to it
    // and changed nothing before it.
    targetShows(kDictated + QStringLiteral(" Ωλ😀 tab\tend"));
}

TEST_F(X11Paste, ClipboardPasteGivesThePreviousTextBack)
{
    setClipboard(QStringLiteral("vorher – previous"));
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(kDictated)));
    targetShows(kDictated);
    // Read only after the paste has ended, since by then the plug-in has already put the previous
    // contents back.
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
    // The arguments are an empty map, which a known method would refuse for its missing text; the
    // unknown name is reported instead.
    EXPECT_EQ(failureText(m_runner.invokeMethod(channel, "typeSomething", EncodableMap {})),
        "Method typeSomething is not implemented on channel \"desktop_autopaste\"");
    // A valid call after the refusals shows that the plug-in still works, and the exact comparison
    // that the refused calls typed nothing.
    EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QStringLiteral("x"))));
    targetShows(QStringLiteral("x"));
}

namespace {
// Puts the keyboard into a state for one case and back to the plain US layout afterwards.
struct KeyboardState {
    // Initialised before the constructor body runs, which already needs the connection. It stays
    // open for the object's life so that the destructor can undo the state.
    Display* display = XOpenDisplay(nullptr);
    KeyboardState(const char* layouts, unsigned group, bool capsLock)
    {
        QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), QString::fromLatin1(layouts) });
        // Follows setxkbmap because the group must exist in the layout: groups count from 0, so
        // group 1 of "us,ru" is the Russian one.
        XkbLockGroup(display, XkbUseCoreKbd, group);
        // The mask limits the change to Caps Lock; a value of 0 under the same mask switches it
        // off and leaves other modifiers alone.
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        // The plug-in's keys come over another connection, so the server has to process this state
        // before they are sent.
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
        // Lives until the end of the iteration, so the layout stays in force while targetShows
        // waits, and is undone before the next case sets its own.
        KeyboardState state(c.layouts, c.group, c.capsLock);
        // Mixes both alphabets and both letter cases, so whichever group is active, part of the
        // text is missing from it, and a Caps Lock that is ignored would swap upper and lower
        // case.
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
    // The old target must be gone before the same QProcess can start again with the additional
    // argument.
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

TEST_F(X11Paste, AClipboardPasteGivesBackEveryFormOfThePreviousContents)
{
    struct Case {
        const char* name;
        const char* target;
        QByteArray bytes;
    };
    QByteArray picture("\x89PNG\r\n\x1a\n", 8);
    // 8 + 70000 + 14 bytes make 70022. The text at the end shows a transfer that stopped early,
    // and the long run of zeros one that treats the data as a string.
    picture += QByteArray(70000, '\0') + QByteArray("end of picture"); // larger than one request
    const Case cases[] = {
        { "an image", "image/png", picture },
        { "rich text", "text/html", QByteArray("<b>fett</b> und <i>kursiv</i>") },
        { "a file list", "text/uri-list", QByteArray("file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n") },
    };
    QString expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Offers the contents under this one target only, so the plug-in cannot pass the case by
        // saving plain text.
        offerClipboard(c.bytes, c.target);

        EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("x"))));
        expected += QStringLiteral("x");
        targetShows(expected);
        QProcess read;
        read.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", c.target, "-o" });
        ASSERT_TRUE(read.waitForFinished(5000));
        const QByteArray back = read.readAllStandardOutput();
        // Sizes are compared first because the EXPECT_TRUE below, chosen over EXPECT_EQ, doesn't
        // print 70 kB of bytes and would not tell a short result from a changed one.
        EXPECT_EQ(back.size(), c.bytes.size());
        EXPECT_TRUE(back == c.bytes) << "the previous contents were not given back";
    }
}

namespace {
// Holds a key down through XTest, as a user keeps the hotkey pressed for the next dictation.
struct HeldKey {
    // Must stay declared before code: members are initialised in declaration order, and looking up
    // the keycode needs the open display.
    Display* display = XOpenDisplay(nullptr);
    KeyCode code;
    explicit HeldKey(KeySym sym)
        : code(XKeysymToKeycode(display, sym))
    {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XSync(display, False);
    }
    // Asks the server for the key's current logical state. It can't tell a key that was never
    // released from one that was released and pressed again, and the tests accept both.
    bool stillHeld()
    {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return keys[code / 8] & (1 << (code % 8));
    }
    ~HeldKey()
    {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
};
// A key held on the X server's own keyboard device (Xvfb's), as a user holds one, rather than through
// the XTest device that synthetic keys (the plug-in's among them) share.
struct KeyboardKey {
    // Declared before code for the same reason as in HeldKey, as the keycode lookup uses it.
    Display* display = XOpenDisplay(nullptr);
    XDevice* keyboard = nullptr;
    KeyCode code;
    bool down = false;
    explicit KeyboardKey(KeySym sym)
        : code(XKeysymToKeycode(display, sym))
    {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        // Takes the first slave keyboard whose name doesn't contain XTEST. If there is none,
        // keyboard stays null, press() does nothing, and the test stops at its assertion.
        for (int i = 0; i < count && !keyboard; ++i)
            if (devices[i].use == XISlaveKeyboard && std::string_view(devices[i].name).find("XTEST") == std::string_view::npos)
                keyboard = XOpenDevice(display, XID(devices[i].deviceid));
        XIFreeDeviceInfo(devices);
        press(true);
    }
    void press(bool pressed)
    {
        if (!keyboard)
            return;
        XTestFakeDeviceKeyEvent(display, keyboard, code, pressed, nullptr, 0, CurrentTime);
        XSync(display, False);
        // Records what the user's finger does on this device, which can differ from the logical
        // state: the plug-in may let the key up while this stays true.
        down = pressed;
    }
    // The core keymap, as other clients see it. It turns false when the plug-in lifts the key for
    // its own typing, which is how the test notices that a paste is under way.
    bool logicallyDown()
    {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return keys[code / 8] & (1 << (code % 8));
    }
    ~KeyboardKey()
    {
        // Only a key still held on the device is released; the case that let go of it earlier has
        // cleared the flag.
        if (down)
            press(false);
        // the plug-in's press of the key again went through XTest: let go of that one as well
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        if (keyboard)
            XCloseDevice(display, keyboard);
        XCloseDisplay(display);
    }
};
} // namespace

TEST_F(X11Paste, HeldModifiersNeverTurnTheTextIntoShortcuts)
{
    struct Case {
        const char* name;
        KeySym key;
        bool viaClipboard;
    };
    const Case cases[] = {
        { "right Ctrl, typing", XK_Control_R, false },
        { "right Shift, typing", XK_Shift_R, false },
        { "right Ctrl, clipboard", XK_Control_R, true },
        { "right Shift, clipboard", XK_Shift_R, true },
    };
    QString expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pressed before the paste and released at the end of the iteration, after the text and
        // the key state have been checked.
        HeldKey held(c.key);
        const QString text = QStringLiteral("Erster Satz. ");
        EXPECT_TRUE(
            runTask(c.viaClipboard ? m_paste.pasteIntoCursorViaClipboard(text) : m_paste.pasteIntoCursor(text)));
        expected += text;
        targetShows(expected);
        EXPECT_TRUE(held.stillHeld()) << "the user's key is released for good";
    }
}

TEST_F(X11Paste, AModifierTheUserLetsGoOfDuringThePasteStaysUp)
{
    // long enough to take a while to type, so the key is let go of while the text arrives
    QString text;
    // The ten one-digit sentences have 18 characters and the other fifty 19, which makes 1130
    // characters to type.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("Satz %1 ohne Ende. ").arg(i);
    struct Case {
        const char* name;
        bool letGo;
    };
    const Case cases[] = { { "let go of", true }, { "held throughout", false } };
    QString expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardKey held(XK_Control_R);
        ASSERT_TRUE(held.keyboard) << "no keyboard device besides XTest's";
        ASSERT_TRUE(held.logicallyDown());
        // QCoro tasks start when they are called, so the paste begins here and is not awaited yet;
        // the waits below keep the event loop running. The task is kept and run to its end only
        // after the key has been dealt with.
        auto pasting = m_paste.pasteIntoCursor(text);
        // the plug-in lets the key up for its keys; the user lets go of it meanwhile
        ASSERT_TRUE(waitUntil([&] { return !held.logicallyDown(); }));
        if (c.letGo)
            held.press(false);
        EXPECT_TRUE(runTask(std::move(pasting)));
        expected += text;
        targetShows(expected);
        // A key let go of must not be pressed again by the plug-in, while one held throughout must
        // be down again once the typing ends.
        EXPECT_EQ(held.logicallyDown(), !c.letGo);
    }
}

namespace {
// One command line per terminal. Some take the shell command as separate arguments, others as a
// single quoted string, so the placeholder may be a whole argument or only part of one.
struct Terminal {
    const char* name;
    QStringList command; // %1 is the shell command
};

// Each terminal runs `cat` on a raw tty into a file, so every byte the paste delivers shows.
const Terminal kTerminals[] = {
    { "xterm", { "xterm", "-T", "talvo-terminal", "-e", "sh", "-c", "%1" } },
    { "uxterm", { "uxterm", "-T", "talvo-terminal", "-e", "sh", "-c", "%1" } },
    { "urxvt", { "urxvt", "-title", "talvo-terminal", "-e", "sh", "-c", "%1" } },
    { "lxterminal", { "lxterminal", "--no-remote", "-t", "talvo-terminal", "-e", "sh -c '%1'" } },
    { "stterm", { "stterm", "-t", "talvo-terminal", "-e", "sh", "-c", "%1" } },
    { "xfce4-terminal", { "xfce4-terminal", "--disable-server", "-T", "talvo-terminal", "-x", "sh", "-c", "%1" } },
    { "sakura", { "sakura", "-t", "talvo-terminal", "-x", "sh -c '%1'" } },
    { "qterminal", { "qterminal", "-e", "sh -c '%1'" } },
    { "mate-terminal", { "mate-terminal", "--disable-factory", "-t", "talvo-terminal", "-x", "sh", "-c", "%1" } },
    { "kitty", { "kitty", "-T", "talvo-terminal", "sh", "-c", "%1" } },
    { "terminator", { "terminator", "-u", "-T", "talvo-terminal", "-x", "sh", "-c", "%1" } },
    { "tilix", { "tilix", "-t", "talvo-terminal", "-e", "sh -c '%1'" } },
    { "konsole", { "konsole", "--separate", "-e", "sh", "-c", "%1" } },
    { "gnome-terminal", { "gnome-terminal", "--wait", "-t", "talvo-terminal", "--", "sh", "-c", "%1" } },
};

// Returns the trimmed output, which is empty when a search finds nothing or the program can't run;
// callers test for that. Several matches come back as one window id per line.
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(20000);
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}
} // namespace

TEST_F(X11Paste, EachTerminalGetsTheTranscriptOnceAndTheClipboardBack)
{
    stopTextTarget();
    // A picture rather than text, so nothing of the previous contents can be mistaken for the
    // transcript.
    const QByteArray previous = picture();
    QStringList skipped;
    for (const auto& t : kTerminals) {
        if (QStandardPaths::findExecutable(t.command.first()).isEmpty()) {
            skipped << QString::fromLatin1(t.name);
            continue;
        }
        SCOPED_TRACE(t.name);
        const QString file = m_dir.filePath(QStringLiteral("%1.txt").arg(QString::fromLatin1(t.name)));
        QStringList arguments = t.command.mid(1);
        // The shell opens the output file only after stty has finished, so once the file exists
        // the tty is raw and cat is about to read. Without raw mode the line discipline would hold
        // back text that has no line end.
        const QString shellCommand = QStringLiteral("stty raw -echo; exec cat > %1").arg(file);
        for (QString& argument : arguments) {
            // Only arguments with the placeholder are filled in, since arg() warns about a string
            // that has none.
            if (argument.contains(QLatin1String("%1")))
                argument = argument.arg(shellCommand);
        }
        QProcess terminal;
        terminal.start(t.command.first(), arguments);
        ASSERT_TRUE(terminal.waitForStarted());
        QString window;
        waitUntil(
            [&] {
                // Splitting empty output still gives one empty string, so last() is valid when
                // nothing was found. The search by title is the fallback for terminals whose
                // window belongs to another process than the one started here.
                window = xdotool({ "search", "--onlyvisible", "--pid", QString::number(terminal.processId()) })
                             .split(QLatin1Char('\n'))
                             .last();
                if (window.isEmpty())
                    window = xdotool({ "search", "--onlyvisible", "--name", "talvo-terminal" })
                                 .split(QLatin1Char('\n'))
                                 .last();
                // Needs both the window, to give it the focus, and the file, as the sign that the
                // shell inside is ready.
                return !window.isEmpty() && QFile::exists(file);
            },
            std::chrono::seconds(20));
        ASSERT_FALSE(window.isEmpty());
        // Waits for the focus change, because the plug-in sends its keys to whichever window has
        // the focus.
        xdotool({ "windowfocus", "--sync", window });

        offerClipboard(previous, "image/png");

        EXPECT_EQ(runTask(m_paste.pasteIntoCursorViaClipboardWithOutcome(QStringLiteral("echo eins"))),
            ClipboardPasteOutcome::pasted);
        // a marker typed afterwards shows that the text arrived exactly once before it
        EXPECT_TRUE(runTask(m_paste.pasteIntoCursor(QStringLiteral("|"))));
        const auto content = [&] { return fileContents(file); };
        waitUntil([&] { return content().endsWith("|"); });
        // An exact match: a text pasted twice would give "echo einsecho eins|", and a lost one
        // just "|".
        EXPECT_EQ(content(), QByteArray("echo eins|"));
        EXPECT_TRUE(readClipboardAs("image/png") == previous) << "the previous picture did not come back";

        // Some terminals keep their window in a server process (gnome-terminal): a window left behind
        // would take the focus from the targets of the tests that follow, so its X client goes too.
        xdotool({ "windowkill", window });
        terminal.kill();
        terminal.waitForFinished();
        // Each round closes what it finds but reports success only if its search was empty, so a
        // window closed in one round must be gone in a later one.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QString left = xdotool({ "search", "--name", "talvo-terminal" });
                for (const QString& w : left.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    xdotool({ "windowkill", w });
                return left.isEmpty();
            },
            std::chrono::seconds(10)))
            << "a terminal window stayed open";
    }
    // Terminals that aren't installed don't fail the test; naming them keeps a pass from looking
    // like proof for all of them.
    if (!skipped.isEmpty())
        std::printf("terminals not installed, not tried: %s\n", qPrintable(skipped.join(QStringLiteral(", "))));
}

TEST_F(X11Paste, TheTargetNeverReceivesThePreviousClipboard)
{
    stopTextTarget();
    const QString previousPicture = pictureFile();
    struct Case {
        const char* name;
        int fetchAfterMs; // -1: never
        bool reader; // a program that reads every new clipboard at once
        ClipboardPasteOutcome outcome;
    };
    // The fetch delays cover a quick and a slow target. The reader fetches every new clipboard
    // too, so the plug-in must not take its fetch for the target's: with a target that never
    // fetches, the outcome still has to be notConfirmed.
    const Case cases[] = {
        { "fetch at 0.2 s", 200, false, ClipboardPasteOutcome::pasted },
        { "fetch at 0.2 s, reader running", 200, true, ClipboardPasteOutcome::pasted },
        { "fetch at 1.6 s", 1600, false, ClipboardPasteOutcome::pasted },
        { "fetch at 1.6 s, reader running", 1600, true, ClipboardPasteOutcome::pasted },
        { "never fetches, reader running", -1, true, ClipboardPasteOutcome::notConfirmed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index in the table gives each case its own file, so text from an earlier case can't
        // satisfy a later one.
        const QString received = m_dir.filePath(QStringLiteral("received-%1.txt").arg(&c - cases));
        // Started first so that it owns the clipboard before the target and the reader are there,
        // and, being declared first, it is also stopped last.
        Helper previous({ "owner", "0", "altes Passwort", previousPicture });
        ASSERT_TRUE(previous.ready());
        Helper target({ "target", received, QString::number(c.fetchAfterMs) });
        ASSERT_TRUE(target.ready());
        // An optional because the reader process should exist only in some cases; it ends with the
        // iteration like the other helpers.
        std::optional<Helper> reader;
        if (c.reader)
            ASSERT_TRUE(reader.emplace(QStringList { "reader" }).ready());

        EXPECT_EQ(runTask(m_paste.pasteIntoCursorViaClipboardWithOutcome(QStringLiteral("Diktat"))), c.outcome);
        const auto got = [&] { return fileContents(received); };
        if (c.outcome == ClipboardPasteOutcome::pasted) {
            // The paste can end before the target has written what it fetched, so the file is
            // polled rather than read once.
            waitUntil([&] { return !got().isEmpty(); });
            EXPECT_EQ(got(), QByteArray("Diktat"));
            EXPECT_EQ(readClipboard(), QStringLiteral("altes Passwort"));
            EXPECT_TRUE(readClipboardAs("image/png") == picture());
        } else {
            EXPECT_EQ(got(), QByteArray());
            EXPECT_EQ(readClipboard(), QStringLiteral("Diktat")) << "the text must stay where the user can paste it";
        }
    }
}

TEST_F(X11Paste, ASlowPreviousOwnerLosesNothing)
{
    stopTextTarget();
    const QString previousPicture = pictureFile();
    struct Case {
        const char* name;
        int answerAfterMs; // -1: never
        ClipboardPasteOutcome outcome;
        // The text a reader finds after the paste: the old one if it could be saved, otherwise the
        // dictated one.
        QString clipboardAfter;
    };
    // A slow owner is waited for, and its contents come back whole. With one that never answers
    // the target still gets the text, but nothing can be restored, so the dictated text stays on
    // the clipboard.
    const Case cases[] = {
        { "answers after 1.5 s", 1500, ClipboardPasteOutcome::pasted, QStringLiteral("altes Passwort") },
        { "never answers", -1, ClipboardPasteOutcome::previousClipboardNotRestored, QStringLiteral("Diktat") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString received = m_dir.filePath(QStringLiteral("slow-%1.txt").arg(&c - cases));
        Helper previous({ "owner", QString::number(c.answerAfterMs), "altes Passwort", previousPicture });
        ASSERT_TRUE(previous.ready());
        // A delay of 0 keeps the target quick, so the previous owner is the only slow party in
        // this test.
        Helper target({ "target", received, "0" });
        ASSERT_TRUE(target.ready());
        EXPECT_EQ(runTask(m_paste.pasteIntoCursorViaClipboardWithOutcome(QStringLiteral("Diktat"))), c.outcome);
        const auto got = [&] { return fileContents(received); };
        waitUntil([&] { return !got().isEmpty(); });
        EXPECT_EQ(got(), QByteArray("Diktat"));
        EXPECT_EQ(readClipboard(), c.clipboardAfter);
        if (c.outcome == ClipboardPasteOutcome::pasted)
            EXPECT_TRUE(readClipboardAs("image/png") == picture()) << "a form after the slow one was dropped";
    }
}

TEST_F(X11Paste, TheClipboardPasteWorksWithANonLatinGroupActive)
{
    // With the Russian group active the key for V yields a Cyrillic letter, so the paste shortcut
    // works only if the plug-in allows for the group.
    KeyboardState state("us,ru", 1, false);
    setClipboard(QStringLiteral("vorher"));
    EXPECT_EQ(runTask(m_paste.pasteIntoCursorViaClipboardWithOutcome(QStringLiteral("Привет, Welt"))),
        ClipboardPasteOutcome::pasted);
    targetShows(QStringLiteral("Привет, Welt"));
    EXPECT_EQ(readClipboard(), QStringLiteral("vorher"));
    XkbStateRec xkb {};
    // Read while state still exists, because its destructor sets the group back to 0 and closes
    // this display.
    XkbGetState(state.display, XkbUseCoreKbd, &xkb);
    EXPECT_EQ(xkb.group, 1) << "the user's layout group was not given back";
}

TEST_F(X11Paste, QuittingHandsTheClipboardToAClipboardManager)
{
    // Has to be running before the plug-in goes away, as it is the one that must take over the
    // contents.
    Helper manager({ "manager" });
    ASSERT_TRUE(manager.ready());
    {
        // A runner of its own, whose end at the closing brace stands for quitting the program
        // while the fixture and its target live on.
        Runner runner;
        ASSERT_EQ(runner.loadPlugins(QCoreApplication::applicationDirPath()),
            QStringList { QStringLiteral("typeinto_plugin") });
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&runner));
        setClipboard(QStringLiteral("bleibt erhalten"));
        // The paste makes the plug-in the owner of the restored text, which is the state that has
        // to survive the quit.
        EXPECT_TRUE(runTask(m_paste.pasteIntoCursorViaClipboard(QStringLiteral("x"))));
        targetShows(QStringLiteral("x"));
        // the xclip that offered the text is gone: Talvo's plug-in is the only one serving it now
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    }
    // the manager takes the clipboard over once the plug-in's owner has gone
    waitUntil([] { return !readClipboard().isEmpty(); });
    // Without a handover the text would vanish with its owner, since X keeps clipboard contents in
    // the owning client and not in the server.
    EXPECT_EQ(readClipboard(), QStringLiteral("bleibt erhalten"));
}
