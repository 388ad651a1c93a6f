/*
 * Keeps the login item in step with a saved on/off choice. The start applies that choice, while
 * later changes save it first and then alter the item, both under one lock so that concurrent
 * calls cannot interleave. install must run first, since App aborts on an unregistered type.
 */
#include "app/autostart/autostart.hpp"

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "base/log.hpp"

namespace quorvel::autostart {

namespace {

constexpr std::string_view log_target = "quorvel_agent::autostart";
constexpr std::string_view saved_key = "autostart";

bool set_item(const State& state, bool on) {
    auto done = on ? state.item.enable(state.program) : state.item.disable();
    if (!done) log::warn(log_target, "autostart: {}", done.error());
    return done.has_value();
}

bool refused(const State& state) {
    if (!state.temporary_location || !state.temporary_location()) return false;
    log::info(log_target, "autostart toggle ignored: temporary location");
    return true;
}

// The choice is saved before the item is touched: a failed write leaves the choice, which the next start follows.
void set_locked(const State& state, bool choice) {
    modes::save_state(saved_key, choice);
    if (set_item(state, choice)) log::info(log_target, "autostart set to {}", choice);
}

}  // namespace

State& install(App& app, desktop::LoginItem item, std::filesystem::path program) {
    return app.manage<State>(State{std::move(item), std::move(program), {}});
}

void on_start(App& app) {
    const auto& state = app.state<State>();
    std::lock_guard writing(*state.writing);
    auto saved = modes::saved_state(saved_key);
    // A saved false leaves the item untouched; a saved true enables it again with the current
    // program path; any non-boolean value counts as a first start.
    if (saved == json::Json(false)) return;
    bool first = !saved.is_boolean();
    if (first) modes::save_state(saved_key, true);
    if (set_item(state, true)) log::info(log_target, "autostart {}", first ? "enabled" : "refreshed");
}

void toggle(App& app) {
    const auto& state = app.state<State>();
    if (refused(state)) return;
    std::lock_guard writing(*state.writing);
    // Flips the item's own state, not the saved choice, and reads it under the lock so concurrent
    // toggles cannot act on the same reading.
    set_locked(state, !enabled(app));
}

void set(App& app, bool on) {
    const auto& state = app.state<State>();
    if (refused(state)) return;
    std::lock_guard writing(*state.writing);
    set_locked(state, on);
}

// A failed query counts as off, so toggle then tries to enable.
bool enabled(App& app) { return app.state<State>().item.enabled().value_or(false); }

}  // namespace quorvel::autostart
