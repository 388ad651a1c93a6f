#include <fmt/format.h>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/widget/card.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::login {

namespace {

// Takes the session `token` out of config.json; false when another one is saved. Without a config.json there is
// none to take: no session was ever kept.
Result<bool, files::IoError> remove_session(const State& state, const std::optional<std::string>& token) {
    if (!state.config_path) return true;
    return auth::sign_out(*state.config_path, token);
}

}  // namespace

Result<void, std::string> sign_out(App& app) { return sign_out(app, app.state<State>().load_config().api_token); }

Result<void, std::string> sign_out(App& app, const std::optional<std::string>& token) {
    auto& state = app.state<State>();
    // Read before the token leaves it: the old account's pending mappings are still uploaded with it.
    auto before = state.load_config();
    Result<bool, files::IoError> removed = false;
    if (before.api_token == token) removed = remove_session(state, token);
    if (removed && !*removed) {
        trace("the session to end is no longer the one saved: nobody is signed out");
        return {};
    }
    if (!removed) {
        // The token is still on disk: saying "signed out" would be a lie about this computer. A take or a card that
        // holds a text keeps the widget: the failure is then in the log only.
        auto message = fmt::format("Déconnexion échouée : {}", removed.error().message());
        trace(message);
        (void)widget::set_phase_if_free(app, widget::Failed{message, std::nullopt});
        return fail(message);
    }
    trace("signed out");
    if (state.hooks.signing_out) state.hooks.signing_out(before);
    if (state.hooks.signed_out) state.hooks.signed_out();
    widget::set_phase_if_free(app, widget::Idle{});
    return {};
}

}  // namespace quorvel::login
