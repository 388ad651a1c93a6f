#pragma once
// The pointer watcher: ten times a second it looks where the cursor is, and tells the widget page ("pointer") when
// the cursor enters the widget, leaves it, or reaches another whole point inside it. The page shows its buttons'
// tips from it, since a panel that never holds the keyboard gets no hover of its own from every window manager.
// Once the cursor is away, it looks only when the widget's window reports the pointer over it (and every two
// seconds in case that report never comes), so that an idle agent does not wake ten times a second.
#include <optional>

#include "base/json.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}

namespace quorvel::widget {

// What the watcher remembers between two samples, and the rule that decides what the page is told.
class PointerTracker {
public:
    // The payload of the "pointer" event for this sample: {"x", "y"} in whole points from the content's top-left
    // corner, null when the cursor has just left; none when the page already knows where it is.
    std::optional<json::Json> sample(const shell::Point& cursor, const shell::Rect& content);
    // Whether the last sample found the cursor inside.
    bool inside() const { return inside_; }

private:
    bool inside_ = false;
    std::optional<shell::Point> last_;
};

// Starts the watcher on its own thread; it samples on the main thread and runs as long as the App. Once.
void watch_pointer(App& app);
// Main thread: the widget's window reports the pointer over it; the watcher samples at once, then at its full
// beat. Nothing without a watcher.
void pointer_entered(App& app);

}  // namespace quorvel::widget
