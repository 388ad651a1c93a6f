#pragma once
// The agent's window system, as the rest of the program sees it: windows found by label, each showing one
// embedded page, events sent to a page, one handler for every command that a page calls, and the floating
// panel behaviour of the widget. shell/qt implements it; shell/fake records calls for tests.
//
// Threads: every member runs on the main thread, except post(), emit() and Responder, which any thread may call.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::shell {

// Logical points, as the pages and the layout rules count them; the shell converts to pixels.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct ShellError {
    std::string message;
};

// What a window is when it is created. The defaults are those of an ordinary decorated window.
struct WindowSpec {
    std::string label;
    std::string page;  // A path of the page table, without the leading "/": "index.html".
    std::optional<std::string> title;
    Size size;
    std::optional<Size> min_size;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool centered = false;
    bool takes_focus = false;
};

// How a floating panel treats the keyboard. A panel never takes it from the program in front by a click;
// the widget may take it while the user edits text in it (set_editing).
enum class PanelKind {
    widget,  // clicks land, the keyboard stays with the program in front until set_editing(true)
    live,    // never takes the keyboard, and clicks pass through to what lies beneath
};

// What a window tells the program. Moves are only those made by the user or the window manager: the echoes of
// the program's own set_frame are never reported, so a corner computed from them cannot drift.
struct Moved {
    Rect frame;  // The new frame, in logical points.
    // Made by the user's drag that the page started, until the button is let go; false for the window manager's
    // own moves (its placement, a screen that changed), which are no choice of the user's.
    bool dragged = false;
};
struct FocusLost {};
// The pointer came over the window. X reports it whoever holds the keyboard.
struct PointerEntered {};
struct FilesDropped {
    std::vector<std::string> paths;
};
// The user closed the window: its title bar's button, the window manager, or the page's own close. The window is
// gone when the handler runs, and is never reported for the program's own close_window.
struct Closed {};
using WindowEvent = std::variant<Moved, FocusLost, PointerEntered, FilesDropped, Closed>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// One serialised JSON document. Events and replies travel as text, so that records whose keys keep a declared
// order (the widget's view) arrive in that order.
struct JsonText {
    std::string text = "null";
    bool operator==(const JsonText&) const = default;
};
inline JsonText as_text(const json::Json& value) { return {json::dump(value)}; }
inline JsonText as_text(const json::OrderedJson& value) { return {json::dump(value)}; }

// The answer to a page's command: JSON (null included), raw bytes (an ArrayBuffer in the page), or a rejection
// whose text the page's promise is rejected with.
struct Bytes {
    std::vector<std::byte> data;
};
struct Rejection {
    std::string text;
};
using Reply = std::variant<JsonText, Bytes, Rejection>;

// Answers one call, once, from any thread. Dropped without an answer, it rejects the call so that no page
// promise hangs.
class Responder {
public:
    using Send = std::function<void(Reply)>;
    explicit Responder(Send send);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void operator()(Reply reply);

private:
    Send send_;
};

struct Call {
    std::string window;  // The label of the window whose page called.
    std::string command;
    json::Json args;  // Always an object.
};

// One row of a native popup menu, drawn by the system's menu code. Separators and submenus are never chosen; a
// disabled row shows greyed and cannot be chosen; a checkable row shows its check mark when `checked`.
struct MenuItem {
    enum class Kind { action, checkable, separator, submenu };
    Kind kind = Kind::action;
    std::string id;  // What the caller is handed back when the row is chosen.
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> children;  // The rows of a submenu.
    bool operator==(const MenuItem&) const = default;
};
using NativeMenu = std::vector<MenuItem>;
// The id of the chosen row, or none when the menu closed without a choice. Runs once, on the main thread, after
// popup_menu has returned; never when the window goes while its menu is open.
using MenuChosen = std::function<void(std::optional<std::string> id)>;

// handled: the Responder was taken and will answer. not_found: the shell rejects with "Command {} not found".
enum class Dispatch { handled, not_found };
using CommandHandler = std::function<Dispatch(Call call, Responder& reply)>;

// A native message dialog: two buttons of these labels, or the plain confirmation button alone.
struct MessageDialog {
    std::string title;
    std::string message;
    std::optional<std::string> confirm;
    std::optional<std::string> cancel;
};

// A native dialog that picks files to open: several at once, of the named kinds.
struct FileChoice {
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;  // Without the dot.
    bool several = true;                  // False: the dialog lets the user choose one file only.
};
// The chosen paths; none when the dialog was cancelled. On the main thread.
using FilesChosen = std::function<void(std::vector<std::string> paths)>;

class Shell {
public:
    virtual ~Shell() = default;

    virtual Result<void, ShellError> create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual void close_window(const std::string& label) = 0;

    // Shows the window without taking the keyboard from the program in front.
    virtual void show(const std::string& label) = 0;
    virtual void hide(const std::string& label) = 0;
    // Shows the window restored from a minimised state, above the others and with the keyboard: for a window that
    // the doctor asked to see again, such as the sign-in window opened a second time.
    virtual void bring_forward(const std::string& label) = 0;
    // Moves and resizes in one request. Unchanged geometry is not sent again.
    virtual void set_frame(const std::string& label, const Rect& frame) = 0;
    virtual std::optional<Rect> frame(const std::string& label) const = 0;
    // The primary monitor, in logical points; none when it cannot be read.
    virtual std::optional<Rect> primary_screen() const = 0;
    // The monitor that holds the window, in logical points; none without the window or when it cannot be read.
    virtual std::optional<Rect> screen_of(const std::string& label) const = 0;
    // The part of that monitor that the desktop's panels and docks leave free, in logical points; none as above.
    virtual std::optional<Rect> work_area_of(const std::string& label) const = 0;
    // Asks the desktop to draw the user's eye to the window (its task-bar entry flashes); takes no keyboard.
    virtual void request_attention(const std::string& label) = 0;
    // Where the mouse cursor is on the desktop, in logical points as finely as the screen's pixels count them
    // (half points at scale 2); none when it cannot be read.
    virtual std::optional<Point> cursor_position() const = 0;

    virtual Result<void, ShellError> make_panel(const std::string& label, PanelKind kind) = 0;
    // On: the panel may hold the keyboard, and takes it. Off: it may not; when it held the keyboard, the
    // keyboard goes back to the window that had it before.
    virtual void set_editing(const std::string& label, bool on) = 0;

    // Pops up `menu` over the window `label`: at `at` (logical points from the window's top-left corner) or, when
    // none, at the pointer. Returns at once; `chosen` tells later what the doctor picked. Fails, and `chosen`
    // never runs, when the window does not exist or the menu has no row.
    virtual Result<void, ShellError> popup_menu(const std::string& label, NativeMenu menu, std::optional<Point> at,
                                                MenuChosen chosen) = 0;

    // Sends an event to the page of one window, after every event and reply sent to it before. Any thread.
    virtual void emit(const std::string& label, const std::string& event, JsonText payload) = 0;
    virtual void on_command(CommandHandler handler) = 0;
    virtual void on_window_event(const std::string& label, WindowEventHandler handler) = 0;

    // Runs `job` on the main thread, after what is already queued. Any thread; false once the shell has stopped.
    virtual bool post(std::function<void()> job) = 0;

    // Shows the dialog and waits until it is answered: true for the confirm button, false for the other or when it
    // was closed. Blocks the calling thread, which must not be the main thread, while the agent goes on.
    virtual bool ask(const MessageDialog& dialog) = 0;

    // Opens the dialog and returns at once; `chosen` runs once it is answered. Main thread.
    virtual void choose_files(const FileChoice& choice, FilesChosen chosen) = 0;

    // Runs the event loop until quit(); returns the exit status.
    virtual int run() = 0;
    virtual void quit() = 0;
};

}  // namespace quorvel::shell
