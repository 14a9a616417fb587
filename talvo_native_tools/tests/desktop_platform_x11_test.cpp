// The X11 desktop platform against the test X server: the frame shade as a window property, the
// compositing manager's selection, the keymap's first level.
#include "talvo_native_tools/desktop/desktop_platform.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

using talvo::native_tools::DesktopPlatform;

namespace {

// The connection belongs to Qt and must not be closed here. It needs the xcb platform plugin;
// under another one nativeInterface() returns null.
xcb_connection_t* connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The 0 in the request creates the atom if the server does not know it yet, so XCB_ATOM_NONE comes
// back only when the request fails. Replies are allocated by xcb and freed by the caller; free
// accepts null.
xcb_atom_t atom(const char* name)
{
    xcb_connection_t* c = connection();
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return a;
}

// Reads at most 64 four-byte units, or 256 bytes, and leaves the property in place. A property
// that is missing or has another type gives an empty value.
QByteArray stringProperty(xcb_window_t window, const char* name)
{
    xcb_connection_t* c = connection();
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(name), atom("UTF8_STRING"), 0, 64), nullptr);
    QByteArray value;
    if (reply)
        value
            = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

} // namespace

TEST(DesktopPlatformX11Test, FrameShadeIsTheWindowsGtkThemeVariant)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    QWidget window;
    // winId() creates the native window without showing it.
    const auto id = window.winId();
    // The repeated dark checks that a later call replaces the earlier value in both directions.
    for (const bool dark : { true, false, true }) {
        DesktopPlatform::current().setFrameShade(id, dark);
        EXPECT_EQ(stringProperty(id, "_GTK_THEME_VARIANT"), dark ? "dark" : "light");
    }
}

TEST(DesktopPlatformX11Test, SeeThroughWhileACompositingManagerHoldsItsSelection)
{
    auto& platform = DesktopPlatform::current();
    ASSERT_FALSE(platform.canShowThrough()) << "the test X server runs without a compositing manager";
    xcb_connection_t* c = connection();
    const xcb_atom_t selection = atom("_NET_WM_CM_S0");
    // Serves only as the selection's owner, standing in for a compositing manager, and is not
    // shown.
    QWidget owner;
    xcb_set_selection_owner(c, xcb_window_t(owner.winId()), selection, XCB_CURRENT_TIME);
    EXPECT_TRUE(platform.canShowThrough());
    // Gives the selection up again, which also leaves the server without a manager for later
    // tests. The answer has to follow the change, so a value cached at the first call would fail.
    xcb_set_selection_owner(c, XCB_NONE, selection, XCB_CURRENT_TIME);
    EXPECT_FALSE(platform.canShowThrough());
}

TEST(DesktopPlatformX11Test, KeySymbolIsTheFirstLevelOfTheKeymap)
{
    Display* display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    const struct {
        KeySym key; // found in the keymap by this symbol
        KeySym expected;
    } cases[] = {
        { XK_a, XK_a },
        { XK_exclam, XK_1 }, // Shift+1 is still the digit 1
        { XK_Control_R, XK_Control_R },
        { XK_KP_End, XK_KP_1 }, // the number pad's digit sits on its second level
        { XK_KP_Enter, XK_KP_Enter },
    };
    for (const auto& k : cases) {
        // The lookup finds a key that carries the symbol on some level, so XK_exclam leads to the
        // key of the digit 1. A result of 0 means the keymap has no such key.
        const KeyCode code = XKeysymToKeycode(display, k.key);
        ASSERT_NE(code, 0) << XKeysymToString(k.key);
        EXPECT_EQ(DesktopPlatform::current().keySymbol(code), std::uint32_t(k.expected)) << XKeysymToString(k.key);
    }
    // outside the X key codes
    EXPECT_EQ(DesktopPlatform::current().keySymbol(0), std::nullopt);
    // X key codes run from 8 to 255, so 7 and 256 are the nearest values outside.
    EXPECT_EQ(DesktopPlatform::current().keySymbol(7), std::nullopt);
    EXPECT_EQ(DesktopPlatform::current().keySymbol(256), std::nullopt);
}
