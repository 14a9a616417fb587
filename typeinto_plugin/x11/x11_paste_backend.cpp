#include "x11_paste_backend.h"

#include "typeinto_plugin.h"
#include "x11_clipboard_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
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
    }
    ~Keyboard()
    {
        if (m_map)
            XFree(m_map);
    }

    struct Key {
        KeyCode code = 0;
        bool shift = false;
    };

    // Keycode and shift level for a keysym in the current keymap (first group, first two levels).
    std::optional<Key> find(KeySym sym) const
    {
        if (!m_map || sym == NoSymbol)
            return std::nullopt;
        for (int level = 0; level < std::min(2, m_perCode); ++level)
            for (int code = m_min; code <= m_max; ++code)
                if (m_map[(code - m_min) * m_perCode + level] == sym)
                    return Key { KeyCode(code), level == 1 };
        return std::nullopt;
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

    void assign(KeyCode code, KeySym sym)
    {
        std::vector<KeySym> row(m_perCode, sym);
        XChangeKeyboardMapping(m_display, code, m_perCode, row.data(), 1);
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

std::string latin1ToUtf8(const unsigned char* data, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xc0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

// Reads the clipboard's current text as a requestor; nullopt when it holds no text (or nobody answers).
std::optional<std::string> readClipboardText(Display* display)
{
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None)
        return std::nullopt;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom incr = XInternAtom(display, "INCR", False);
    Atom property = XInternAtom(display, "TALVO_PREVIOUS_CLIPBOARD", False);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    std::optional<std::string> result;
    for (Atom target : { utf8, Atom(XA_STRING) }) {
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
        XEvent event;
        if (!waitForEvent(display, window, SelectionNotify, event, std::chrono::milliseconds(500)))
            break;
        if (event.xselection.property == None)
            continue;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                &count, &after, &data)
            != Success)
            continue;
        std::string bytes;
        if (type == incr) {
            // Large texts come in chunks, each announced by a new property value.
            if (data)
                XFree(data);
            data = nullptr;
            bool complete = false;
            while (!complete) {
                if (!waitForEvent(display, window, PropertyNotify, event, std::chrono::milliseconds(500)))
                    break;
                if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
                    continue;
                if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                        &format, &count, &after, &data)
                    != Success)
                    break;
                if (count == 0)
                    complete = true;
                else
                    bytes.append(reinterpret_cast<char*>(data), count);
                XFree(data);
                data = nullptr;
            }
            if (!complete)
                continue;
        } else if (data) {
            bytes.assign(reinterpret_cast<char*>(data), count * (format / 8));
        }
        if (data)
            XFree(data);
        if (type == utf8 || type == incr)
            result = std::move(bytes);
        else if (type == XA_STRING)
            result = latin1ToUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (result)
            break;
    }
    XDestroyWindow(display, window);
    return result;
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
    // Characters borrowed by earlier calls are still mapped and are found like any other key.
    Keyboard keyboard(display);
    auto shift = keyboard.find(XK_Shift_L);
    auto enter = keyboard.find(XK_Return);
    std::vector<KeyCode> spare = keyboard.spareCodes();
    size_t nextSpare = 0;
    std::map<KeySym, KeyCode> borrowedNow;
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
                keyboard.assign(code, sym);
                m_borrowed[code] = sym;
                XSync(display, False);
                it = borrowedNow.emplace(sym, code).first;
            }
            key = Keyboard::Key { it->second, false };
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

    std::optional<std::string> previous = readClipboardText(display);
    if (!clipboard->setText(utf8))
        return false;
    // The owner thread serves the target's requests during both waits.
    std::this_thread::sleep_for(kBeforePaste);

    uint64_t servedBefore = clipboard->textRequestsServed();
    Keyboard keyboard(display);
    auto control = keyboard.find(XK_Control_L);
    auto v = keyboard.find(XK_v);
    bool sent = control && v && keyboard.press(control->code, true) && keyboard.press(v->code, true)
        && keyboard.press(v->code, false) && keyboard.press(control->code, false);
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
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (clipboard->setText(*previous))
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
