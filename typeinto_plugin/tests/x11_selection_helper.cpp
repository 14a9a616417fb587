// Stand-in programs for the clipboard tests, plain Xlib so that every timing is under the test's control:
//   target OUT DELAY_MS      a focused window that fetches the clipboard (or PRIMARY after Shift+Insert)
//                            DELAY_MS after each paste key (-1: never) and appends the text to OUT
//   reader                   reads every new clipboard at once, as clipboard managers and history tools do
//   owner DELAY_MS TEXT PNG  owns the clipboard with TEXT and the bytes of the file PNG as image/png and
//                            answers each request DELAY_MS late (-1: never)
//   manager                  a clipboard manager: saves the clipboard when its owner asks (SAVE_TARGETS)
//                            and serves it once that owner is gone
// Each prints "ready" once it is set up.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both globals are set once in main before a mode starts, and the helpers below rely on them.
Display* display = nullptr;
Window window = None;

// False makes the server create a name that no client has interned yet, so a lookup does not
// depend on another program having run first.
Atom atom(const char* name)
{
    return XInternAtom(display, name, False);
}

void ready()
{
    std::printf("ready\n");
    // Stdout is fully buffered when it goes to a pipe, and the modes then sit in endless loops, so
    // without the flush a waiting test might never see the line.
    std::fflush(stdout);
}

// Waits for an event of the type on our window; false after the timeout.
bool waitFor(int type, XEvent& event, int timeoutMs)
{
    // A fixed deadline keeps the total wait bounded: unrelated events may wake poll many times,
    // but each round only gets the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Takes only the matching event out of the queue. Others, such as a key press that arrives
    // during a fetch, stay there for the caller's own event loop.
    while (!XCheckTypedWindowEvent(display, window, type, &event)) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        poll(&fd, 1, int(left.count()));
        XPending(display);
    }
    return true;
}

struct Item {
    Atom type = None;
    int format = 8;
    std::string data; // format 32 data as longs, as Xlib hands them around
    // Counts units of the given format, not bytes: two atoms give count 2, but 16 bytes of data
    // where long has 8 bytes.
    unsigned long count = 0;
};

// Fetches one target of a selection (no INCR: the tests keep their contents small).
bool fetch(Atom selection, Atom target, Item& item)
{
    const Atom property = atom("HELPER_FETCH");
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    // A property of None is the refusal, sent when the owner cannot convert to the target or
    // nobody owns the selection. The timeout covers an owner that never answers.
    if (!waitFor(SelectionNotify, event, 5000) || event.xselection.property == None)
        return false;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so LONG_MAX / 4 asks for the whole property without
    // overflowing when turned into bytes. True deletes the property once read, which leaves the
    // name free for the next fetch.
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &item.type, &item.format,
            &item.count, &after, &data)
            != Success
        || !data)
        return false;
    // Xlib returns format 32 as an array of long whatever its size, so three atoms take 24 bytes
    // on a 64-bit system and not 12.
    const size_t unit = item.format == 32 ? sizeof(long) : item.format == 16 ? sizeof(short) : 1;
    item.data.assign(reinterpret_cast<char*>(data), item.count * unit);
    XFree(data);
    return true;
}

void answer(const XSelectionRequestEvent& request, const std::map<Atom, Item>& items)
{
    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // The reply starts as a refusal and names the property only after one of the branches has
    // written it, so an unknown target still gets an answer.
    reply.property = None;
    if (request.target == atom("TARGETS")) {
        std::vector<Atom> targets { atom("TARGETS") };
        for (const auto& [target, item] : items)
            targets.push_back(target);
        // The data is written before the event is sent. The server handles one connection's
        // requests in order, so the requestor finds the property filled when the notification
        // arrives.
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(targets.data()), int(targets.size()));
        reply.property = request.property;
    } else if (auto it = items.find(request.target); it != items.end()) {
        XChangeProperty(display, request.requestor, request.property, it->second.type, it->second.format,
            PropModeReplace, reinterpret_cast<const unsigned char*>(it->second.data.data()), int(it->second.count));
        reply.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

Item textItem(const std::string& text, Atom type)
{
    // With format 8 a unit is one byte, so the byte length is also the count. This holds for the
    // PNG data as well.
    return Item { type, 8, text, text.size() };
}

int target(const char* out, int delayMs)
{
    XSelectInput(display, window, KeyPressMask | FocusChangeMask | PropertyChangeMask);
    XStoreName(display, window, "talvo fetch target");
    XMapRaised(display, window);
    XSync(display, False);
    // Asks again until the server reports the focus on this window, at most 200 times with 20 ms
    // between tries, about 4 seconds.
    for (int i = 0; i < 200; ++i) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == window)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready();
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        // Index 0 gives the key's unshifted symbol, so held modifiers do not change the match;
        // they are not checked either.
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        const bool insert = sym == XK_Insert;
        if (sym != XK_v && !insert)
            continue;
        if (delayMs < 0)
            continue;
        // The sleep blocks the loop, so paste keys pressed meanwhile queue up and their delays
        // add: with 100 ms, a second key pressed at once is fetched after 200 ms or more.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Item item;
        if (fetch(insert ? XA_PRIMARY : atom("CLIPBOARD"), atom("UTF8_STRING"), item)) {
            // Opening the file for each paste closes it again at the end of the block, so the text
            // is written out before the next event is handled.
            std::ofstream file(out, std::ios::app | std::ios::binary);
            file << item.data;
        }
    }
}

int reader()
{
    int eventBase = 0, errorBase = 0;
    // Extension events have no fixed numbers; the base returned here is what the loop adds
    // XFixesSelectionNotify to.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        return 1;
    XFixesSelectSelectionInput(
        display, DefaultRootWindow(display), atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    ready();
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // An owner of None means the clipboard was given up, so there is nothing to read.
        if (event.type == eventBase + XFixesSelectionNotify
            && reinterpret_cast<XFixesSelectionNotifyEvent&>(event).owner != None) {
            Item item;
            // The text is dropped: making the owner answer a request is the whole effect.
            fetch(atom("CLIPBOARD"), atom("UTF8_STRING"), item);
        }
    }
}

int owner(int delayMs, const char* text, const char* png)
{
    std::ifstream file(png, std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::map<Atom, Item> items = { { atom("UTF8_STRING"), textItem(text, atom("UTF8_STRING")) },
        { atom("image/png"), textItem(picture, atom("image/png")) } };
    XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
    // XSetSelectionOwner reports no failure itself, so ownership is confirmed by asking the
    // server.
    if (XGetSelectionOwner(display, atom("CLIPBOARD")) != window)
        return 1;
    ready();
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Another client has taken the clipboard, which ends this mode normally.
        if (event.type == SelectionClear)
            return 0;
        if (event.type != SelectionRequest)
            continue;
        // The list of targets is answered at once; only the contents are late. With a negative
        // delay they get no reply at all, not even a refusal, so the requestor is left to its own
        // timeout.
        if (event.xselectionrequest.target != atom("TARGETS")) {
            if (delayMs < 0)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        answer(event.xselectionrequest, items);
    }
}

int manager()
{
    XSetSelectionOwner(display, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
    if (XGetSelectionOwner(display, atom("CLIPBOARD_MANAGER")) != window)
        return 1;
    ready();
    std::map<Atom, Item> saved;
    bool serving = false;
    for (;;) {
        XEvent event;
        // Between saving and serving, the loop polls for a vanished owner every 10 ms instead of
        // blocking in XNextEvent, since it has selected no event that would report this.
        if (!serving && !saved.empty()) {
            // the clipboard's owner went away after the hand-over: the saved contents take its place
            if (XGetSelectionOwner(display, atom("CLIPBOARD")) == None) {
                XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
                serving = true;
            }
            if (!XPending(display)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
        }
        XNextEvent(display, &event);
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.selection == atom("CLIPBOARD")) {
            answer(request, saved);
            continue;
        }
        if (request.selection != atom("CLIPBOARD_MANAGER") || request.target != atom("SAVE_TARGETS"))
            continue;
        // the targets to save are named in the requestor's property
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> targets;
        if (request.property != None
            && XGetWindowProperty(display, request.requestor, request.property, 0, LONG_MAX / 4, False, XA_ATOM, &type,
                   &format, &count, &after, &data)
                == Success
            && data) {
            // Format 32 data is read as longs here too, for the reason given in fetch.
            const auto* atoms = reinterpret_cast<const long*>(data);
            targets.assign(atoms, atoms + count);
            XFree(data);
        }
        // A new hand-over replaces the earlier contents entirely, and clearing the flag starts the
        // watch for the owner's disappearance again.
        saved.clear();
        serving = false;
        for (Atom target : targets) {
            Item item;
            // The asking owner has to answer these requests while it still waits for its own
            // reply. A target it refuses is left out.
            if (fetch(atom("CLIPBOARD"), target, item))
                saved[target] = item;
        }
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        // None tells the owner that nothing was saved. The reply goes out only after the fetches,
        // because the owner may exit once it has it.
        reply.property = saved.empty() ? None : request.property;
        reply.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
}

} // namespace

int main(int argc, char** argv)
{
    display = XOpenDisplay(nullptr);
    if (!display || argc < 2)
        return 2;
    // Only target mode maps this window; the others need it just to own selections and receive
    // properties and events.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
    const std::string mode = argv[1];
    // The count includes the program name and the mode, so two further arguments make 4. Wrong
    // usage falls through to exit code 2, while a mode's failed setup returns 1.
    if (mode == "target" && argc == 4)
        return target(argv[2], std::atoi(argv[3]));
    if (mode == "reader")
        return reader();
    if (mode == "owner" && argc == 5)
        return owner(std::atoi(argv[2]), argv[3], argv[4]);
    if (mode == "manager")
        return manager();
    return 2;
}
