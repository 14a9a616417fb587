/*
 * Serves text or a set of stored formats as an X selection from a dedicated thread. Callers post
 * contents through publish and wait on m_changed; run picks them up, obtains a server timestamp,
 * takes ownership with it, and then answers other programs' requests through serve. Once the
 * thread has started, only it uses the display connection until the destructor has joined it. The
 * mutex guards the request, the tickets, the hand-over state and the requestor list, while the
 * served contents belong to the thread alone. A pipe wakes the thread from poll when there is
 * something new.
 */
#include "typeinto_plugin/x11/x11_clipboard_owner.h"

#include <X11/Xatom.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace talvo::desktop_autopaste {

std::string utf8ToLatin1(const std::string& utf8);

// A failed connection or pipe leaves m_display null and starts no thread; connected, publish and
// the destructor all test for that.
X11ClipboardOwner::X11ClipboardOwner(const char* selection)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    if (pipe(m_wakePipe) != 0) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    // run reads this end until nothing is left; on a blocking pipe that last read would hang the
    // thread.
    fcntl(m_wakePipe[0], F_SETFL, O_NONBLOCK);
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    // Without this mask the PropertyNotify that supplies the ownership time would not arrive.
    XSelectInput(m_display, m_window, PropertyChangeMask);
    m_clipboard = XInternAtom(m_display, selection, False);
    m_isClipboard = std::string(selection) == "CLIPBOARD";
    m_plainUtf8 = XInternAtom(m_display, "text/plain;charset=utf-8", False);
    m_manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
    m_saveTargets = XInternAtom(m_display, "SAVE_TARGETS", False);
    m_saveProperty = XInternAtom(m_display, "TALVO_SAVE_TARGETS", False);
    m_targets = XInternAtom(m_display, "TARGETS", False);
    m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    m_text = XInternAtom(m_display, "TEXT", False);
    m_timestamp = XInternAtom(m_display, "TIMESTAMP", False);
    m_stampProperty = XInternAtom(m_display, "TALVO_CLIPBOARD_TIME", False);
    long maxWords = XExtendedMaxRequestSize(m_display);
    if (maxWords == 0)
        maxWords = XMaxRequestSize(m_display);
    // Request sizes are counted in 4-byte words, and 1024 bytes are kept back for the request
    // itself. A limit of 65535 words gives 262140 - 1024 = 261116 bytes, the most that is sent in
    // one property.
    m_maxBytes = size_t(maxWords) * 4 - 1024;
    XFlush(m_display);
    // Started last, because run reads the atoms, window and pipe set above without a lock.
    m_thread = std::thread([this] { run(); });
}

// The stop flag is set only after the hand-over has finished or timed out: run returns as soon as
// it sees the flag and could no longer serve the manager's requests.
X11ClipboardOwner::~X11ClipboardOwner()
{
    if (!m_display)
        return;
    {
        // The contents would die with this connection; a clipboard manager keeps them.
        std::unique_lock lock(m_mutex);
        m_handOver = HandOver::requested;
        wake();
        m_changed.wait_for(lock, kHandOverLimit, [&] { return m_handOver == HandOver::done; });
        m_stop = true;
    }
    wake();
    m_thread.join();
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
    close(m_wakePipe[0]);
    close(m_wakePipe[1]);
}

void X11ClipboardOwner::wake()
{
    char byte = 1;
    [[maybe_unused]] auto written = write(m_wakePipe[1], &byte, 1);
}

std::vector<Window> X11ClipboardOwner::textRequestors()
{
    std::lock_guard lock(m_mutex);
    return m_textRequestors;
}

bool X11ClipboardOwner::setText(const std::string& utf8)
{
    if (utf8.size() > m_maxBytes)
        return false;
    return publish(Contents { utf8, {} });
}

bool X11ClipboardOwner::setContents(std::vector<ClipboardItem> items)
{
    // Forms too large for one request are dropped and the rest still offered; the call fails only
    // if none remain.
    std::erase_if(items, [&](const ClipboardItem& item) { return item.data.size() > m_maxBytes; });
    if (items.empty())
        return false;
    return publish(Contents { {}, std::move(items) });
}

// Each request takes a ticket, and a newer one replaces contents not yet picked up. If tickets 4
// and 5 are both waiting and 5 replaced 4, the answer for 5 satisfies both callers, who get the
// same result. The wait releases the lock, which lets run take the request.
bool X11ClipboardOwner::publish(Contents contents)
{
    if (!m_display)
        return false;
    std::unique_lock lock(m_mutex);
    uint64_t ticket = ++m_requested;
    m_request = std::move(contents);
    wake();
    // The owner thread answers within one round trip; the bound only guards a dead server.
    bool answered = m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_answered >= ticket; });
    return answered && m_lastResult;
}

void X11ClipboardOwner::run()
{
    pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
    for (;;) {
        // Events Xlib has already read into its queue do not make the socket readable, so the
        // queue is emptied before poll.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == m_clipboard) {
                    m_owning = false;
                    // Another program owns the selection now, so the contents are no longer
                    // needed.
                    m_served = {};
                }
                break;
            case SelectionNotify:
                // The manager also sends this event when it refuses, so done means it has
                // answered, not that the contents were kept.
                if (event.xselection.selection == m_manager && event.xselection.target == m_saveTargets) {
                    std::lock_guard lock(m_mutex);
                    m_handOver = HandOver::done;
                    m_changed.notify_all();
                }
                break;
            case PropertyNotify:
                // The window's other property changes, such as writing the list of targets to
                // save, also arrive here and must not trigger ownership.
                if (m_awaitingTime && event.xproperty.atom == m_stampProperty) {
                    m_awaitingTime = false;
                    takeOwnership(event.xproperty.time);
                }
                break;
            default:
                break;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_handOver == HandOver::requested)
                startHandOver();
            // While a timestamp is awaited, a newer request stays in m_request, so m_pending and
            // its ticket keep matching until takeOwnership has used them.
            if (m_request && !m_awaitingTime) {
                m_pending = std::move(*m_request);
                m_request.reset();
                m_pendingTicket = m_requested;
                // A zero-length append yields a PropertyNotify carrying the server time to own with.
                m_awaitingTime = true;
                XChangeProperty(m_display, m_window, m_stampProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
                XFlush(m_display);
                continue;
            }
        }
        fds[0].revents = fds[1].revents = 0;
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            // Several wakes may have piled up; one pass over the shared state covers them all.
            while (read(m_wakePipe[0], buffer, sizeof buffer) > 0) { }
        }
    }
}

// The freedesktop clipboard manager convention: ask the manager to convert SAVE_TARGETS, naming the
// targets to keep; it fetches them from us and answers once it has them. Called with the lock held.
void X11ClipboardOwner::startHandOver()
{
    // With nothing to hand over or no manager running, reporting done at once spares the
    // destructor the full wait.
    if (!m_isClipboard || !m_owning || XGetSelectionOwner(m_display, m_manager) == None) {
        m_handOver = HandOver::done;
        m_changed.notify_all();
        return;
    }
    std::vector<Atom> targets;
    // No items means plain text is being served, so the text targets that serve answers are named
    // instead.
    if (m_served.items.empty())
        targets = { m_utf8, m_plainUtf8, m_text, XA_STRING };
    for (const auto& item : m_served.items)
        targets.push_back(item.target);
    XChangeProperty(m_display, m_window, m_saveProperty, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(targets.data()), int(targets.size()));
    XConvertSelection(m_display, m_manager, m_saveTargets, m_saveProperty, m_window, CurrentTime);
    XFlush(m_display);
    // Leaving the requested state keeps later passes of run from asking the manager again.
    m_handOver = HandOver::running;
}

// Runs on the owner thread once the server time is known, and releases the caller waiting in
// publish whether or not ownership was gained.
void X11ClipboardOwner::takeOwnership(Time time)
{
    m_served = std::move(m_pending);
    m_pending = {};
    m_ownedSince = time;
    XSetSelectionOwner(m_display, m_clipboard, m_window, time);
    // The server ignores a claim whose time is older than the last ownership change and reports no
    // error, so the owner is read back.
    bool owning = XGetSelectionOwner(m_display, m_clipboard) == m_window;
    m_owning = owning;
    if (!owning)
        m_served = {};
    std::lock_guard lock(m_mutex);
    m_lastResult = owning;
    m_answered = m_pendingTicket;
    m_changed.notify_all();
}

// Answers one request: the data is written to a property on the requestor's window, then a
// SelectionNotify names that property. A property left at None tells the requestor it was refused,
// which is the result for unknown targets and outdated requests.
void X11ClipboardOwner::serve(const XSelectionRequestEvent& request)
{
    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete requestors leave the property empty and mean the target.
    Atom property = request.property == None ? request.target : request.property;

    bool servedText = false;
    // A request from before ownership began was meant for the previous owner. With m_ownedSince at
    // 5000, time 4990 is refused, while 5000 or CurrentTime is served.
    const bool current
        = m_owning && request.selection == m_clipboard && (request.time == CurrentTime || request.time >= m_ownedSince);
    if (current && !m_served.items.empty()) {
        if (request.target == m_targets) {
            std::vector<Atom> targets { m_targets, m_timestamp };
            for (const auto& item : m_served.items)
                targets.push_back(item.target);
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(targets.data()), int(targets.size()));
            reply.property = property;
        } else if (request.target == m_timestamp) {
            // Xlib takes format 32 data as an array of long, even where long is 8 bytes.
            long stamp = long(m_ownedSince);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&stamp), 1);
            reply.property = property;
        } else {
            // The first item with a matching target wins and goes out with its stored type and
            // format.
            for (const auto& item : m_served.items) {
                if (item.target != request.target)
                    continue;
                XChangeProperty(m_display, request.requestor, property, item.type, item.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(item.data.data()), int(item.count));
                reply.property = property;
                break;
            }
        }
    } else if (current) {
        if (request.target == m_targets) {
            Atom targets[] = { m_targets, m_utf8, m_plainUtf8, m_text, XA_STRING, m_timestamp };
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(targets), 6);
            reply.property = property;
        } else if (request.target == m_timestamp) {
            long stamp = long(m_ownedSince);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&stamp), 1);
            reply.property = property;
        } else if (request.target == m_utf8 || request.target == m_text || request.target == m_plainUtf8) {
            // TEXT lets the owner choose the encoding, so it is answered as UTF8_STRING; the MIME
            // target keeps its own type.
            XChangeProperty(m_display, request.requestor, property,
                request.target == m_plainUtf8 ? m_plainUtf8 : m_utf8, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(m_served.text.data()), int(m_served.text.size()));
            reply.property = property;
            servedText = true;
        } else if (request.target == XA_STRING) {
            // STRING is defined as Latin-1, so the UTF-8 text cannot be sent as it is.
            std::string latin1 = utf8ToLatin1(m_served.text);
            XChangeProperty(m_display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(latin1.data()), int(latin1.size()));
            reply.property = property;
            servedText = true;
        }
    }
    if (servedText) {
        // Recorded before the reply goes out, so a requestor that has its answer is already
        // listed. Stored items never set servedText.
        std::lock_guard lock(m_mutex);
        m_textRequestors.push_back(request.requestor);
    }
    // Sent after a refusal too, since the requestor waits for it, and only after the property is
    // written, because the requestor reads it on this event.
    XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(m_display);
}

} // namespace talvo::desktop_autopaste
