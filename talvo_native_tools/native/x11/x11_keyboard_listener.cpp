/*
 * Reports presses and releases of chosen keys from an X server as Windows virtual-key codes, using
 * XInput2 raw events. start opens a display connection of its own, selects events, fills the
 * keycode and synthetic-device tables and only then starts the thread. From there run reads the
 * connection, reloads a table when the server announces a change, and passes keys to onRawKey,
 * which calls the sink on that thread. The tables need no lock because of this order; the listened
 * codes, which setKeyCodes replaces from outside, have one.
 */
#include "talvo_native_tools/native/x11/x11_keyboard_listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace talvo::native_tools {

std::unique_ptr<KeyboardListenerBackend> createPlatformKeyboardListener()
{
    return std::make_unique<X11KeyboardListener>();
}

// Returns -1 for a keysym without a code here, which loadKeymap takes as a sign to try the key's
// next group.
int X11KeyboardListener::windowsKeyCodeFromKeysym(unsigned long keysym)
{
    // Windows codes for letters are the capital ASCII values, so XK_c gives 67, just as XK_C does
    // below.
    if (keysym >= XK_a && keysym <= XK_z)
        return int('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return int(keysym);
    if (keysym >= XK_0 && keysym <= XK_9)
        return int(keysym);
    // Number pad digits have codes of their own: XK_KP_5 gives 101, while XK_5 gives 53.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return int(96 + (keysym - XK_KP_0));
    if (keysym >= XK_F1 && keysym <= XK_F15)
        return int(112 + (keysym - XK_F1));
    switch (keysym) {
    case XK_Control_L:
        return 162;
    case XK_Control_R:
        return 163;
    case XK_Shift_L:
        return 160;
    case XK_Shift_R:
        return 161;
    case XK_Alt_L:
        return 164;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: // right Alt on many layouts, as Windows reports AltGr
        return 165;
    case XK_Super_L:
        return 91;
    case XK_Super_R:
        return 92;
    case XK_Return:
    case XK_KP_Enter:
        return 13;
    case XK_BackSpace:
        return 8;
    case XK_Tab:
    case XK_ISO_Left_Tab:
        return 9;
    case XK_space:
        return 32;
    case XK_Left:
        return 37;
    case XK_Up:
        return 38;
    case XK_Right:
        return 39;
    case XK_Down:
        return 40;
    case 0x1008ff1c: // XF86AudioRecord: the code the hotkeys expect for the media-record key
        // F10 gets the same code from the range above (112 + 9), so a listener for 121 hears both
        // keys.
        return 121;
    default:
        return -1;
    }
}

X11KeyboardListener::~X11KeyboardListener()
{
    stop();
}

std::string X11KeyboardListener::start(Sink sink)
{
    m_sink = std::move(sink);
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        // The variable only chooses the wording; the start has failed either way.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return wayland && *wayland ? "Wayland session without X11 access" : "no X11 display";
    }
    int event = 0, error = 0;
    int major = 2, minor = 2;
    // m_opcode is kept because run needs it to recognise XInput2 events among the generic ones.
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
        || XIQueryVersion(m_display, &major, &minor) != Success) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return "the X server has no XInput2";
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    // Devices come and go (the XTEST slaves among them): their changes arrive for all devices.
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask hierarchy { XIAllDevices, sizeof hierarchyBits, hierarchyBits };
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[] = { mask, hierarchy };
    // Events are selected before the tables are loaded, so a change that comes after loading is
    // already queued for run and not lost.
    XISelectEvents(m_display, DefaultRootWindow(m_display), masks, 2);
    XkbSelectEvents(m_display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    loadKeymap();
    loadSyntheticDevices();
    XFlush(m_display);
    if (pipe(m_wake) != 0) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return "cannot create the listener's wake-up pipe";
    }
    m_thread = std::thread([this] { run(); });
    return {};
}

void X11KeyboardListener::loadKeymap()
{
    // Keys the loop does not reach, or all keys if the map cannot be fetched, stay at -1 and are
    // never reported.
    m_keyCodeOf.fill(-1);
    // A fresh copy from the server: Xlib's cached map may lag behind a layout switch (setxkbmap).
    XkbDescPtr xkb = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && keycode < 256; ++keycode) {
        // The first group in which the key means something Talvo listens for: with "ru,us" the letter
        // keys give Cyrillic in group 0 and their Latin letters in group 1.
        const int groups = XkbKeyNumGroups(xkb, keycode);
        for (int group = 0; group < groups && m_keyCodeOf[size_t(keycode)] < 0; ++group) {
            const int width = XkbKeyGroupWidth(xkb, keycode, group);
            // Level 0 is the key without modifiers. A group without symbols yields NoSymbol, which
            // maps to -1 and lets the loop go on to the next group.
            KeySym keysym = width > 0 ? XkbKeySymEntry(xkb, keycode, 0, group) : NoSymbol;
            // The number pad's digits are its second level (the first is the cursor keys).
            if (keysym >= XK_KP_Home && keysym <= XK_KP_Delete && width > 1) {
                // A key with XK_KP_End first and XK_KP_1 second becomes 97. XK_KP_Delete usually
                // has a decimal sign second, which is no digit, so it keeps its keysym and maps to
                // -1.
                const KeySym digit = XkbKeySymEntry(xkb, keycode, 1, group);
                if (digit >= XK_KP_0 && digit <= XK_KP_9)
                    keysym = digit;
            }
            m_keyCodeOf[size_t(keycode)] = windowsKeyCodeFromKeysym(keysym);
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

void X11KeyboardListener::loadSyntheticDevices()
{
    // The set is rebuilt from scratch, as a device ID may be gone or belong to another device
    // after a hierarchy change.
    m_synthetic.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        // The server's XTEST slaves ("Virtual core XTEST keyboard"), through which every XTest client
        // types: Talvo's paste, xdotool, VNC servers.
        const auto& device = devices[i];
        if (device.use == XISlaveKeyboard && device.name && std::strstr(device.name, "XTEST"))
            m_synthetic.insert(device.deviceid);
    }
    XIFreeDeviceInfo(devices);
}

void X11KeyboardListener::setKeyCodes(std::set<int> codes)
{
    std::lock_guard lock(m_codesMutex);
    m_codes = std::move(codes);
}

void X11KeyboardListener::stop()
{
    // The byte wakes the thread from poll. Joining has to come before the closing below, because
    // the thread still uses both the pipe and the display.
    if (m_thread.joinable()) {
        const char quit = 'q';
        [[maybe_unused]] auto written = write(m_wake[1], &quit, 1);
        m_thread.join();
    }
    for (int& fd : m_wake) {
        if (fd >= 0)
            close(fd);
        // Marking the descriptors closed, and the display null further down, lets stop run again
        // from the destructor without closing anything twice.
        fd = -1;
    }
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

void X11KeyboardListener::onRawKey(int sourceId, int keycode, bool down)
{
    // The keycode indexes tables of 256 entries, so anything else is dropped first.
    if (keycode <= 0 || keycode >= 256)
        return;
    // Auto-repeat arrives as presses without releases: only the first one counts. Each source keeps
    // its own state, so a synthetic press and release of a key the user holds leaves the user's
    // release to be reported.
    auto& state = m_down[sourceId];
    const bool changed = state[size_t(keycode)] != down;
    state[size_t(keycode)] = down;
    const int code = m_keyCodeOf[size_t(keycode)];
    bool listened = false;
    {
        // The lock covers only the lookup. The sink is called after its release and may therefore
        // call setKeyCodes itself.
        std::lock_guard lock(m_codesMutex);
        listened = code >= 0 && m_codes.contains(code);
    }
    // Keys from XTEST devices are passed on with the flag set, Talvo's own among them; the sink
    // has to decide what to do with them.
    if (changed && listened)
        m_sink(code, down, m_synthetic.contains(sourceId));
}

void X11KeyboardListener::run()
{
    int xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOpcode = 0;
    // Xkb events share one type number, assigned by the server, which this call puts into xkbEvent
    // for the comparison below.
    XkbQueryExtension(m_display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor);
    pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
    for (;;) {
        // The queue is emptied before polling, because Xlib may already have read events off the
        // socket, and poll would not wake for those.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == xkbEvent) {
                loadKeymap();
                continue;
            }
            if (event.type == MappingNotify) {
                // Brings Xlib's own cached mapping up to date; loadKeymap then refills the table.
                XRefreshKeyboardMapping(&event.xmapping);
                loadKeymap();
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            // XGetEventData comes last, so data is fetched only for XInput2 events. Once it
            // succeeds, XFreeEventData has to follow, which is why the branches below do not leave
            // early.
            if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_HierarchyChanged) {
                loadSyntheticDevices();
            } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                onRawKey(raw->sourceid, raw->detail, cookie->evtype == XI_RawKeyPress);
            }
            XFreeEventData(m_display, cookie);
        }
        fds[0].revents = fds[1].revents = 0;
        // A poll cut short by a signal is simply tried again.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        // A lost server connection ends the thread; stop still joins it and cleans up.
        if (fds[0].revents & (POLLHUP | POLLERR))
            return;
    }
}

} // namespace talvo::native_tools
