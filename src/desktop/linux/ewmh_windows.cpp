#include "desktop/linux/ewmh_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "desktop/linux/png_encode.hpp"
#include "desktop/linux/x11_image.hpp"

namespace quorvel::desktop::linux {

namespace {

constexpr double smallest_window = 120;
constexpr std::string_view standard_type = "_NET_WM_WINDOW_TYPE_";

// WM_CLASS classes of the programs the logic knows, to the identifiers it compares. Remote-desktop clients first:
// a paste into them uses their own shortcut and timings. Each Chromium-family browser names its channels apart, and
// its beta or developer build is the same browser to the extension and to the web paste.
constexpr auto known_classes = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"Vmware-view", "com.vmware.horizon"},
    {"xfreerdp", "com.microsoft.rdc.macos"},
    {"Remmina", "com.microsoft.rdc.macos"},
    {"Wfica", "com.citrix.receiver.icaviewer.mac"},
    {"Selfservice", "com.citrix.receiver.nomas"},
    {"Google-chrome", "com.google.Chrome"},
    {"Google-chrome-beta", "com.google.Chrome.beta"},
    {"Google-chrome-unstable", "com.google.Chrome.dev"},
    {"Chromium", "org.chromium.Chromium"},
    {"Chromium-browser", "org.chromium.Chromium"},
    {"Microsoft-edge", "com.microsoft.edgemac"},
    {"Microsoft-edge-beta", "com.microsoft.edgemac.Beta"},
    {"Microsoft-edge-dev", "com.microsoft.edgemac.Dev"},
    {"Brave-browser", "com.brave.Browser"},
    {"Brave-browser-beta", "com.brave.Browser.beta"},
    {"Brave-browser-nightly", "com.brave.Browser.nightly"},
    {"Vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"Vivaldi-snapshot", "com.vivaldi.Vivaldi.snapshot"},
    {"Opera", "com.operasoftware.Opera"},
    {"firefox", "org.mozilla.firefox"},
    {"Mousepad", "org.xfce.mousepad"},
});

std::optional<std::uint32_t> first_value(const std::optional<ClipboardItem>& property) {
    if (!property || property->unit_bits != 32 || property->data.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, property->data.data(), 4);
    return value;
}

std::vector<std::uint32_t> values(const std::optional<ClipboardItem>& property) {
    std::vector<std::uint32_t> out;
    if (!property || property->unit_bits != 32) return out;
    out.resize(property->data.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), property->data.data(), out.size() * 4);  // An empty list has no data.
    return out;
}

}  // namespace

std::string app_id_for_class(std::string_view window_class) {
    for (auto& [name, id] : known_classes)
        if (name == window_class) return std::string(id);
    return std::string(window_class);
}

Result<std::unique_ptr<EwmhWindows>, std::string> EwmhWindows::create() {
    auto connection = TRY(X11Connection::open());
    return std::unique_ptr<EwmhWindows>(new EwmhWindows(std::move(connection)));
}

// The pid the window states, else the one the server knows for the client that made it: plain Xlib programs and
// some toolkits never state theirs, and their windows are the doctor's as much as any other.
std::optional<std::int32_t> EwmhWindows::pid_of(Window window) {
    auto pid = first_value(x_.property(window, x_.atom("_NET_WM_PID"), XA_CARDINAL));
    if (!pid || *pid == 0) return x_.process_of(window);
    return static_cast<std::int32_t>(*pid);
}

std::optional<Program> EwmhWindows::frontmost() {
    std::lock_guard lock(mutex_);
    auto active = first_value(x_.property(x_.root(), x_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW));
    if (!active || *active == 0) return std::nullopt;
    auto pid = pid_of(*active);
    if (!pid) return std::nullopt;
    Program program{*pid, std::nullopt, *active};
    XClassHint hint{};
    if (XGetClassHint(x_.display(), *active, &hint)) {
        if (hint.res_class) program.app_id = app_id_for_class(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return program;
}

std::optional<Rect> EwmhWindows::bounds_of(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x_.display(), window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(x_.display(), window, x_.root(), 0, 0, &x, &y, &child);
    return Rect{double(x), double(y), double(attributes.width), double(attributes.height)};
}

// A window kept above the others (a floating tool, another program's always-on-top window) or minimised: not one
// that the user left to work in.
bool EwmhWindows::floats_or_hidden(Window window) {
    auto state = values(x_.property(window, x_.atom("_NET_WM_STATE"), XA_ATOM));
    Atom above = x_.atom("_NET_WM_STATE_ABOVE"), hidden = x_.atom("_NET_WM_STATE_HIDDEN");
    return std::any_of(state.begin(), state.end(), [&](std::uint32_t atom) { return atom == above || atom == hidden; });
}

// A main window or a dialog, where a program takes what the user writes; not a tool palette, a panel or a menu. The
// types come most wanted first, and the first standard one decides: toolkits put their own before it. A window that
// states none is an ordinary one.
bool EwmhWindows::ordinary_type(Window window) {
    for (auto type : values(x_.property(window, x_.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM))) {
        if (!x_.atom_name(type).starts_with(standard_type)) continue;
        return type == x_.atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == x_.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    }
    return true;
}

// Front to back through the manager's stacking order; the first ordinary, visible window of another program that
// is big enough to be a record window.
std::optional<WindowInfo> EwmhWindows::front_window(std::int32_t own_pid) {
    std::lock_guard lock(mutex_);
    auto stack = values(x_.property(x_.root(), x_.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW));
    for (auto window = stack.rbegin(); window != stack.rend(); ++window) {
        if (!ordinary_type(*window)) continue;
        if (floats_or_hidden(*window)) continue;
        auto pid = pid_of(*window);
        if (!pid || *pid == own_pid) continue;
        // A fully transparent window shows nothing to write into.
        auto opacity = first_value(x_.property(*window, x_.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL));
        if (opacity && *opacity == 0) continue;
        auto bounds = bounds_of(*window);
        if (!bounds || bounds->width < smallest_window || bounds->height < smallest_window) continue;
        return WindowInfo{*bounds, *pid, *window};
    }
    return std::nullopt;
}

void EwmhWindows::activate(const WindowInfo& window) {
    std::lock_guard lock(mutex_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = x_.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // From a pager: the manager does not second-guess it.
    event.xclient.data.l[1] = static_cast<long>(x_.server_time());
    XSendEvent(x_.display(), x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_.display());
}

Result<Capture, std::string> EwmhWindows::capture(const WindowInfo& window, std::uint32_t max_size) {
    std::lock_guard lock(mutex_);
    XWindowAttributes root{};
    XGetWindowAttributes(x_.display(), x_.root(), &root);
    // What the screen shows of the window, in the same coordinates as clicks; clipped to the screen.
    int x = std::max(0, int(window.bounds.x)), y = std::max(0, int(window.bounds.y));
    int width = std::min(int(window.bounds.x + window.bounds.width), root.width) - x;
    int height = std::min(int(window.bounds.y + window.bounds.height), root.height) - y;
    if (width <= 0 || height <= 0) return fail(std::string("la fenêtre derrière l'agent est hors de l'écran"));
    auto image = grab_screen(x_.display(), x_.root(), Rect{double(x), double(y), double(width), double(height)});
    if (!image) return fail(std::string("capture de la fenêtre impossible (XGetImage)"));
    auto pixels = pixels_of(*image, 0, 0, width, height);
    auto png = TRY(encode_png(scaled_to(pixels, max_size)));
    return Capture{std::move(png), Rect{double(x), double(y), double(width), double(height)}};
}

}  // namespace quorvel::desktop::linux
