/*
 * Queries the X server and asks the window manager for things over Qt's own xcb connection, which
 * is fetched anew for each operation. Queries wait for the server's reply and free it, while
 * requests to the window manager go out as root-window messages or a window property and return
 * without confirmation. Without a connection, queries yield an empty or false result and requests
 * do nothing.
 */
#include "shell/qt/x11_focus.hpp"

#include <xcb/xcb.h>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorvel::shell::qt::x11 {

namespace {

xcb_connection_t* connection() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

// Takes the first screen of the setup data, so the root-window queries and messages here all
// concern that screen.
xcb_window_t root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Waits for a server round trip on each call, as nothing is cached. The zero argument creates a
// name not yet interned, so XCB_ATOM_NONE means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    auto value = reply->atom;
    std::free(reply);
    return value;
}

using PointerReply = std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)>;

// The pointer as the server sees it now; null without X11 or without an answer.
PointerReply query_pointer() {
    auto* c = connection();
    if (!c) return {nullptr, &std::free};
    return {xcb_query_pointer_reply(c, xcb_query_pointer(c, root(c)), nullptr), &std::free};
}

}  // namespace

std::optional<WindowId> active_window() {
    auto* c = connection();
    if (!c) return std::nullopt;
    auto cookie = xcb_get_property(c, 0, root(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<WindowId> window;
    // A property that is not set still gives a reply, with no value in it. The request asks for
    // one 32-bit unit, so a full window id is 4 bytes and a length of 0 leaves the result empty.
    if (xcb_get_property_value_length(reply) >= 4) {
        auto value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        if (value != XCB_WINDOW_NONE) window = value;
    }
    std::free(reply);
    return window;
}

void activate(WindowId window) {
    auto* c = connection();
    if (!c) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(c, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // Source: a pager, which window managers obey without a time check.
    message.data.data32[1] = XCB_CURRENT_TIME;
    // A window manager selects these events on the root window, which is how a message sent there
    // reaches it.
    xcb_send_event(c, 0, root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

void show_on_all_desktops(WindowId window) {
    auto* c = connection();
    if (!c) return;
    const std::uint32_t every_desktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &every_desktop);
    // No reply is awaited, so without the flush the request could stay in xcb's output buffer.
    xcb_flush(c);
}

bool start_move(WindowId window) {
    auto* c = connection();
    auto pointer = query_pointer();
    // A null pointer reply also covers a missing connection, so `c` is usable past this check.
    if (!pointer || !pointer->same_screen) return false;
    std::int32_t x = pointer->root_x, y = pointer->root_y;
    constexpr std::uint32_t move = 8;          // _NET_WM_MOVERESIZE_MOVE
    constexpr std::uint32_t first_button = 1;  // The move ends when it is released.
    constexpr std::uint32_t from_application = 1;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(c, "_NET_WM_MOVERESIZE");
    message.data.data32[0] = static_cast<std::uint32_t>(x);
    message.data.data32[1] = static_cast<std::uint32_t>(y);
    message.data.data32[2] = move;
    message.data.data32[3] = first_button;
    message.data.data32[4] = from_application;
    // The press gave this program the pointer; the window manager can take it only once it is let go.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    // The server handles one connection's requests in order, so the ungrab above takes effect
    // before this message is passed on.
    xcb_send_event(c, 0, root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return true;
}

bool first_button_down() {
    auto pointer = query_pointer();
    // A failed query gives false just as a released button does; the caller cannot tell them
    // apart.
    return pointer && (pointer->mask & XCB_BUTTON_MASK_1) != 0;
}

bool has_compositor() {
    auto* c = connection();
    if (!c) return false;
    // A compositing manager owns the selection named for its screen, S0 being screen 0; an unowned
    // selection answers with XCB_WINDOW_NONE.
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_WM_CM_S0")), nullptr);
    if (!reply) return false;
    bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

std::optional<PixelPoint> pointer() {
    auto reply = query_pointer();
    if (!reply) return std::nullopt;
    return PixelPoint{reply->root_x, reply->root_y};
}

}  // namespace quorvel::shell::qt::x11
