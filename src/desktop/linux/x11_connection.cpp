#include "desktop/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstring>
#include <mutex>

#include "base/abrupt_exit.hpp"

namespace quorvel::desktop::linux {

namespace {

// A requestor that went away mid-transfer, or a window that closed while we read it, is no reason to stop the
// program: Xlib's default handler would exit.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The server went away: Xlib would call exit() from this connection's thread, with the agent's other threads alive.
int display_gone(Display*) { leave_at_once(1, "the connection to the X display broke (Xlib)"); }

Bool matches_event(Display*, XEvent* event, XPointer predicate) {
    return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(predicate))(*event) ? True : False;
}

}  // namespace

void X11Connection::prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_error);
        XSetIOErrorHandler(display_gone);
    });
}

Result<X11Connection, std::string> X11Connection::open() {
    prepare();
    X11Connection connection;
    connection.display_.reset(XOpenDisplay(nullptr));
    if (!connection.display_) return fail(std::string("pas d'écran X (DISPLAY)"));
    auto* display = connection.display();
    connection.window_ = XCreateSimpleWindow(display, connection.root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, connection.window_, PropertyChangeMask);
    int error_base = 0;
    if (!XFixesQueryExtension(display, &connection.fixes_event_base_, &error_base)) connection.fixes_event_base_ = -1;
    int res_event_base = 0, major = 0, minor = 0;
    connection.has_client_ids_ = XResQueryExtension(display, &res_event_base, &error_base) &&
                                 XResQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
    return connection;
}

XID X11Connection::client_of(XID resource) const {
    // The mask of the client part is the server's, handed to every connection at its set-up.
    return resource & ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(display()))->resource_id_mask);
}

std::optional<std::int32_t> X11Connection::process_of(XID resource) {
    if (!has_client_ids_) return std::nullopt;
    XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display(), 1, &spec, &count, &ids) != Success) return std::nullopt;
    std::optional<std::int32_t> process;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
        auto pid = XResGetClientPid(&ids[i]);
        if (pid > 0) process = static_cast<std::int32_t>(pid);
    }
    XResClientIdsDestroy(count, ids);
    return process;
}

Atom X11Connection::atom(const std::string& name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    Atom atom = XInternAtom(display(), name.c_str(), False);
    atoms_.emplace(name, atom);
    return atom;
}

std::string X11Connection::atom_name(Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(display(), atom);
    if (!name) return {};
    std::string text(name);
    XFree(name);
    return text;
}

Time X11Connection::server_time() {
    Atom marker = atom("QUORVEL_TIME");
    XChangeProperty(display(), window_, marker, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display());
    auto event = wait_event(std::chrono::steady_clock::now() + 1s, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == marker;
    });
    return event ? event->xproperty.time : CurrentTime;
}

std::optional<XEvent> X11Connection::wait_event(TimePoint deadline, const std::function<bool(const XEvent&)>& matches) {
    auto* predicate = reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&matches));
    for (;;) {
        XEvent event;
        if (XCheckIfEvent(display(), &event, matches_event, predicate)) return event;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display()), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        XEventsQueued(display(), QueuedAfterReading);
    }
}

// Reading and deleting in one request matters in an incremental transfer: the owner writes the next piece as soon
// as it sees a deletion, so a deletion sent after a read that found nothing could throw away a piece that came in
// between, unread, and ask for the one after it.
std::optional<ClipboardItem> X11Connection::take_property(Atom name) {
    auto item = read_property(window_, name, AnyPropertyType, true);
    XFlush(display());
    return item;
}

std::optional<ClipboardItem> X11Connection::property(Window window, Atom name, Atom type) {
    return read_property(window, name, type, false);
}

std::optional<ClipboardItem> X11Connection::read_property(Window window, Atom name, Atom type, bool remove) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units; one request reads the whole value, so that `remove` deletes it.
    if (XGetWindowProperty(display(), window, name, 0, 0x1FFFFFFF, remove ? True : False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        actual == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    ClipboardItem item{{}, {}, atom_name(actual), format};
    if (format == 32) {
        std::string packed(count * 4, '\0');
        auto* longs = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            auto value = static_cast<std::uint32_t>(longs[i]);
            std::memcpy(packed.data() + i * 4, &value, 4);
        }
        item.data = std::move(packed);
    } else if (data) {
        item.data.assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
    }
    if (data) XFree(data);
    return item;
}

}  // namespace quorvel::desktop::linux
