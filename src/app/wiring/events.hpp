#pragma once
// The handlers that connect outside events to the features: global shortcuts, native menus, deep links and the
// widget window's own events. Each runs on the main thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "desktop/shortcuts.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

enum class GlobalShortcut { toggle, paste_report, add_selection, prepare_exam };
enum class KeyState { pressed, released };

// The keys of a shortcut, and its label in log lines: "⌃⌥D".
desktop::Shortcut keys_of(GlobalShortcut shortcut);
std::string_view label_of(GlobalShortcut shortcut);

// The system's shortcut service, and which shortcuts the agent holds. Registering and pressing may happen from
// any thread; the actions run on the main thread.
struct Shortcuts {
    desktop::Shortcuts* service = nullptr;  // None when the display refused the connection.
    std::mutex exam_change;                 // Grabbing and letting go of Ctrl+Alt+E, one at a time.
    std::atomic<bool> exam_registered{false};
    Guarded<std::optional<desktop::ShortcutId>> exam_id;
};

// Grabs the shortcut; a press posts on_shortcut to the main thread.
Result<desktop::ShortcutId, desktop::ShortcutError> register_shortcut(App& app, GlobalShortcut shortcut);
// For the exam features, once the radiology system is detected: registers Ctrl+Alt+E, which until then does
// nothing. A failure is logged and the agent goes on.
void enable_exam_shortcut(App& app);
// When a new template list turns the exam features off: lets Ctrl+Alt+E go again.
void disable_exam_shortcut(App& app);

// Runs the action of a pressed shortcut of the agent; releases and other shortcuts do nothing.
void on_shortcut(App& app, const desktop::Shortcut& shortcut, KeyState state);
// A JSON array of URLs of the agent's scheme; anything else is ignored. Host "setup" opens the setup window, by
// a job posted to the main thread; every other URL goes to sign-in, in the order given.
void on_deep_link(App& app, const json::Json& urls);
void on_widget_event(App& app, const shell::WindowEvent& event);

// The host of a URL: what stands between "://" and the first "/", "?" or "#", without user and port.
std::string_view url_host(std::string_view url);

// Where a moved widget window leaves the widget, from its frame in physical pixels and the monitor's scale.
struct WidgetMove {
    shell::Point corner;  // The window's bottom-right corner, in logical points.
    shell::Rect pill;     // The visible widget inside the window, in logical points.
};
WidgetMove widget_moved(const shell::Rect& physical, double scale);

// Deep links that arrive (on any thread) before start-up can handle them wait here in their order; from open()
// on, each is posted to the main thread as it comes.
class DeepLinks {
public:
    void receive(App& app, std::string url);
    void open(App& app);

private:
    struct State {
        bool open = false;
        std::vector<std::string> early;
    };
    Guarded<State> state_;
};

}  // namespace quorvel::wiring
