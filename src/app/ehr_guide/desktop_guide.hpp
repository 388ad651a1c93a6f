#pragma once
// The agent's side of the guide for installed EHR programs: the one guide session, its opening, and the commands
// of the guide window ("guide_state", "guide_step", "guide_copy"). The walk itself is guide_desktop::DesktopGuide.
//
// This platform has no reader of an installed program's element tree that the guide can rely on, so opening
// always refuses, no session is ever created, and the commands answer as when no guide is open. The session and
// the commands are complete, so that a platform that supplies a ScreenReader only has to open one.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "core/ehr/guide_desktop.hpp"

namespace quorvel {
class App;
}

namespace quorvel::desktop_guide {

inline constexpr std::string_view log_target = "quorvel_agent::desktop_guide";
inline constexpr std::string_view refusal = "le guide des logiciels installés existe sur Windows seulement";

struct Session {
    guide_desktop::DesktopGuide guide;
    std::unique_ptr<guide_desktop::ScreenReader> reader;
};

struct DesktopGuides {
    Guarded<std::optional<Session>> session;
    std::atomic<bool> running{false};  // Stored false each time a finished mapping is handed on.
};

DesktopGuides& install(App& app);

// The program in front as (name, identifier), when the caller knows it. Logs why it refuses and, when the widget
// is free, says so there.
void open_guide(App& app, const std::optional<std::pair<std::string, std::string>>& program);

// The commands' handlers; each runs on a task, under the session lock.
std::optional<json::Json> guide_view(App& app);
// An unknown word answers the current view and changes nothing. A finished guide's mapping goes to the mapping
// book once, by the road of the browser guide's; the view is then sent to the guide window.
std::optional<json::Json> guide_act(App& app, std::string_view word, const std::optional<std::string>& text);
// Whether the core copied the card's text itself: never here, the page copies it.
bool guide_copy(App& app);

}  // namespace quorvel::desktop_guide
