#include "app/keys_calibration/keys_calibration.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "core/config/config_file.hpp"

namespace quorvel::keys_calibration {

namespace {

// How the doctor ends a wait; the same words close both waiting messages.
constexpr std::string_view how_to_end = "puis ⌃⌥D ou ne bougez plus 2 s";

State& state_of(App& app) { return app.state<State>(); }

bool is_message(const widget::Phase& phase) {
    return std::holds_alternative<widget::Done>(phase) || std::holds_alternative<widget::Notice>(phase);
}

// Only the phase's kind is compared: a later Done or Notice of another feature goes too, as "Inséré" does.
void idle_after_message(App& app, TimePoint shown, std::stop_token stop) {
    if (!app.clock().sleep_until(shown + shown_for, stop)) return;
    auto view = widget::card(app);
    if (is_message(view.card.phase)) (void)widget::set_phase_if_current(app, view.card.revision, widget::Idle{});
}

void idle_later(App& app) {
    // Timed from now, not from when the task's thread first runs.
    state_of(app).tasks.spawn("keys-message", [&app, shown = app.clock().now()](std::stop_token stop) {
        idle_after_message(app, shown, stop);
    });
}

void give_up_after_limit(App& app, std::uint64_t token, std::uint64_t card, TimePoint began, std::stop_token stop) {
    if (!app.clock().sleep_until(began + wait_limit, stop)) return;
    if (!state_of(app).waiting.compare_exchange_strong(token, 0)) return;  // A newer wait, or a press, ended it.
    log::info(log_target, "mode touches : calibrage abandonné (délai)");
    // Another card came in its place: that card, perhaps a dictation's kept text, stays.
    if (widget::set_phase_if_current(app, card, widget::Notice{"Abandonné"})) idle_later(app);
}

// Shows `phase` where the widget is free, or in place of the waiting calibration's own card: never over a take that
// records, a busy phase or a kept text. The new card's revision, none when it was not shown.
std::optional<std::uint64_t> show(App& app, const widget::Phase& phase) {
    std::uint64_t shown = 0;
    auto note = [&shown](widget::Card& card) { shown = card.revision; };
    auto& state = state_of(app);
    bool over_wait = state.waiting.load() != 0 && widget::set_phase_if_current(app, state.waiting_card, phase, note);
    if (!over_wait && !widget::set_phase_if_free(app, phase, note)) {
        log::info(log_target, "mode touches : message non affiché, le widget est occupé");
        return std::nullopt;
    }
    return shown;
}

Result<void, std::string> save_locate(std::string_view value) {
    auto path = AgentConfig::default_path();
    if (!path) return fail(std::string("dossier de configuration introuvable"));
    if (auto saved = config::save_keys_locate(*path, value); !saved) return fail(saved.error().message());
    return {};
}

void save_choice(App& app, bool automatic) {
    auto saved = save_locate(automatic ? "zez" : "clicks");
    if (!saved) return show_then_idle(app, widget::Notice{fmt::format("Mode non enregistré : {}", saved.error())});
    log::info(log_target, "mode touches : {}", automatic ? "automatique (Zez)" : "manuel (calibrage)");
    show_then_idle(app, widget::Done{automatic ? "Mode automatique" : "Mode manuel"});
}

}  // namespace

State::~State() { stop(); }

State& install(App& app) { return app.manage<State>(); }

void stop(App& app) {
    if (app.has<State>()) state_of(app).stop();
}

bool on_shortcut(App& app) {
    auto& state = state_of(app);
    if (state.waiting.exchange(0) == 0) return false;
    // The wait lives as long as its card: once another card replaced it, the press acts on what the doctor sees.
    if (!widget::set_phase_if_current(app, state.waiting_card,
                                      widget::Notice{"Le mode touches existe sur Windows seulement"}))
        return false;
    idle_later(app);
    return true;
}

void show_then_idle(App& app, widget::Phase phase) {
    if (show(app, phase)) idle_later(app);
}

bool wait(App& app, const std::string& message) {
    auto card = show(app, widget::Loading{message});
    if (!card) return false;  // No wait that the doctor cannot see: it would take the press meant for the take.
    auto& state = state_of(app);
    auto token = state.next.fetch_add(1);
    state.waiting_card = *card;
    state.waiting = token;
    state.tasks.spawn("keys-wait", [&app, token, card = *card, began = app.clock().now()](std::stop_token stop) {
        give_up_after_limit(app, token, card, began, stop);
    });
    return true;
}

void start(App& app) {
    if (wait(app, fmt::format("Calibrage 1/2 : souris sur la zone de notes, {}", how_to_end)))
        log::info(log_target, "mode touches : calibrage commencé");
}

void start_zez(App& app) {
    if (wait(app, fmt::format("Mode automatique : souris sur votre logiciel, {}", how_to_end)))
        log::info(log_target, "mode touches : choix du logiciel pour Zez");
}

void choose(App& app, bool automatic) {
    auto config = AgentConfig::load();
    const auto& profiles = config.keys_profiles;
    if (!automatic && std::ranges::none_of(profiles, calibrated_for_clicks)) return start(app);
    if (automatic && profiles.empty()) return start_zez(app);
    save_choice(app, automatic);
}

void survey(App& app) { show_then_idle(app, widget::Notice{"Relevé des cases : logiciels Windows seulement"}); }

void forget_fields(App& app) {
    auto path = AgentConfig::default_path();
    if (!path) return show_then_idle(app, widget::Notice{"Dossier de configuration introuvable"});
    const auto& forget = state_of(app).forget;
    int forgotten = 0;
    std::optional<std::string> refused;
    for (const auto& profile : AgentConfig::load().keys_profiles) {
        if (profile.fields.empty()) continue;
        if (auto done = forget ? forget(*path, profile.exe) : config::forget_keys_fields(*path, profile.exe); done) {
            ++forgotten;
        } else {
            refused = done.error().message();
            log::warn(log_target, "cases de {} non oubliées : {}", profile.exe, *refused);
        }
    }
    // Fields left recorded are no success, nor "none recorded".
    if (refused) return show_then_idle(app, widget::Notice{fmt::format("Cases relevées non oubliées : {}", *refused)});
    show_then_idle(app, widget::Done{forgotten == 0 ? "Aucune case relevée" : "Cases relevées oubliées"});
}

bool calibrated_for_clicks(const KeysProfile& profile) {
    if (!profile.note || !profile.codes) return false;
    const auto& code_box = profile.codes->click;
    bool code_box_recorded = code_box && (code_box->first != 0 || code_box->second != 0);
    return code_box_recorded && profile.note->click.has_value();
}

}  // namespace quorvel::keys_calibration
