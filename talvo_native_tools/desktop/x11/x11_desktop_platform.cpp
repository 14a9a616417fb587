/*
 * Answers the desktop calls by three routes: xcb requests on Qt's own connection for compositing
 * and the frame shade, the Xkb keymap for key symbols, and /proc with the boot clock for the
 * process age. The window and key calls go through x11() and give up when it is null; the process
 * age needs no X server.
 */
#include "talvo_native_tools/desktop/x11/x11_desktop_platform.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <ctime>
#include <unistd.h>

namespace talvo::native_tools {

namespace {

// Keysym values (X11/keysymdef.h).
constexpr std::uint32_t kKeypadHome = 0xff95, kKeypadDelete = 0xff9f, kKeypad0 = 0xffb0, kKeypad9 = 0xffb9;

// Null before the QGuiApplication exists and when Qt runs on another platform plug-in, so callers
// test it each time.
QNativeInterface::QX11Application* x11()
{
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// Waits for the server's reply, which xcb allocates and the caller frees. With onlyIfExists an
// unknown name gives XCB_ATOM_NONE instead of creating the atom.
xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

} // namespace

std::unique_ptr<DesktopPlatform> createPlatformDesktop()
{
    return std::make_unique<X11DesktopPlatform>();
}

bool X11DesktopPlatform::canShowThrough()
{
    auto* x = x11();
    if (!x)
        return false;
    xcb_connection_t* c = x->connection();
    const xcb_atom_t selection = internAtom(c, QByteArrayLiteral("_NET_WM_CM_S0"), true); // one X screen, as Qt uses it
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    // A running compositing manager owns this selection. It is asked afresh on each call, so one
    // that starts or stops later is noticed.
    const bool composited = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return composited;
}

void X11DesktopPlatform::setFrameShade(std::uintptr_t window, bool dark)
{
    auto* x = x11();
    if (!x || !window)
        return;
    xcb_connection_t* c = x->connection();
    static const xcb_atom_t property = internAtom(c, QByteArrayLiteral("_GTK_THEME_VARIANT"), false);
    static const xcb_atom_t type = internAtom(c, QByteArrayLiteral("UTF8_STRING"), false);
    if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
        return;
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), property, type, 8,
        static_cast<uint32_t>(value.size()), value.constData());
    // xcb only queues the request; without the flush the new shade could wait until something else
    // is sent.
    xcb_flush(c);
}

std::optional<std::uint32_t> X11DesktopPlatform::keySymbol(std::uint32_t keycode)
{
    // X keycodes run from 8 to 255, so the KeyCode casts below lose nothing.
    if (keycode < 8 || keycode > 255 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto* x = x11();
    Display* display = x ? x->display() : nullptr;
    if (!display)
        return std::nullopt;
    std::uint32_t keysym = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0);
    // The number pad's digits sit on the second level (the first is the cursor keys).
    if (keysym >= kKeypadHome && keysym <= kKeypadDelete) {
        // Keypad 1 gives KP_End (0xff9c) on the first level and KP_1 (0xffb1) on the second, so
        // 0xffb1 is returned. A second level that is no digit, as on the decimal key, leaves the
        // first-level symbol.
        const std::uint32_t second = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 1);
        if (second >= kKeypad0 && second <= kKeypad9)
            keysym = second;
    }
    return keysym;
}

std::optional<std::int64_t> X11DesktopPlatform::processAgeMs()
{
    // Field 22 of /proc/self/stat: the start in clock ticks since boot. The command name (field 2)
    // may hold spaces, so the fields are counted after its closing parenthesis.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // Skipping the parenthesis and the space makes field 3 index 0, so field 22 is index 19.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const double startTicks = fields.size() > 19 ? fields[19].toDouble(&ok) : 0;
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now {};
    if (!ok || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    // With 100 ticks a second, a start at tick 5000 is 50000 ms after boot; at 52500 ms the age is
    // 2500.
    return std::int64_t(nowMs - startTicks * 1000.0 / double(hz));
}

} // namespace talvo::native_tools
