#pragma once
// The account the doctor works on. The configuration names it ("account"); the server names the account it
// serves (the template list's viewer); the session token names the doctor's own. When the server serves another
// account than the configured one, the configuration follows the server, and the doctor is told once. The widget
// shows the account acted for whenever it is not the doctor's own.
//
// E-mail addresses are compared trimmed and in lower case, and one that is empty then counts as none.
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::account {

inline constexpr std::string_view log_target = "quorvel_agent::account";

// What aligning with the server asks for.
struct AccountSync {
    std::optional<std::string> save;        // The account to write into the configuration.
    std::optional<std::string> acting_for;  // The account shown as acted for.
    bool announce = false;                  // The doctor worked on another account before: tell them.
    bool operator==(const AccountSync&) const = default;
};

// Pure decisions; any thread.

// An e-mail as accounts are compared: trimmed and in lower case; none when nothing is left.
std::optional<std::string> normalized_email(const std::optional<std::string>& email);

// The "email" claim of the token's payload. The signature is not examined: the e-mail only decides what the
// widget shows.
std::optional<std::string> token_email(std::string_view token);
// The configured account when it is not the doctor's own.
std::optional<std::string> acting_for(const std::optional<std::string>& saved, const std::optional<std::string>& own);
// None when the server names no account.
std::optional<AccountSync> sync(const std::optional<std::string>& saved, const std::optional<std::string>& viewer,
                                const std::optional<std::string>& own);

// Who a take was recorded for, as it began.
struct RecordedFor {
    std::optional<std::string> account;  // The configured account; none when nobody was signed in.
    std::optional<std::string> token;    // The session it was configured under.
    // The server had named that session's account ("namedAccount"). Until it does, the account is the e-mail
    // typed at sign-in, which its first answer may realign (an alias, or the doctor an assistant works for): the
    // take is then for the account that answer names.
    bool named = false;
    bool operator==(const RecordedFor&) const = default;
};
// From the configuration as a take begins.
RecordedFor recorded_for(const AgentConfig& config);
// The account a take is for, seen from `now`: the one it began under, or the one the server first named for its
// session when it began before that.
std::optional<std::string> account_of(const RecordedFor& began, const AgentConfig& now);
// Whether `now` serves another account than the one the take is for: another doctor signed in, or the server
// switched the account acted for (an assistant changed doctors in the web application). A take begun before its
// session's account was named, in a session since ended, goes with the session signed in now.
bool moved_away(const RecordedFor& began, const AgentConfig& now);
// Who a take is for once it goes with the session of `now`, not having moved away.
RecordedFor settled_for(const RecordedFor& began, const AgentConfig& now);
// `now`, with the account the take is for when it moved away from it: the configuration that a copy of the take
// waits on the disk with, for that account's session alone to deliver.
AgentConfig for_its_account(AgentConfig now, const RecordedFor& began);
// The server client that a take's work runs under, from `now`: the configuration as at the take's stop, or read
// afresh while it records. Nothing of a take goes to another account than the one it is for, nor comes back from
// it: when `now` serves another (moved_away) there is no client, as there is none with nobody signed in.
ApiResult<QuorvelApi> take_client(const RecordedFor& began, const AgentConfig& now);

// The agent's side.

// What the account asks of features beside it; start-up connects it, and it may stay empty.
struct Hooks {
    std::function<void()> reload_mappings;  // The EHR mapping book belongs to the account.
};
struct State {
    Hooks hooks;  // Set before the event loop runs.
    // The account the server last named for each session, by its token. A session may come to serve another
    // account and then end, and the configuration no longer tells of it.
    Guarded<std::map<std::string, std::string>> served;
    // Held shared by each call of a take under its session (TakeCall), and alone once the server has come to serve
    // a session another account, until the calls under way have ended.
    std::shared_mutex take_calls;
};

// Registers the state; before the event loop, after consultation::install.
State& install(App& app);

// Stores the account acted for; refreshes the widget only when it changed.
void set_acting_for(App& app, std::optional<std::string> email);
// From the configuration alone: at start-up, after sign-in and sign-out, and when the templates are reloaded.
void load(App& app);
// The account the server serves, from a template list that arrived, asked for with the session token `asked_with`;
// an answer to a session that is no longer the saved one changes nothing. Blocks on the configuration file only.
void on_viewer(App& app, const std::optional<std::string>& viewer, const std::string& asked_with);
// The server named `account` for the session of `token`.
void note_served(App& app, const std::string& token, const std::optional<std::string>& account);
// The account that the server last named for the session of `token`, trimmed and in lower case; none before it
// named one.
std::optional<std::string> served_to(App& app, const std::string& token);
// Whether the server came to serve another account than the take's to the session that the take was configured
// under, as the configuration of its stop names it, though that session may have ended since.
bool session_moved_away(App& app, const RecordedFor& began, const AgentConfig& at_stop);
// One call of a take's to the server, under the session that the take was configured under. The server files it
// under the account that it serves that session as the call comes; the agent lets it go only while it knows of no
// other. Once the agent learns that the server serves the session another account (note_served), no call of a take
// for the old one goes out: the calls under way end before the agent goes on. Held for one call, no longer.
class TakeCall {
public:
    TakeCall(App& app, const RecordedFor& began, const AgentConfig& at_stop);
    // The session serves the take's account, as far as the agent knows: the call may go.
    [[nodiscard]] bool allowed() const { return allowed_; }

private:
    std::shared_lock<std::shared_mutex> under_way_;
    bool allowed_ = true;
};

// Shows the notice for 4 s once the widget is idle, done or showing a notice; gives up after about three minutes.
// Returns at once.
void announce_change(App& app, std::string notice);

}  // namespace quorvel::account
