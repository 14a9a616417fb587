#include "typeinto_plugin/x11/x11_paste_backend.h"

#include "typeinto_plugin/typeinto_plugin.h"
#include "typeinto_plugin/x11/x11_clipboard_owner.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace talvo::desktop_autopaste {

namespace {

// Xlib's default handler ends the process on any protocol error (a requestor window that vanished,
// a refused keymap change); here such errors only make the operation fail.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

struct DisplayHandle {
    Display* display = XOpenDisplay(nullptr);
    ~DisplayHandle()
    {
        if (display)
            XCloseDisplay(display);
    }
};

std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            unsigned char cc = text[i + k];
            valid = (cc >> 6) == 2;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (!valid) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

KeySym keysymFor(char32_t cp)
{
    if (cp == '\r')
        return XK_Return;
    if (cp == '\t')
        return XK_Tab;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
        return NoSymbol; // other control characters have no key
    if (cp < 0x100)
        return KeySym(cp);
    return KeySym(0x01000000 + cp);
}

class Keyboard {
public:
    explicit Keyboard(Display* display)
        : m_display(display)
    {
        XDisplayKeycodes(display, &m_min, &m_max);
        m_map = XGetKeyboardMapping(display, KeyCode(m_min), m_max - m_min + 1, &m_perCode);
        // Keys produce the symbols of the active group (a second layout after a switch), and Caps
        // Lock turns the case of letters around.
        XkbStateRec state {};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
            m_group = state.group;
            m_capsLock = (state.locked_mods & LockMask) != 0;
        }
        m_xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    }
    ~Keyboard()
    {
        if (m_xkb)
            XkbFreeKeyboard(m_xkb, 0, True);
        if (m_map)
            XFree(m_map);
    }

    struct Key {
        KeyCode code = 0;
        bool shift = false;
    };

    // Keycode and Shift state that give a keysym in the active group with the current Caps Lock state.
    // A symbol only other groups have is not found: the caller lends it a spare keycode.
    std::optional<Key> find(KeySym sym) const
    {
        if (!m_map || sym == NoSymbol)
            return std::nullopt;
        for (bool shift : { false, true })
            for (int code = m_min; code <= m_max; ++code)
                if (produced(KeyCode(code), shift) == sym)
                    return Key { KeyCode(code), shift };
        return std::nullopt;
    }

    // The keysym a key gives with or without Shift, in the active group and with the locked Caps Lock,
    // as XKB clients work it out: the key type picks the level, and an unconsumed Lock capitalises.
    KeySym produced(KeyCode code, bool shift) const
    {
        if (!m_xkb)
            return !m_capsLock && m_group == 0 && m_perCode > int(shift)
                ? m_map[(code - m_min) * m_perCode + int(shift)]
                : NoSymbol;
        const int groups = XkbKeyNumGroups(m_xkb, code);
        if (groups == 0)
            return NoSymbol;
        // A key with fewer groups than the active one wraps around, as the server does (Shift, digits).
        const int group = int(m_group) % groups;
        const XkbKeyTypePtr type = XkbKeyKeyType(m_xkb, code, group);
        const unsigned mods = (shift ? ShiftMask : 0) | (m_capsLock ? LockMask : 0);
        const unsigned relevant = mods & type->mods.mask;
        int level = 0;
        unsigned preserved = 0;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (entry.active && entry.mods.mask == relevant) {
                level = entry.level;
                if (type->preserve)
                    preserved = type->preserve[i].mask;
                break;
            }
        }
        if (level >= XkbKeyGroupWidth(m_xkb, code, group))
            return NoSymbol;
        KeySym sym = XkbKeySymEntry(m_xkb, code, level, group);
        const unsigned consumed = type->mods.mask & ~preserved;
        if ((mods & LockMask) && !(consumed & LockMask)) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(sym, &lower, &upper);
            sym = upper;
        }
        return sym;
    }

    // Like find, but a symbol only another group has is found there too (Latin "v" while a Cyrillic
    // group is active); `group` tells which group must be active for the key to give it.
    std::optional<Key> findInAnyGroup(KeySym sym, unsigned char& group)
    {
        const unsigned char active = m_group;
        std::optional<Key> key = find(sym);
        group = active;
        for (unsigned char g = 0; !key && g < XkbNumKbdGroups; ++g) {
            m_group = g;
            if ((key = find(sym)))
                group = g;
        }
        m_group = active;
        return key;
    }
    unsigned char group() const { return m_group; }

    // Fetches the keymap again after keycodes were lent symbols.
    void refresh()
    {
        if (m_xkb)
            XkbGetUpdatedMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, m_xkb);
    }

    // Keycodes without any symbol, used for characters the layout lacks.
    std::vector<KeyCode> spareCodes() const
    {
        std::vector<KeyCode> spare;
        for (int code = m_min; m_map && code <= m_max; ++code) {
            bool empty = true;
            for (int k = 0; k < m_perCode && empty; ++k)
                empty = m_map[(code - m_min) * m_perCode + k] == NoSymbol;
            if (empty)
                spare.push_back(KeyCode(code));
        }
        return spare;
    }

    // Lends the keycode a symbol: letters get their lower and upper case on the two levels of one
    // group, as on a real key, so that Shift and Caps Lock act on them as usual. `stored` is the first
    // column, for the restore.
    std::optional<Key> assign(KeyCode code, KeySym sym, KeySym& stored)
    {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        std::vector<KeySym> row(m_perCode, NoSymbol);
        if (lower != upper && m_perCode >= 2) {
            row[0] = lower;
            row[1] = upper;
        } else {
            row.assign(m_perCode, sym);
        }
        XChangeKeyboardMapping(m_display, code, m_perCode, row.data(), 1);
        XSync(m_display, False);
        stored = row[0];
        refresh();
        for (bool shift : { false, true })
            if (produced(code, shift) == sym)
                return Key { code, shift };
        return std::nullopt;
    }

    // Gives borrowed keycodes their empty rows back, unless something else has remapped them since.
    void restore(const std::map<unsigned char, unsigned long>& borrowed)
    {
        std::vector<KeySym> row(m_perCode, NoSymbol);
        for (auto [code, sym] : borrowed) {
            if (!m_map || code < m_min || code > m_max || m_map[(code - m_min) * m_perCode] != sym)
                continue;
            XChangeKeyboardMapping(m_display, code, m_perCode, row.data(), 1);
            for (int k = 0; k < m_perCode; ++k)
                m_map[(code - m_min) * m_perCode + k] = NoSymbol;
        }
        XSync(m_display, False);
    }

    bool press(KeyCode code, bool down) { return XTestFakeKeyEvent(m_display, code, down, CurrentTime) != 0; }

    bool tap(const Key& key, const std::optional<Key>& shift)
    {
        if (key.shift && !(shift && press(shift->code, true)))
            return false;
        bool ok = press(key.code, true) && press(key.code, false);
        if (key.shift)
            ok = press(shift->code, false) && ok;
        return ok;
    }

private:
    Display* m_display;
    int m_min = 0, m_max = 0, m_perCode = 0;
    KeySym* m_map = nullptr;
    XkbDescPtr m_xkb = nullptr;
    unsigned char m_group = 0;
    bool m_capsLock = false;
};

// Which keys paste in the focused program, by default: measured with the terminals themselves.
enum class PasteKeys {
    controlV,
    controlShiftV, // VTE terminals, lxterminal, sakura, qterminal, kitty, st, konsole
    shiftInsertPrimary, // xterm and uxterm bind nothing to CLIPBOARD; Shift+Insert pastes PRIMARY
    controlAltV, // urxvt pastes CLIPBOARD with Ctrl+Alt+V (Shift+Insert is PRIMARY there too)
};

PasteKeys pasteKeysForClass(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::set<std::string> primary = { "xterm", "uxterm" };
    static const std::set<std::string> controlAlt = { "urxvt", "rxvt", "urxvt-256color", "rxvt-unicode" };
    static const std::set<std::string> controlShift = { "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
        "org.gnome.console", "kgx", "konsole", "kitty", "alacritty", "org.wezfurlong.wezterm", "wezterm", "wezterm-gui",
        "foot", "footclient", "tilix", "com.gexperts.tilix", "terminator", "lxterminal", "xfce4-terminal",
        "mate-terminal", "qterminal", "terminology", "st", "st-256color", "stterm", "sakura", "guake", "tilda",
        "yakuake", "ptyxis", "org.gnome.ptyxis" };
    if (primary.count(name))
        return PasteKeys::shiftInsertPrimary;
    if (controlAlt.count(name))
        return PasteKeys::controlAltV;
    if (controlShift.count(name))
        return PasteKeys::controlShiftV;
    return PasteKeys::controlV;
}

// The window that gets our keystrokes: the focus window, or under "pointer root" focus the window
// below the pointer.
Window focusedWindow(Display* display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {
        Window rootReturn, child = None;
        int rx, ry, wx, wy;
        unsigned int mask;
        XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        focus = child;
    }
    return focus;
}

// The paste keys of the application that owns the window: up to the first window with a class (the
// application's top-level window). The class decides first, then the instance name (uxterm's class is
// "UXTerm", its name "xterm").
PasteKeys pasteKeysFor(Display* display, Window focus)
{
    const Window root = DefaultRootWindow(display);
    for (Window window = focus; window != None && window != root;) {
        XClassHint hint {};
        if (XGetClassHint(display, window, &hint)) {
            PasteKeys keys = hint.res_class ? pasteKeysForClass(hint.res_class) : PasteKeys::controlV;
            if (keys == PasteKeys::controlV && hint.res_name)
                keys = pasteKeysForClass(hint.res_name);
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            return keys;
        }
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    return PasteKeys::controlV;
}

// Windows of one client share the high bits of their ids (the server hands each connection its own
// id range), so a request from a hidden clipboard window of the focused program is recognised. The
// mask of that range is the same for every client; Xlib keeps it in its display's `private4`
// (`resource_mask` in Xlibint.h).
bool sameClient(Display* display, Window a, Window b)
{
    const XID mask = reinterpret_cast<_XPrivDisplay>(display)->private4;
    return a != None && b != None && (a & ~mask) == (b & ~mask);
}

// The keyboards themselves, as opposed to the server's XTest devices through which all synthetic
// keys (ours included) arrive. A key the user holds is down on its keyboard, and goes up there when the
// user lets go, whatever synthetic events did to the shared state meanwhile.
class Keyboards {
public:
    explicit Keyboards(Display* display)
        : m_display(display)
    {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
            return;
        int major = 2, minor = 0;
        if (XIQueryVersion(display, &major, &minor) != Success)
            return;
        const Atom xtestProperty = XInternAtom(display, "XTEST Device", True);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XISlaveKeyboard || isXTest(display, devices[i], xtestProperty))
                continue;
            if (XDevice* device = XOpenDevice(display, XID(devices[i].deviceid)))
                m_devices.push_back(device);
        }
        if (devices)
            XIFreeDeviceInfo(devices);
    }
    ~Keyboards()
    {
        for (XDevice* device : m_devices)
            XCloseDevice(m_display, device);
    }
    Keyboards(const Keyboards&) = delete;
    Keyboards& operator=(const Keyboards&) = delete;

    bool holdDown(KeyCode code) const
    {
        for (XDevice* device : m_devices) {
            XDeviceState* state = XQueryDeviceState(m_display, device);
            if (!state)
                continue;
            bool down = false;
            auto* item = state->data;
            for (int i = 0; i < state->num_classes; ++i) {
                if (item->c_class == KeyClass) {
                    const auto* keys = reinterpret_cast<const XKeyState*>(item);
                    down = keys->keys[code / 8] & (1 << (code % 8));
                }
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
            if (down)
                return true;
        }
        return false;
    }

private:
    static bool isXTest(Display* display, const XIDeviceInfo& device, Atom xtestProperty)
    {
        if (std::string_view(device.name).find("XTEST") != std::string_view::npos)
            return true;
        if (xtestProperty == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XIGetProperty(display, device.deviceid, xtestProperty, 0, 1, False,
                               AnyPropertyType, &type, &format, &items, &after, &data)
                == Success
            && type != None;
        if (data)
            XFree(data);
        return found;
    }
    Display* m_display;
    std::vector<XDevice*> m_devices;
};

// Keys the user holds down (a hotkey such as right Ctrl, Shift, Alt, AltGr, Super) would turn
// synthetic keys into shortcuts: they are released for the call and pressed again afterwards, as
// the user left them. A key the user lets go of meanwhile stays up: pressed again, it would stay down
// with nobody holding it. Lock keys are left alone, pressing one again would toggle it.
class HeldModifiersReleased {
public:
    explicit HeldModifiersReleased(Display* display)
        : m_display(display)
    {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map)
            return;
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))
                || std::find_if(m_held.begin(), m_held.end(), [&](const Held& h) { return h.code == code; })
                    != m_held.end())
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            if (sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock)
                continue;
            m_held.push_back({ code, false });
        }
        XFreeModifiermap(map);
        if (m_held.empty())
            return;
        m_keyboards.emplace(display);
        for (Held& held : m_held)
            held.onKeyboard = m_keyboards->holdDown(held.code);
        for (const Held& held : m_held)
            XTestFakeKeyEvent(display, held.code, False, CurrentTime);
        XSync(display, False);
    }
    ~HeldModifiersReleased()
    {
        if (m_held.empty())
            return;
        // A key held through XTest (another tool) cannot be told from our own release: it comes back.
        for (const Held& held : m_held)
            if (!held.onKeyboard || m_keyboards->holdDown(held.code))
                XTestFakeKeyEvent(m_display, held.code, True, CurrentTime);
        XSync(m_display, False);
    }
    HeldModifiersReleased(const HeldModifiersReleased&) = delete;
    HeldModifiersReleased& operator=(const HeldModifiersReleased&) = delete;

private:
    struct Held {
        KeyCode code;
        bool onKeyboard; // held on a keyboard itself, not only through XTest
    };
    Display* m_display;
    std::vector<Held> m_held;
    std::optional<Keyboards> m_keyboards;
};

// Clients read a changed keymap when they handle its notification, which can be after our key events
// have been sent. When a long text needs more characters than there are spare keycodes, the target
// gets this long to catch up before the keycodes are reused.
constexpr auto kKeymapGrace = std::chrono::milliseconds(300);

bool hasXTest(Display* display)
{
    int event, error, major, minor;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

// Waits for an event on the window, up to the deadline.
bool waitForEvent(Display* display, Window window, int type, XEvent& event, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (XCheckTypedWindowEvent(display, window, type, &event))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        poll(&fd, 1, int(left.count()));
        XPending(display);
    }
}

// What the restore after a paste keeps of the previous clipboard at most, and how long its owner may
// take for one form (a busy program, a large image) and for all of them.
constexpr size_t kClipboardSaveLimit = 32 * 1024 * 1024;
constexpr auto kClipboardTargetTime = std::chrono::milliseconds(3000);
constexpr auto kClipboardSaveTime = std::chrono::milliseconds(10000);

enum class Fetched { ok, refused, incomplete };

// Fetches one target of a selection as a requestor, large answers (INCR) included.
Fetched fetchTarget(Display* display, Window window, Atom selection, Atom target, Atom property,
    std::chrono::steady_clock::time_point deadline, ClipboardItem& item)
{
    const Atom incr = XInternAtom(display, "INCR", False);
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!waitForEvent(display, window, SelectionNotify, event, left()))
        return Fetched::incomplete;
    if (event.xselection.property == None)
        return Fetched::refused;
    const auto bytesOf = [](int format, unsigned long count) {
        return count * (format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1);
    };
    item = ClipboardItem {};
    item.target = target;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(
            display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return Fetched::refused;
    if (type != incr) {
        item.type = type;
        item.format = format;
        item.count = count;
        if (data)
            item.data.assign(reinterpret_cast<char*>(data), bytesOf(format, count));
        if (data)
            XFree(data);
        return type == None ? Fetched::refused : Fetched::ok;
    }
    if (data)
        XFree(data);
    // Large contents come in chunks, each announced by a new property value; an empty one ends them.
    for (;;) {
        if (!waitForEvent(display, window, PropertyNotify, event, left()))
            return Fetched::incomplete;
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
            continue;
        data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                &count, &after, &data)
            != Success)
            return Fetched::incomplete;
        const bool done = count == 0;
        if (!done) {
            item.type = type;
            item.format = format;
            item.count += count;
            item.data.append(reinterpret_cast<char*>(data), bytesOf(format, count));
        }
        if (data)
            XFree(data);
        if (done)
            return Fetched::ok;
        if (item.data.size() > kClipboardSaveLimit)
            return Fetched::incomplete;
    }
}

// A selection's contents as they were before the paste: every form its owner offered.
struct SelectionSnapshot {
    bool owned = false; // somebody owned the selection
    bool complete = true; // every offered form was read in time and within the size limit
    std::vector<ClipboardItem> items;
};

// Reads every form the selection's owner offers (text, images, rich text, file lists), as clipboard
// managers save them.
SelectionSnapshot readSelection(Display* display, Atom selection)
{
    SelectionSnapshot snapshot;
    if (XGetSelectionOwner(display, selection) == None)
        return snapshot;
    snapshot.owned = true;
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    // Targets that are requests or side effects rather than contents.
    const std::set<Atom> notContents
        = { targetsAtom, XInternAtom(display, "MULTIPLE", False), XInternAtom(display, "TIMESTAMP", False),
              XInternAtom(display, "DELETE", False), XInternAtom(display, "SAVE_TARGETS", False),
              XInternAtom(display, "INSERT_SELECTION", False), XInternAtom(display, "INSERT_PROPERTY", False) };
    const Atom property = XInternAtom(display, "TALVO_PREVIOUS_CLIPBOARD", False);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const auto start = std::chrono::steady_clock::now();
    const auto deadlineFor
        = [&] { return std::min(start + kClipboardSaveTime, std::chrono::steady_clock::now() + kClipboardTargetTime); };

    std::vector<Atom> targets;
    ClipboardItem offered;
    const Fetched listed = fetchTarget(display, window, selection, targetsAtom, property, deadlineFor(), offered);
    if (listed == Fetched::ok && offered.format == 32) {
        const auto* atoms = reinterpret_cast<const long*>(offered.data.data());
        for (unsigned long i = 0; i < offered.count; ++i)
            if (!notContents.count(Atom(atoms[i]))
                && std::find(targets.begin(), targets.end(), Atom(atoms[i])) == targets.end())
                targets.push_back(Atom(atoms[i]));
    } else if (listed == Fetched::incomplete) {
        snapshot.complete = false;
    } else {
        targets = { XInternAtom(display, "UTF8_STRING", False), XA_STRING };
    }
    size_t total = 0;
    for (Atom target : targets) {
        if (!snapshot.complete)
            break;
        ClipboardItem item;
        const Fetched fetched = fetchTarget(display, window, selection, target, property, deadlineFor(), item);
        if (fetched == Fetched::refused)
            continue; // the owner offers it but has nothing for it: nothing is lost
        if (fetched == Fetched::incomplete || total + item.data.size() > kClipboardSaveLimit) {
            snapshot.complete = false;
            break;
        }
        total += item.data.size();
        snapshot.items.push_back(std::move(item));
    }
    XDestroyWindow(display, window);
    return snapshot;
}

} // namespace

std::string utf8ToLatin1(const std::string& utf8)
{
    std::string out;
    for (char32_t cp : decodeUtf8(utf8))
        out.push_back(cp < 0x100 ? char(cp) : '?');
    return out;
}

X11PasteBackend::X11PasteBackend()
{
    XSetErrorHandler(&ignoreXError);
    m_restorer = std::thread([this] { restoreKeymapWhenQuiet(); });
}

X11PasteBackend::~X11PasteBackend()
{
    {
        std::lock_guard lock(m_keymapMutex);
        m_stopping = true;
        m_restoreAt = std::chrono::steady_clock::now();
    }
    m_keymapChanged.notify_all();
    m_restorer.join();
}

void X11PasteBackend::restoreKeymapWhenQuiet()
{
    std::unique_lock lock(m_keymapMutex);
    for (;;) {
        m_keymapChanged.wait(lock, [&] { return m_stopping || !m_borrowed.empty(); });
        if (m_borrowed.empty())
            return;
        if (!m_keymapChanged.wait_until(lock, m_restoreAt, [&] { return m_stopping; })
            && std::chrono::steady_clock::now() < m_restoreAt)
            continue; // typing happened meanwhile: wait for the new deadline
        DisplayHandle handle;
        if (handle.display) {
            Keyboard keyboard(handle.display);
            keyboard.restore(m_borrowed);
        }
        m_borrowed.clear();
        if (m_stopping)
            return;
    }
}

X11ClipboardOwner* X11PasteBackend::owner(std::unique_ptr<X11ClipboardOwner>& slot, const char* selection)
{
    if (!slot || !slot->connected())
        slot = std::make_unique<X11ClipboardOwner>(selection);
    return slot->connected() ? slot.get() : nullptr;
}

bool X11PasteBackend::typeText(const std::string& utf8)
{
    std::u32string text = decodeUtf8(utf8);
    if (text.empty())
        return true;
    DisplayHandle handle;
    Display* display = handle.display;
    if (!display || !hasXTest(display))
        return false;

    std::unique_lock lock(m_keymapMutex);
    HeldModifiersReleased held(display);
    // Caps Lock would capitalise letters on keys that cannot undo it with Shift: it is released while
    // typing and locked again afterwards, as the user left it.
    struct CapsLockReleased {
        Display* display;
        bool wasLocked = false;
        explicit CapsLockReleased(Display* d)
            : display(d)
        {
            XkbStateRec state {};
            wasLocked = XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
            if (wasLocked) {
                XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
                XSync(display, False);
            }
        }
        ~CapsLockReleased()
        {
            if (wasLocked) {
                XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
                XSync(display, False);
            }
        }
    } capsLock(display);
    // Characters borrowed by earlier calls are still mapped and are found like any other key.
    Keyboard keyboard(display);
    auto shift = keyboard.find(XK_Shift_L);
    auto enter = keyboard.find(XK_Return);
    std::vector<KeyCode> spare = keyboard.spareCodes();
    size_t nextSpare = 0;
    std::map<KeySym, Keyboard::Key> borrowedNow;
    bool ok = true;

    for (size_t i = 0; i < text.size() && ok; ++i) {
        char32_t cp = text[i];
        if (cp == '\n') {
            ok = shift && enter && keyboard.press(shift->code, true) && keyboard.press(enter->code, true)
                && keyboard.press(enter->code, false) && keyboard.press(shift->code, false);
            continue;
        }
        KeySym sym = keysymFor(cp);
        if (sym == NoSymbol)
            continue;
        auto key = keyboard.find(sym);
        if (!key) {
            auto it = borrowedNow.find(sym);
            if (it == borrowedNow.end()) {
                if (nextSpare == spare.size()) {
                    // Every spare keycode is in use: let the target catch up, then free them all.
                    XSync(display, False);
                    std::this_thread::sleep_for(kKeymapGrace);
                    keyboard.restore(m_borrowed);
                    m_borrowed.clear();
                    borrowedNow.clear();
                    spare = keyboard.spareCodes();
                    nextSpare = 0;
                    if (spare.empty())
                        return false;
                }
                KeyCode code = spare[nextSpare++];
                KeySym stored = sym;
                const auto lent = keyboard.assign(code, sym, stored);
                m_borrowed[code] = stored;
                if (!lent)
                    return false; // the server gives the key another symbol than the one lent
                it = borrowedNow.emplace(sym, *lent).first;
            }
            key = it->second;
        }
        ok = keyboard.tap(*key, shift);
    }
    XSync(display, False);
    if (!m_borrowed.empty()) {
        m_restoreAt = std::chrono::steady_clock::now() + kKeymapQuiet;
        m_keymapChanged.notify_all();
    }
    return ok;
}

PasteOutcome X11PasteBackend::pasteViaClipboard(const std::string& utf8)
{
    if (utf8.empty())
        return PasteOutcome::pasted;
    DisplayHandle handle;
    Display* display = handle.display;
    if (!display || !hasXTest(display))
        return PasteOutcome::failed;
    X11ClipboardOwner* clipboard = owner(m_owner, "CLIPBOARD");
    if (!clipboard)
        return PasteOutcome::failed;

    const Window focus = focusedWindow(display);
    const PasteKeys method = pasteKeysFor(display, focus);
    X11ClipboardOwner* primary = nullptr;
    if (method == PasteKeys::shiftInsertPrimary && !(primary = owner(m_primaryOwner, "PRIMARY")))
        return PasteOutcome::failed;

    // Every key is looked up before the clipboard is taken: a layout without them changes nothing.
    Keyboard keyboard(display);
    unsigned char group = keyboard.group();
    std::optional<Keyboard::Key> key;
    std::vector<KeySym> modifiers;
    if (method == PasteKeys::shiftInsertPrimary) {
        key = keyboard.findInAnyGroup(XK_Insert, group);
        modifiers = { XK_Shift_L };
    } else {
        // The key that gives "v"; with Caps Lock on it needs no Shift of its own. A layout without a
        // Latin "v" in the active group (Russian) pastes in the group that has it.
        for (KeySym sym : { XK_v, XK_V })
            if (!key)
                key = keyboard.find(sym);
        for (KeySym sym : { XK_v, XK_V })
            if (!key)
                key = keyboard.findInAnyGroup(sym, group);
        modifiers = { XK_Control_L };
        if (method == PasteKeys::controlShiftV)
            modifiers.push_back(XK_Shift_L);
        if (method == PasteKeys::controlAltV)
            modifiers.push_back(XK_Alt_L);
    }
    std::vector<KeyCode> modifierCodes;
    for (KeySym sym : modifiers) {
        unsigned char unused = 0;
        auto modifier = keyboard.findInAnyGroup(sym, unused);
        if (!modifier)
            return PasteOutcome::failed;
        modifierCodes.push_back(modifier->code);
    }
    if (!key)
        return PasteOutcome::failed;

    const Atom clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
    const Atom primaryAtom = XInternAtom(display, "PRIMARY", False);
    SelectionSnapshot previous = readSelection(display, clipboardAtom);
    SelectionSnapshot previousPrimary = primary ? readSelection(display, primaryAtom) : SelectionSnapshot {};
    if (!clipboard->setText(utf8) || (primary && !primary->setText(utf8)))
        return PasteOutcome::failed;
    // The owner threads serve the target's requests during the waits.
    std::this_thread::sleep_for(kBeforePaste);

    const size_t servedBefore = clipboard->textRequestors().size();
    const size_t servedPrimaryBefore = primary ? primary->textRequestors().size() : 0;
    bool sent = true;
    {
        HeldModifiersReleased held(display);
        const unsigned char active = keyboard.group();
        if (group != active)
            XkbLockGroup(display, XkbUseCoreKbd, group);
        size_t pressed = 0;
        for (; pressed < modifierCodes.size() && sent; ++pressed)
            sent = keyboard.press(modifierCodes[pressed], true);
        sent = sent && keyboard.press(key->code, true) && keyboard.press(key->code, false);
        while (pressed > 0)
            sent = keyboard.press(modifierCodes[--pressed], false) && sent;
        if (group != active)
            XkbLockGroup(display, XkbUseCoreKbd, active);
        XSync(display, False);
    }
    if (!sent)
        return PasteOutcome::failed; // the dictated text stays on the clipboard

    // Only a fetch by the focused program itself counts: a clipboard manager or another reader that
    // takes every new clipboard must not make the old text come back before the target has read.
    const auto fetchedByTarget = [&](X11ClipboardOwner* selection, size_t before) {
        if (!selection)
            return false;
        const auto requestors = selection->textRequestors();
        return std::any_of(requestors.begin() + long(std::min(before, requestors.size())), requestors.end(),
            [&](Window requestor) { return sameClient(display, requestor, focus); });
    };
    const auto limit = std::chrono::steady_clock::now() + kTargetFetchLimit;
    bool fetched = false;
    while (!(fetched = fetchedByTarget(clipboard, servedBefore) || fetchedByTarget(primary, servedPrimaryBefore))
        && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!fetched)
        return PasteOutcome::notConfirmed;
    // The target may ask again (another form) or copy something itself right after the paste: the
    // previous clipboard comes back once requests have been quiet for a moment.
    const auto requests
        = [&] { return clipboard->textRequestors().size() + (primary ? primary->textRequestors().size() : 0); };
    size_t seen = requests();
    for (auto quietSince = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quietSince < kSettle && std::chrono::steady_clock::now() < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const size_t now = requests(); now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        }
    }

    // Gives a selection its previous contents back, unless someone took it meanwhile (that is the
    // newer contents and stays) or its contents could not be saved whole (half of them would be worse
    // than the dictated text).
    const auto restore = [&](X11ClipboardOwner* selection, Atom atom, const SelectionSnapshot& snapshot) {
        if (!snapshot.owned || XGetSelectionOwner(display, atom) != selection->window())
            return true;
        if (!snapshot.complete || snapshot.items.empty())
            return false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (selection->setContents(snapshot.items))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    const bool restored = restore(clipboard, clipboardAtom, previous);
    if (primary)
        restore(primary, primaryAtom, previousPrimary);
    return restored ? PasteOutcome::pasted : PasteOutcome::previousClipboardNotRestored;
}

std::unique_ptr<PasteBackend> createPlatformPasteBackend()
{
    return std::make_unique<X11PasteBackend>();
}

} // namespace talvo::desktop_autopaste
