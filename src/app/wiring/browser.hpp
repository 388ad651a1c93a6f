#pragma once
// The agent's end of the link to the companion browser extension: the bridge that start-up starts and the App
// owns, and the routing of the events that the extension pushes. Guide events go to the EHR guide, every other
// event to the exam features; each through a hook that the feature connects before the event loop runs. An
// event whose feature is missing is logged and dropped.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "bridge/bridge.hpp"
#include "bridge/page_records.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

struct BrowserHooks {
    std::function<void(App&, const json::Json& mapping)> guide_finished;     // The EHR guide's recorded mapping.
    std::function<void(App&, const web_bridge::ScreenInfo& screen)> screen;  // The page in front changed.
    std::function<void(App&, const json::Json& message)> exam_changed;       // Everything else, whole.
};

// The state object of the browser link.
struct Browser {
    BrowserHooks hooks;  // Set before the event loop; read by the bridge's reader threads.
    // The owner, on the main thread only: none until started, and when it could not start.
    std::optional<web_bridge::Bridge> bridge;
    // A handle of the running bridge, for any thread; none without one.
    Guarded<std::optional<web_bridge::BridgeHandle>> current;
};

// Starts the bridge with the App's clock at `bridge_file` (the user's bridge path when none), routes its events and
// has the linked browsers told where the widget is. A bridge that cannot start is logged, and the agent goes on
// without it.
void start_bridge(App& app, std::optional<std::filesystem::path> bridge_file = std::nullopt);

// One event message of the extension, on the reader thread of the browser that sent it.
void on_bridge_event(App& app, const json::Json& message);

// Closes the listener and every link, and waits for their threads and the widget's frame thread; before the App
// goes away.
void stop_bridge(App& app);

}  // namespace quorvel::wiring
