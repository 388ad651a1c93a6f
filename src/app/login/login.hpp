#pragma once
// Sign-in, as the agent runs it: the browser sign-in with its three return paths (the loopback callback, the deep
// link and the poller), the sign-in window's password and e-mail-code sign-in, the storage of the session, and
// sign-out. Exactly one path concludes a browser request: the one that finds it pending with its state and clears
// it in the same hold of the lock. No log line carries a token, code, verifier, state or password.
//
// Threads: start_in_browser, login_in_browser, open_window and close_window on the main thread; on_deep_link on
// the thread that delivers the link; every server call on a task or the listener's and poller's threads.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/task.hpp"
#include "base/task_list.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/login_request.hpp"
#include "core/login/sign_in_calls.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::login {

inline constexpr std::string_view log_target = "quorvel_agent::login";
inline const std::string window_label = "login";

// Reuse of a pending request's page; the listener and the poller live a little longer.
constexpr std::chrono::seconds reuse_limit{1740};
constexpr std::chrono::seconds request_lifetime{1800};
constexpr std::chrono::seconds poll_pause{2};
constexpr std::chrono::milliseconds accept_pause{150};
constexpr std::chrono::milliseconds signed_in_shown{2500};

// Whom a sign-in brings in, compared with the session that config.json held before it.
enum class Arrival { same_account, another_account };

// Another account unless the session before was this e-mail's: a doctor signed out, or another doctor's session
// replaced, has nothing on screen that is the new doctor's.
Arrival arrival(const AgentConfig& before, std::string_view email);

// What other features do around a sign-in; start-up connects them. Each may be left empty.
struct Hooks {
    std::function<void(const std::string& url)> open_url;  // In the default browser.
    // Reloads the account's templates and EHR mappings; another account's first forgets those of the one before.
    std::function<void(Arrival arrival)> signed_in;
    // Once the session left the file, with the configuration read before: uploads the old account's pending
    // mappings and closes them.
    std::function<void(const AgentConfig& before)> signing_out;
    std::function<void()> signed_out;  // Forgets the old account's templates.
};

// The sign-in's own state in the App.
class State {
public:
    // config.json: AgentConfig::default_path() unless start-up or a test names another.
    explicit State(std::optional<std::filesystem::path> config_path = AgentConfig::default_path())
        : config_path(std::move(config_path)) {}
    // A sign-in that ended after login::stop (a page's command, a late deep link) may have kept a thread since:
    // it is stopped and waited for here, so that none outlives the App.
    ~State() { workers.stop(); }

    const std::optional<std::filesystem::path> config_path;
    Hooks hooks;  // Set before the event loop runs.

    // The browser sign-in under way.
    Guarded<std::optional<auth::LoginRequest>> pending;
    // The state of the last request made and when its page was first opened.
    Guarded<std::optional<std::pair<std::string, TimePoint>>> since;

    // The threads that sign-in started; finished ones are dropped as new ones start.
    TaskList workers;
    // Held while a concluded sign-in checks that its session is still the one saved, and says so in the widget.
    std::mutex telling;

    AgentConfig load_config() const;
};

// Asks every thread of sign-in to end and waits for them: before the App goes away.
void stop(App& app);

// One log line "sign-in: {message}" at info level.
void trace(std::string_view message);

// Opens (or reopens, within reuse_limit) the sign-in in the browser.
void start_in_browser(App& app);
// The command "login_in_browser": closes the sign-in window, then opens the browser sign-in.
void login_in_browser(App& app);
// One callback address, from a deep link or the loopback listener.
void on_deep_link(App& app, const std::string& url);
// Concludes any sign-in: saves the session, reads it back and shows the result in the widget. Blocks on the
// hooks; run it on a task. The e-mail, or the failure text that the widget shows after "Connexion échouée : ".
Result<std::string, std::string> finish(App& app, const Result<auth::Login, std::string>& result);

// The window sign-in. Each blocks on the server: run them on a task. Success is the account e-mail (or nothing
// for a code request); failure the text that the page shows as it is. Once `stop` is asked the server's steps end
// early, as network failures, and no session is saved.
Result<void, std::string> login_send_code(App& app, const std::string& email, std::stop_token stop = {});
Result<std::string, std::string> login_with_code(App& app, const std::string& email, const std::string& code,
                                                 std::stop_token stop = {});
Result<std::string, std::string> login_with_password(App& app, const std::string& email, const std::string& password,
                                                     std::stop_token stop = {});
// A session token from the window sign-in becomes the desktop session and is stored. On failure, saving
// included, the window stays open for the doctor to try again.
Result<std::string, std::string> sign_in_window_done(App& app, const std::string& api_base, const std::string& token,
                                                     std::stop_token stop = {});

// Opens the sign-in window (any thread) and puts the widget in its signing-in phase when free.
bool start(App& app);
// A click on the widget while it shows the signing-in phase.
void reopen(App& app);
// Main thread.
void open_window(App& app);
void close_window(App& app);
// Main thread: the sign-in window is gone, closed by the program or by the doctor.
void on_window_closed(App& app);

// Removes the session whose token is `token` (none: the state without a token), in the one step that finds it
// still saved: a sign-in that concluded since the doctor chose to end it is neither removed nor half kept, and
// nothing else changes then. A sign-out that could not be written shows its failure and keeps the templates:
// the doctor must not believe the account is gone from this computer while its token still is.
Result<void, std::string> sign_out(App& app, const std::optional<std::string>& token);
// Removes the session saved now.
Result<void, std::string> sign_out(App& app);

// Adds the four commands of the sign-in page to the table.
void add_commands(commands::Table& table);

}  // namespace quorvel::login
