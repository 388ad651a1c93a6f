// The slots of the takes: opened at a take's start, freed at its stop, cancel or replacement; and the look at a
// take that records for long.
#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/naming.hpp"
#include "app/consultation/placement.hpp"
#include "base/log.hpp"

namespace quorvel::consultation {

namespace {

// Runs on the task that place_recording starts. A take that was stopped or replaced during the
// wait is no longer the active slot, so nothing is looked up for it here; settle_recording does
// that at its stop.
void look_while_recording(App& app, SlotNumber slot, std::stop_token stop) {
    if (!app.clock().sleep_for(look_after, stop)) return;
    // The slots are let go before settle, which takes the placing lock first and the slots after
    // it. If the take stops in between, settle still checks that the slot is undecided.
    bool recording = placing_of(app).slots.with([&](const Slots& slots) { return slots.active == slot; });
    if (recording) settle(app, slot, look_limit_while_recording, stop);
}

}  // namespace

Placing& install_placement(App& app) {
    auto& placing = app.manage<Placing>();
    state_of(app).hooks.name_from_documents = [&app](const std::string& id) { name_from_documents(app, id); };
    return placing;
}

Placing& placing_of(App& app) { return app.state<Placing>(); }

// Numbers only go up, so a late look for slot 4 finds nothing once slot 5 has replaced it, instead
// of moving the newer take.
SlotNumber place_recording(App& app, TakeStart take) {
    auto slot = placing_of(app).slots.with([&](Slots& slots) {
        auto number = ++slots.last;
        if (slots.active) slots.taken.erase(*slots.active);  // An older take that never reached its stop.
        slots.taken.emplace(number, Slot{std::move(take)});
        slots.active = number;
        return number;
    });
    run_task(app, "placement", [&app, slot](std::stop_token stop) { look_while_recording(app, slot, stop); });
    return slot;
}

// Only the active mark is cleared. The entry stays in taken until settle_recording or
// forget_placement removes it, and a second call returns nothing.
std::optional<SlotNumber> recording_stopped(App& app) {
    return placing_of(app).slots.with([](Slots& slots) { return std::exchange(slots.active, std::nullopt); });
}

// Drops the entry together with the active mark, so a later settle finds nothing pending and
// leaves the take where it is.
void recording_placed(App& app) {
    placing_of(app).slots.with([](Slots& slots) {
        if (auto active = std::exchange(slots.active, std::nullopt)) slots.taken.erase(*active);
    });
}

void forget_placement(App& app, std::optional<SlotNumber> slot) {
    if (!slot) return;
    placing_of(app).slots.with([&](Slots& slots) { slots.taken.erase(*slot); });
}

std::optional<std::string> placed_report(App& app, std::optional<SlotNumber> slot) {
    if (!slot) return std::nullopt;
    auto& placing = placing_of(app);
    // Waits for a settle in progress, so the report read is the one its decision left. The order,
    // placing before slots, is the same as in settle.
    std::lock_guard decided(placing.placing);
    return placing.slots.with([&](const Slots& slots) -> std::optional<std::string> {
        auto found = slots.taken.find(*slot);
        return found == slots.taken.end() ? std::nullopt : found->second.take.report;
    });
}

std::optional<Settled> settle_recording(App& app, std::optional<SlotNumber> slot) {
    if (!slot) return std::nullopt;
    // Returns at once when the look during recording already decided the slot; a look that got no
    // answer left it pending, so it is tried again here.
    settle(app, *slot, look_limit_at_stop);
    auto done = placing_of(app).slots.with([&](Slots& slots) -> std::optional<Slot> {
        auto found = slots.taken.extract(*slot);
        if (found.empty()) return std::nullopt;
        return std::move(found.mapped());
    });
    if (!done) return std::nullopt;
    Settled settled{done->take.report, std::nullopt};
    // A take started for A and moved to B gives report B and left A. A kept take leaves nothing
    // behind.
    if (done->decision == Decision::moved && done->take.started_for != done->take.report)
        settled.left = done->take.started_for;
    return settled;
}

std::vector<std::string> reports_in_use(App& app) {
    return placing_of(app).slots.with([](const Slots& slots) {
        std::vector<std::string> ids;
        // Both ends of a move count: after A to B, A stays in use until the slot is freed, as does
        // B.
        for (const auto& [number, slot] : slots.taken)
            for (const auto& id : {slot.take.report, slot.take.started_for})
                if (id && std::ranges::find(ids, *id) == ids.end()) ids.push_back(*id);
        return ids;
    });
}

void discard_left(App& app, const Settled& settled) {
    if (!settled.left || settled.left == settled.report) return;
    run_task(app, "consultation-discard", [&app, id = *settled.left](std::stop_token) {
        (void)discard_if_empty(app, id, [&app](const std::string& report) {
            const auto& in_use = placing_of(app).hooks.report_in_use;
            // Read when the check runs, not when the task was queued, so a take begun meanwhile
            // keeps its consultation.
            auto held = reports_in_use(app);
            return std::ranges::find(held, report) != held.end() || (in_use && in_use(report));
        });
    });
}

}  // namespace quorvel::consultation
