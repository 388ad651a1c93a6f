// The agent's side of the account acted for: what the configuration says at each load, the realignment on the
// account that the server serves, and the one notice of a change.
#include <mutex>
#include <utility>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/phase.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::account {

namespace {

// The notice waits for a free widget, trying every 2 s, for about three minutes of a busy one, and shows for 4 s.
constexpr int announce_attempts = 90;
constexpr auto announce_retry = std::chrono::seconds(2);
constexpr auto notice_shown = std::chrono::seconds(4);

std::optional<std::string> own_email(const AgentConfig& config) {
    return config.api_token ? token_email(*config.api_token) : std::nullopt;
}

// The widget says nothing that the notice would take away: not « Inséré », nor a notice that a take went in only
// in part or not at all, nor a card. Each of those ends by itself or by the doctor's next act, and the change of
// account is told after it.
bool quiet(const widget::Phase& phase) { return std::holds_alternative<widget::Idle>(phase); }

// What stays until the doctor's next act, which may come long after: the notice waits behind it without giving
// up, or a doctor back from a pause would work under the new account untold. A take or a step under way ends by
// itself.
bool waits_for_the_doctor(const widget::Phase& phase) {
    return !quiet(phase) && (widget::is_free(phase) || widget::is_pending_text(phase));
}

// Shows the notice once the widget is quiet, then takes it down if nobody replaced it; gives up after a few busy
// tries or at the stop.
void try_announce(App& app, const widget::Notice& notice, std::stop_token stop) {
    for (int busy = 0; busy < announce_attempts;) {
        auto phase = widget::card(app).card.phase;
        if (auto shown = quiet(phase) ? widget::show_if_free(app, notice) : std::nullopt) {
            (void)widget::idle_after(app, *shown, notice_shown, std::move(stop));
            return;
        }
        if (!waits_for_the_doctor(phase)) ++busy;
        if (!app.clock().sleep_for(announce_retry, stop)) return;
    }
}

}  // namespace

State& install(App& app) { return app.manage<State>(); }

void set_acting_for(App& app, std::optional<std::string> email) {
    bool changed = app.state<Agent>().acting_for.with([&](std::optional<std::string>& stored) {
        if (stored == email) return false;
        stored = std::move(email);
        return true;
    });
    if (changed) widget::refresh(app);
}

void load(App& app) {
    auto config = consultation::state_of(app).load_config();
    set_acting_for(app, acting_for(config.account, own_email(config)));
    consultation::follow_account(app, config.account);
}

void on_viewer(App& app, const std::optional<std::string>& viewer, const std::string& asked_with) {
    auto& consultations = consultation::state_of(app);
    auto config = consultations.load_config();
    // The old account's answer, come after the doctor signed in again, is not the new session's account. (A
    // configuration that could not be read has no token; the write below then tells why.)
    if (config.api_token && *config.api_token != asked_with) return;
    note_served(app, asked_with, viewer);
    auto decision = sync(config.account, viewer, own_email(config));
    if (!decision) return;
    if (!decision->save) {
        // The e-mail typed at sign-in is the account served: named as it stands, once per session.
        if (!config.named_account && config.account && consultations.config_path)
            if (auto named = auth::save_account(*consultations.config_path, *config.account, asked_with); !named)
                log::warn(log_target, "compte : {} non enregistré : {}", *config.account, named.error().message());
        return set_acting_for(app, decision->acting_for);
    }
    const auto& account = *decision->save;
    if (!consultations.config_path) return;
    auto saved = auth::save_account(*consultations.config_path, account, asked_with);
    if (!saved) {
        log::warn(log_target, "compte : réalignement sur {} impossible : {}", account, saved.error().message());
        return;
    }
    if (!*saved) return;  // Signed in again meanwhile.
    log::info(log_target, "compte : le serveur agit pour {} (et non {}), agent réaligné", account,
              config.account.value_or("aucun"));
    consultation::follow_account(app, account);
    if (const auto& reload = app.state<State>().hooks.reload_mappings) reload();
    if (decision->announce)
        announce_change(
            app, fmt::format("Votre compte a changé : vous travaillez maintenant sur le compte de {}.", account));
    set_acting_for(app, decision->acting_for);
}

void note_served(App& app, const std::string& token, const std::optional<std::string>& account) {
    auto served = normalized_email(account);
    if (!served || !app.has<State>()) return;
    auto& state = app.state<State>();
    bool changed = state.served.with([&](auto& all) { return std::exchange(all[token], *served) != *served; });
    // A take's call that the old account let go ends before the agent acts on the new one.
    if (changed) std::unique_lock drained(state.take_calls);
}

std::optional<std::string> served_to(App& app, const std::string& token) {
    if (!app.has<State>()) return std::nullopt;
    return app.state<State>().served.with([&](const auto& all) -> std::optional<std::string> {
        auto found = all.find(token);
        return found == all.end() ? std::nullopt : std::optional(found->second);
    });
}

bool session_moved_away(App& app, const RecordedFor& began, const AgentConfig& at_stop) {
    // A take begun before its session's account was named is for whichever account the server names first.
    if (!began.token) return false;
    auto was = normalized_email(account_of(began, at_stop));
    if (!was || (!began.named && !at_stop.named_account)) return false;
    auto served = served_to(app, *began.token);
    return served && served != was;
}

TakeCall::TakeCall(App& app, const RecordedFor& began, const AgentConfig& at_stop) {
    if (!app.has<State>()) return;
    under_way_ = std::shared_lock(app.state<State>().take_calls);
    allowed_ = !session_moved_away(app, began, at_stop);
}

void announce_change(App& app, std::string notice) {
    consultation::run_task(
        app, "account-notice",
        [&app, notice = widget::Notice{std::move(notice)}](std::stop_token stop) { try_announce(app, notice, stop); });
}

}  // namespace quorvel::account
