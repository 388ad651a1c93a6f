#pragma once
// Fills and refreshes the shared template list and sets the mode whenever it changes. The cached list shows at
// once at start-up, even offline; the server's list replaces it when it arrives, after up to three attempts. A
// list fetched for a session that has since ended (sign-out, another account) is dropped: it is neither shown,
// nor cached, nor allowed to switch the account acted for.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
struct AgentConfig;
}  // namespace quorvel

namespace quorvel::modes {

// The wait before each attempt of a load, counted from the end of the previous one.
inline constexpr std::array<Duration, 3> load_waits{Duration{0}, std::chrono::seconds(15), std::chrono::seconds(60)};
// How often the wake watcher looks, and the wall-clock gap over one look that means the computer slept.
inline constexpr Duration wake_tick = std::chrono::seconds(60);
inline constexpr Duration wake_gap = std::chrono::seconds(180);
// How often the account refresh looks whether the take that holds it back has ended.
inline constexpr Duration take_poll = std::chrono::seconds(1);

// Whom the server calls act for. Nothing of it is ever logged.
struct Session {
    std::string base;
    std::string token;
    std::optional<std::string> account;
    bool operator==(const Session&) const = default;
};
// The session of this configuration; none when it gives no server client (signed out).
std::optional<Session> session_of(const AgentConfig& config);

// Shows the cached list when nothing is shown yet and starts the server load; never waits for the server.
// Signed out, shows the empty list at once. The handle (invalid when no load started) may be dropped.
// Caller's thread; hooks must not call it back.
Task<void> load_templates(App& app);
// After a sign-in: loads the new session's templates in the background. Any thread.
void reload_for_session(App& app);
// After a sign-out, or a sign-in that brings in another account: the list before leaves the cache and the agent,
// the empty list is shown, and the session configured loads its own. `token` is the session's that the caller
// left configured, none after a sign-out. Once another one is configured, the list and the cache may already be
// that session's, whose own sign-in forgets and loads for itself: this forget then changes nothing. Any thread.
void forget_account(App& app, const std::optional<std::string>& token);
// The token of the session configured now; none when signed out.
std::optional<std::string> configured_token();
// Ends the loads of the two above; before the App goes.
void stop_loads(App& app);

// A list that arrived from the server: names the viewer, caches it and shows it. A list without templates only
// updates the specialty and radiology flags of the one shown, unless that one names another account: the empty
// list is then cached and shown as it came.
void on_live_list(App& app, TemplateList list);
// Makes `list` the shared list and sets the mode from it.
void apply_list(App& app, TemplateList list);
// Sets the shared list's default template and caches the list; true when it changed.
bool set_default_id(App& app, const std::optional<std::string>& id);
// Blocks on the server: stores the doctor's choice as the account's default template; a failure is logged.
void remember_template(const QuorvelApi& client, std::string_view id);
// The same on a task of its own, kept with the loads; nothing when signed out. Any thread.
void remember_in_background(App& app, const std::string& id);

// Re-reads the account settings in the background and reloads when the radiology flags changed, once no take
// runs. Does nothing while a consultation is open or when signed out. The refresh is kept with the loads, which
// the App's end waits for.
void refresh_account(App& app);
// Starts the watcher that refreshes the account after the computer woke from sleep. Lives until stopped.
Task<void> refresh_after_sleep(App& app);
// Follows the template selected in the web application, unless the account is a radiologist's or a
// consultation is open.
Task<void> sync_from_web_app(App& app);
// The same without those two conditions.
Task<void> sync_selected_template(App& app);

}  // namespace quorvel::modes
