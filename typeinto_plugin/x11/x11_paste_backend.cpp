#include "x11_paste_backend.h"

#include "typeinto_plugin.h"
#include "x11_clipboard_owner.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <optional>
#include <set>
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

// Terminal emulators take Ctrl+V as a literal control character and paste with Ctrl+Shift+V.
bool isTerminalClass(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::set<std::string> terminals = { "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server",
        "org.gnome.terminal", "org.gnome.console", "kgx", "konsole", "kitty", "alacritty", "org.wezfurlong.wezterm",
        "wezterm", "wezterm-gui", "foot", "footclient", "tilix", "com.gexperts.tilix", "terminator", "urxvt", "rxvt",
        "urxvt-256color", "rxvt-unicode", "lxterminal", "xfce4-terminal", "mate-terminal", "qterminal", "terminology",
        "st", "st-256color", "sakura", "guake", "tilda", "yakuake", "ptyxis", "org.gnome.ptyxis" };
    return terminals.count(name) != 0;
}

// The window that gets our keystrokes: the focus window, or under "pointer root" focus the window below
// the pointer; then up to the first window with a class (the application's top-level window).
bool focusedWindowIsTerminal(Display* display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    if (focus == PointerRoot) {
        Window rootReturn, child = None;
        int rx, ry, wx, wy;
        unsigned int mask;
        XQueryPointer(display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        focus = child;
    }
    for (Window window = focus; window != None && window != root;) {
        XClassHint hint {};
        if (XGetClassHint(display, window, &hint)) {
            const bool terminal = (hint.res_name && isTerminalClass(hint.res_name))
                || (hint.res_class && isTerminalClass(hint.res_class));
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            return terminal;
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
    return false;
}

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

// What the restore after a paste keeps of the previous clipboard at most, and how long the saving may take.
constexpr size_t kClipboardSaveLimit = 32 * 1024 * 1024;
constexpr auto kClipboardSaveTime = std::chrono::milliseconds(1000);

// Fetches one target of the clipboard as a requestor, large answers (INCR) included.
std::optional<ClipboardItem> fetchTarget(Display* display, Window window, Atom clipboard, Atom target, Atom property,
    std::chrono::steady_clock::time_point deadline)
{
    const Atom incr = XInternAtom(display, "INCR", False);
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!waitForEvent(display, window, SelectionNotify, event, left()) || event.xselection.property == None)
        return std::nullopt;
    const auto bytesOf = [](int format, unsigned long count) {
        return count * (format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1);
    };
    ClipboardItem item;
    item.target = target;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(
            display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return std::nullopt;
    if (type != incr) {
        item.type = type;
        item.format = format;
        item.count = count;
        if (data)
            item.data.assign(reinterpret_cast<char*>(data), bytesOf(format, count));
        if (data)
            XFree(data);
        return item;
    }
    if (data)
        XFree(data);
    // Large contents come in chunks, each announced by a new property value; an empty one ends them.
    for (;;) {
        if (!waitForEvent(display, window, PropertyNotify, event, left()))
            return std::nullopt;
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
            continue;
        data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                &count, &after, &data)
            != Success)
            return std::nullopt;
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
            return item;
        if (item.data.size() > kClipboardSaveLimit)
            return std::nullopt;
    }
}

// Every form the clipboard's owner offers (text, images, rich text, file lists), as clipboard managers
// save them; absent when nobody owns the clipboard or nothing could be read.
std::optional<std::vector<ClipboardItem>> readClipboardContents(Display* display)
{
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None)
        return std::nullopt;
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    // Targets that are requests or side effects rather than contents.
    const std::set<Atom> notContents
        = { targetsAtom, XInternAtom(display, "MULTIPLE", False), XInternAtom(display, "TIMESTAMP", False),
              XInternAtom(display, "DELETE", False), XInternAtom(display, "SAVE_TARGETS", False),
              XInternAtom(display, "INSERT_SELECTION", False), XInternAtom(display, "INSERT_PROPERTY", False) };
    const Atom property = XInternAtom(display, "TALVO_PREVIOUS_CLIPBOARD", False);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const auto deadline = std::chrono::steady_clock::now() + kClipboardSaveTime;

    std::vector<Atom> targets;
    if (auto offered = fetchTarget(display, window, clipboard, targetsAtom, property, deadline);
        offered && offered->format == 32) {
        const auto* atoms = reinterpret_cast<const long*>(offered->data.data());
        for (unsigned long i = 0; i < offered->count; ++i)
            if (!notContents.count(Atom(atoms[i]))
                && std::find(targets.begin(), targets.end(), Atom(atoms[i])) == targets.end())
                targets.push_back(Atom(atoms[i]));
    } else {
        targets = { XInternAtom(display, "UTF8_STRING", False), XA_STRING };
    }
    std::vector<ClipboardItem> items;
    size_t total = 0;
    for (Atom target : targets) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        auto item = fetchTarget(display, window, clipboard, target, property, deadline);
        if (!item || item->type == None || total + item->data.size() > kClipboardSaveLimit)
            continue;
        total += item->data.size();
        items.push_back(std::move(*item));
    }
    XDestroyWindow(display, window);
    if (items.empty())
        return std::nullopt;
    return items;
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

X11ClipboardOwner* X11PasteBackend::owner()
{
    if (!m_owner || !m_owner->connected())
        m_owner = std::make_unique<X11ClipboardOwner>();
    return m_owner->connected() ? m_owner.get() : nullptr;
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

bool X11PasteBackend::pasteViaClipboard(const std::string& utf8)
{
    if (utf8.empty())
        return true;
    DisplayHandle handle;
    Display* display = handle.display;
    if (!display || !hasXTest(display))
        return false;
    X11ClipboardOwner* clipboard = owner();
    if (!clipboard)
        return false;

    std::optional<std::vector<ClipboardItem>> previous = readClipboardContents(display);
    if (!clipboard->setText(utf8))
        return false;
    // The owner thread serves the target's requests during both waits.
    std::this_thread::sleep_for(kBeforePaste);

    uint64_t servedBefore = clipboard->textRequestsServed();
    Keyboard keyboard(display);
    auto control = keyboard.find(XK_Control_L);
    auto shift = focusedWindowIsTerminal(display) ? keyboard.find(XK_Shift_L) : std::nullopt;
    // The key that gives "v" in the active group; with Caps Lock on it needs no Shift of its own.
    auto v = keyboard.find(XK_v);
    if (!v)
        v = keyboard.find(XK_V);
    bool sent = control && v && keyboard.press(control->code, true);
    if (sent && shift)
        sent = keyboard.press(shift->code, true);
    sent = sent && keyboard.press(v->code, true) && keyboard.press(v->code, false);
    if (shift)
        sent = keyboard.press(shift->code, false) && sent;
    if (control)
        sent = keyboard.press(control->code, false) && sent;
    XSync(display, False);
    if (!sent)
        return false; // the dictated text stays on the clipboard

    std::this_thread::sleep_for(kBeforeRestore);
    // A busy target may not have fetched the text yet; giving the old text back now would paste that.
    auto allowance = std::chrono::steady_clock::now() + kSlowTargetAllowance;
    while (clipboard->textRequestsServed() == servedBefore && std::chrono::steady_clock::now() < allowance)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!previous)
        return true;
    // Someone copied something meanwhile: that is the newer clipboard and stays.
    if (XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) != clipboard->window())
        return true;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (clipboard->setContents(*previous))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

std::unique_ptr<PasteBackend> createPlatformPasteBackend()
{
    return std::make_unique<X11PasteBackend>();
}

} // namespace talvo::desktop_autopaste
