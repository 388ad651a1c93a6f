// The recovery: kept copies that no job brought to the server are sent later without the doctor doing anything.
#include <mutex>
#include <system_error>

#include "app/app.hpp"
#include "app/vault/vault.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::vault {
namespace {

std::optional<WallTime> changed_at(const fs::path& file) {
    std::error_code error;
    auto time = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(time));
}

std::optional<Duration> age(App& app, const fs::path& metadata) {
    auto pcm = metadata.parent_path() / (metadata.stem().string() + ".pcm");
    return age_of(changed_at(metadata), changed_at(pcm), app.clock().wall_now());
}

void sweep_one(App& app, const fs::path& metadata, std::optional<Duration> min_age, bool may_give_up,
               std::stop_token stop) {
    auto copy_age = age(app, metadata);
    if (too_young(copy_age, min_age)) return;
    // The quit waits for the sweep: a delivery that it cuts short leaves the copy for the next start.
    auto delivered = deliver(app, metadata, stop);
    if (delivered) return;
    log::warn(log_target, "dictée gardée sur le disque non envoyée : {}", delivered.error());
    // A week without network or without a session is no reason to give a dictation up, nor a week without the
    // account that the copy waits for.
    if (!may_give_up || no_reason_to_give_up(delivered.error()) || !past_giving_up(copy_age)) return;
    // Between deliveries: one that started since this one failed (a retry) has sent, moved or kept the copy by the
    // time it lets go, and a copy that it sent or changed is no longer a week-old refusal.
    std::lock_guard sending(app.state<State>().sending);
    auto account = AgentConfig::load().account;
    // Under the folder's lock, so that no move of the copy (a sync's, away from a deleted report) comes between the
    // last look at it and its deletion: a copy moved meanwhile is no longer a week-old refusal.
    (void)files::with_folder_locked(metadata.parent_path(), [&] {
        if (!past_giving_up(age(app, metadata))) return;
        auto stem = metadata.stem().string();
        if (!same_account(json::string_at(read_meta(stem), "account"), account)) return;
        log::warn(log_target, "dictée gardée sur le disque depuis plus de 7 jours, supprimée : {}", stem);
        remove(stem);
    });
}

}  // namespace

void sweep(App& app, std::optional<Duration> min_age, std::stop_token stop, bool may_give_up) {
    auto folder = dir();
    if (!folder) return;
    // A rewrite that a crash cut short (a ".pcm" made whole again, a metadata change) leaves patient data in a hidden
    // file that nothing else would ever delete.
    files::remove_stale_temporaries(*folder);
    for (const auto& metadata : list_metadata(*folder)) {
        if (stop.stop_requested()) return;
        sweep_one(app, metadata, min_age, may_give_up, stop);
    }
}

void recover(App& app, std::stop_token stop) {
    if (!app.clock().sleep_for(first_sweep_after, stop)) return;
    // So does a rewrite of the settings, the session among them, that an earlier run left halfway.
    if (auto data = paths::data_folder()) files::remove_stale_temporaries(*data);
    // A copy that waited while the computer was off is not given up at its first try: the network may not be up
    // yet, so soon after the start.
    sweep(app, std::nullopt, stop, false);
    // The pause counts from the end of a sweep, so that a slow one never runs into the next.
    while (app.clock().sleep_for(sweep_pause, stop)) sweep(app, later_sweep_min_age, stop);
}

void start_recovery(App& app) {
    app.state<State>().recovery.with([&](Task<void>& task) {
        if (!task.valid()) task = spawn("vault-recovery", [&app](std::stop_token stop) { recover(app, stop); });
    });
}

void stop_recovery(App& app) {
    if (!app.has<State>()) return;
    auto task = app.state<State>().recovery.take();
    if (!task.valid()) return;
    task.request_stop();
    task.wait();
}

State::~State() {
    auto task = recovery.take();
    if (!task.valid()) return;
    task.request_stop();
    task.wait();
}

}  // namespace quorvel::vault
