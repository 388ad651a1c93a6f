#pragma once
// One connection to the X server with a hidden window of its own, for the clipboard and window code. A connection
// is used by one thread at a time.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/clipboard.hpp"

namespace quorvel::desktop::linux {

class X11Connection {
public:
    // Connects to $DISPLAY.
    static Result<X11Connection, std::string> open();
    // Makes Xlib safe for several threads and keeps an X error from ending the program; once a process, before
    // any thread opens a display (open() calls it too).
    static void prepare();

    Display* display() const { return display_.get(); }
    Window window() const { return window_; }
    Window root() const { return DefaultRootWindow(display_.get()); }
    Atom atom(const std::string& name);
    std::string atom_name(Atom atom);
    bool has_fixes() const { return fixes_event_base_ >= 0; }
    int fixes_event_base() const { return fixes_event_base_; }

    // The client that created `resource`: the base of its resource ids, the same for every window one connection
    // makes.
    XID client_of(XID resource) const;
    // The process of the client that created `resource`, as the server sees it; none without the X-Resource
    // extension (1.2), for a client that the server cannot name one for (over the network), or one that has gone.
    std::optional<std::int32_t> process_of(XID resource);

    // The server's time now, for taking ownership in order (a round trip).
    Time server_time();
    // The first event that `matches`, waiting until `deadline`; other events stay queued.
    std::optional<XEvent> wait_event(TimePoint deadline, const std::function<bool(const XEvent&)>& matches);
    // Reads and deletes a property of our window in one request; 32-bit values come back packed 4 bytes each.
    std::optional<ClipboardItem> take_property(Atom property);
    // A property of any window, whole (not deleted); none when it is missing or of another type.
    std::optional<ClipboardItem> property(Window window, Atom property, Atom type = AnyPropertyType);

private:
    std::optional<ClipboardItem> read_property(Window window, Atom property, Atom type, bool remove);
    struct Close {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Close> display_;
    Window window_ = None;
    int fixes_event_base_ = -1;
    bool has_client_ids_ = false;
    std::unordered_map<std::string, Atom> atoms_;
};

}  // namespace quorvel::desktop::linux
