// The end of every sign-in, browser or window: the session is saved, read back, and the widget says so.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::login {

namespace {

// Saves the session and reads the file back as the next piece of work will: a save that leaves the agent
// signed out is a failure, not a success. Gives whom the session brings in, compared with the one it replaced.
Result<Arrival, std::string> store_session(State& state, const auth::Login& login) {
    if (!state.config_path) return fail(std::string("dossier de configuration introuvable"));
    auto before = state.load_config();
    auto saved = auth::save_login(*state.config_path, before, login);
    if (!saved) return fail(saved.error().message());
    TRY(auth::check_saved_session(*state.config_path));
    return arrival(before, login.email);
}

// "Connecté · {email}" for a while, then idle unless another card replaced it meanwhile. Said only while config.json
// still holds this sign-in's session, checked in the same step as the saying: another sign-in concluding at the same
// time (the window's and the browser's) may have replaced it, and then says its own.
void show_signed_in(App& app, const auth::Login& login) {
    auto& state = app.state<State>();
    std::lock_guard one_at_a_time(state.telling);
    if (state.load_config().api_token != login.token) {
        trace("signed in, then replaced by another sign-in");
        return;
    }
    auto message = fmt::format("Connecté · {}", login.email);
    auto shown = widget::show_if_free(app, widget::Done{message});
    if (!shown) return;
    run_task(app, "sign-in message", [&app, revision = *shown](std::stop_token stop) {
        (void)widget::idle_after(app, revision, signed_in_shown, std::move(stop));
    });
}

std::string show_failure(App& app, const std::string& text) {
    trace(fmt::format("exchange failed: {}", text));
    auto message = fmt::format("Connexion échouée : {}", text);
    if (!widget::set_phase_if_free(app, widget::Failed{message, std::nullopt})) log::warn(log_target, "{}", message);
    return message;
}

}  // namespace

Arrival arrival(const AgentConfig& before, std::string_view email) {
    if (!auth::has_session(before) || !before.account) return Arrival::another_account;
    return text::equals_ignoring_ascii_case(text::trim(*before.account), text::trim(email)) ? Arrival::same_account
                                                                                            : Arrival::another_account;
}

Result<std::string, std::string> finish(App& app, const Result<auth::Login, std::string>& result) {
    auto& state = app.state<State>();
    auto stored = result ? store_session(state, *result) : fail(result.error());
    if (!stored) return fail(show_failure(app, stored.error()));
    trace("signed in");
    if (state.hooks.signed_in) state.hooks.signed_in(*stored);
    show_signed_in(app, *result);
    return result->email;
}

}  // namespace quorvel::login
