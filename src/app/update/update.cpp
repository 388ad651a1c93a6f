#include "app/update/update.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"

namespace quorvel::update {

namespace {

constexpr std::string_view marker = "updatedFrom";
constexpr std::string_view failed_text = "Mise à jour impossible. Réessayez plus tard.";

State& state_of(App& app) { return app.state<State>(); }

void keep(App& app, std::string name, std::function<void(std::stop_token)> work) {
    (void)state_of(app).tasks.spawn(std::move(name), std::move(work));
}

// Puts an update back to wait, in place of whatever waits now.
void put_back(App& app, Pending pending) { state_of(app).pending.set(std::move(pending)); }

void notice_if_requested(App& app, bool requested, std::string_view text) {
    if (requested) (void)widget::set_phase_if_free(app, widget::Notice{std::string(text)});
}

// The new version's announcement, once, when the widget is free; then back to idle while it is still on show.
void announce(App& app, const std::string& message, std::stop_token stop) {
    const auto& schedule = state_of(app).schedule;
    if (!app.clock().sleep_for(schedule.announce_after, stop)) return;
    // Only the card seen goes: a take that began in between keeps its recording on show, a confirmation its moment.
    if (auto shown = widget::show_if_free(app, widget::Done{message}))
        (void)widget::idle_after(app, *shown, schedule.announce_for, std::move(stop));
}

void handle_marker(App& app) {
    auto saved = modes::saved_state(marker);
    if (!saved.is_string()) return;
    modes::save_state(marker, nullptr);
    auto from = saved.get<std::string>();
    const auto& running = state_of(app).running_version;
    if (from == running) return;
    log::info(log_target, "update: {} → {}", from, running);
    auto message = fmt::format("Quorvel Agent est à jour ({})", running);
    keep(app, "update-announce", [&app, message](std::stop_token stop) { announce(app, message, stop); });
}

void schedule(App& app, std::stop_token stop) {
    if (const auto& discard = state_of(app).hooks.discard_set_aside) discard();
    const auto& timing = state_of(app).schedule;
    if (!app.clock().sleep_for(timing.first, stop)) return;
    do check(app, false, stop);
    while (app.clock().sleep_for(timing.every, stop));
}

bool jobs_running(App& app) {
    const auto& running = state_of(app).hooks.jobs_running;
    return running && running();
}

bool shows_installing(const widget::Card& card) {
    const auto* loading = std::get_if<widget::Loading>(&card.phase);
    return loading && loading->message == installing_text;
}

// The revision of the update's own card, while it is the one on show.
std::optional<std::uint64_t> own_card(App& app) {
    std::optional<std::uint64_t> revision;
    widget::with_card(app, [&](const widget::Card& card) {
        if (shows_installing(card)) revision = card.revision;
    });
    return revision;
}

// Whether the widget still shows the update's card and nothing else would die with the process.
bool free_to_go_on(App& app, std::uint64_t card) { return own_card(app) == card && !jobs_running(app); }

// Waits for the doctor: the update's card goes, and whatever replaced it stays.
void put_off(App& app, std::uint64_t card, std::string_view line) {
    log::info(log_target, "{}", line);
    (void)widget::set_phase_if_current(app, card, widget::Idle{});
}

Result<void, std::string> install_package(App& app, const Pending& pending) {
    const auto& obtain = state_of(app).hooks.obtain;
    auto plugin = obtain ? obtain() : Result<Plugin, std::string>(fail(std::string("pas de mise à jour")));
    if (!plugin) return fail(plugin.error());
    return plugin->install(pending.update, pending.package);
}

void install_thread(App& app, Pending pending, std::uint64_t card, std::stop_token stop) {
    if (!app.clock().sleep_for(state_of(app).schedule.install_after, stop) || !free_to_go_on(app, card)) {
        put_off(app, card, "update: install put off (the widget is busy)");
        put_back(app, std::move(pending));
        return;
    }
    modes::save_state(marker, state_of(app).running_version);
    if (auto installed = install_package(app, pending); !installed) {
        log::warn(log_target, "update install: {}", installed.error());
        modes::save_state(marker, nullptr);
        // Over the update's own card only: a take or a kept text that came meanwhile stays on show.
        (void)widget::set_phase_if_current(app, card, widget::Failed{std::string(failed_text), std::nullopt});
        return;
    }
    // The doctor quit while the bundle was replaced: the agent ends as asked, and the next launch is the new one.
    if (stop.stop_requested()) return put_off(app, card, "update: installed, restart put off (the agent quits)");
    if (!free_to_go_on(app, card)) return put_off(app, card, "update: installed, restart put off (the widget is busy)");
    if (const auto& restart = state_of(app).hooks.restart) restart();
}

}  // namespace

State& install_state(App& app, Hooks hooks, std::string running_version) {
    auto& state = app.manage<State>();
    state.hooks = std::move(hooks);
    state.running_version = std::move(running_version);
    return state;
}

void start(App& app) {
    handle_marker(app);
    keep(app, "update-schedule", [&app](std::stop_token stop) { schedule(app, stop); });
}

void stop(App& app) { state_of(app).tasks.stop(); }

void check(App& app, bool requested, std::stop_token stop) {
    const auto& obtain = state_of(app).hooks.obtain;
    auto plugin = obtain ? obtain() : Result<Plugin, std::string>(fail(std::string("pas de mise à jour")));
    auto found = plugin ? plugin->check(stop) : Result<std::optional<Update>, std::string>(fail(plugin.error()));
    if (stop.stop_requested()) return;
    if (!found) {
        log::warn(log_target, "update check: {}", found.error());
        return notice_if_requested(app, requested, "Mise à jour : vérification impossible");
    }
    if (!*found) {
        log::info(log_target, "update: up to date");
        return notice_if_requested(app, requested, "Quorvel Agent est à jour");
    }
    auto update = std::move(**found);
    if (ready(app) == update.version) return offer(app, update.version);
    log::info(log_target, "update: {} available, downloading", update.version);
    auto package = plugin->download(update, stop);
    if (stop.stop_requested()) return;
    if (!package) return log::warn(log_target, "update download: {}", package.error());
    auto version = update.version;
    put_back(app, Pending{std::move(update), std::move(*package)});
    log::info(log_target, "update: {} downloaded", version);
    offer(app, version);
}

void check_now(App& app) {
    keep(app, "update-check", [&app](std::stop_token stop) { check(app, true, stop); });
}

std::optional<std::string> ready(App& app) {
    return state_of(app).pending.with([](const auto& pending) -> std::optional<std::string> {
        if (!pending) return std::nullopt;
        return pending->update.version;
    });
}

void offer(App& app, const std::string& version) {
    widget::Offer card{fmt::format("Mise à jour {} disponible", version),
                       "Quorvel Agent redémarre en quelques secondes ; vos dossiers et réglages sont gardés."};
    // The button comes with the card, in one hold of the phase lock: a card that takes the widget as the offer
    // shows keeps its own button.
    (void)widget::set_phase_if_free(app, std::move(card), [](widget::Card& shown) {
        shown.action = widget::CardAction{"update-install", "Installer"};
    });
}

void install(App& app) {
    auto pending = state_of(app).pending.with([](auto& held) { return std::exchange(held, std::nullopt); });
    if (!pending) return;
    if (jobs_running(app)) {  // Behind a free widget: the log says why nothing happened.
        log::info(log_target, "update: install put off (the widget is busy)");
        put_back(app, std::move(*pending));
        return;
    }
    // A busy widget takes the update back silently; the menu keeps offering it.
    auto card =
        widget::set_phase_if_free(app, widget::Loading{std::string(installing_text)}) ? own_card(app) : std::nullopt;
    if (!card) {  // Busy, or another card took the widget at once.
        put_back(app, std::move(*pending));
        return;
    }
    log::info(log_target, "update: installing {}", pending->update.version);
    keep(app, "update-install", [&app, pending = std::move(*pending), card = *card](std::stop_token stop) mutable {
        install_thread(app, std::move(pending), card, stop);
    });
}

bool installing(App& app) { return app.state<Agent>().phase.with(shows_installing); }

}  // namespace quorvel::update
