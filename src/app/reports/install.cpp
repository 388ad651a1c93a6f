#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/job_parts.hpp"
#include "app/reports/reports.hpp"
#include "app/reports/take.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::reports {

namespace {

void connect_flow(App& app) {
    auto& hooks = app.state<flow::State>().hooks;
    hooks.prepare_capture = prepare_capture;
    hooks.capture_started = capture_started;
    hooks.stop_capture = stop_capture;
    hooks.cancel_capture = cancel_capture;
    hooks.keep_unsent = keep_unsent;
    hooks.process = hand_over;
    hooks.hold_report = hold_writers;
    hooks.stop_jobs = [](App& app) { state_of(app).stop_jobs(); };
    hooks.jobs_stopped = [](App& app) { state_of(app).end_stop(); };
}

bool take_recording(App& app) {
    if (flow::live_taking(app)) return true;
    return app.state<flow::State>().recording.with([](const auto& recording) { return recording.has_value(); });
}

void connect_placement(App& app) {
    auto& placing =
        app.has<consultation::Placing>() ? consultation::placing_of(app) : consultation::install_placement(app);
    placing.hooks.take_recording = [&app] { return take_recording(app); };
    placing.hooks.report_in_use = [&app](const std::string& report_id) {
        return busy(app, report_id) || recording_report(app) == report_id;
    };
}

// What the disk does not hold yet of a failed take whose card goes without « Réessayer », kept there for the
// account it is for, as when its card could not show.
void keep_card_take(App& app, Retry& retry) {
    keep_unshown(app, retry, account::for_its_account(AgentConfig::load(), retry.recorded_for));
}

// The card went because the next take began or another card came. Off the widget's lock.
void keep_forgotten(App& app, Retry retry) {
    state_of(app).keep(spawn(
        "retry-keeping", [&app, retry = std::move(retry)](std::stop_token) mutable { keep_card_take(app, retry); }));
}

}  // namespace

State::State() = default;
State::~State() { wait_all(); }

void State::keep(Task<void> task) { tasks_.keep(std::move(task)); }

// A job may start another task as it ends: the wait goes on until none is left. The tasks are not asked to stop
// one by one: the quit token asks their requests, those of the uploads that they wait for too.
void State::wait_all() { tasks_.wait(); }

State& state_of(App& app) { return app.state<State>(); }

State& install(App& app) {
    auto& state = app.manage<State>();
    state.retry->keep = [&app](Retry retry) { keep_forgotten(app, std::move(retry)); };
    app.state<widget::Widget>().add_card_part(state.retry);
    app.state<widget::Widget>().sources.insert_waiting = [&app] { return waiting(app); };
    consultation::state_of(app).hooks.pending_audios = [&app](const std::string& key) {
        return pending_audios(app, key);
    };
    app.state<vault::State>().language = [&app] { return language(app); };
    consultation::state_of(app).hooks.take_holds = [&app, retry = state.retry](const std::string& id) {
        return busy(app, id) || recording_report(app) == id || retry->report() == id;
    };
    connect_flow(app);
    connect_placement(app);
    return state;
}

void stop_all(App& app) {
    if (!app.has<State>()) return;
    auto& state = state_of(app);
    state.stop_jobs();
    state.wait_all();
    state.end_stop();
    // The agent quits with a failure card on show: its take, perhaps held in memory alone, goes to the disk for
    // the next start's recovery to deliver.
    if (auto shown = state.retry->take()) keep_card_take(app, *shown);
}

std::string language(App& app) {
    auto templates = flow::templates(app);
    return templates && templates->language ? *templates->language : std::string("fr");
}

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run;
    table.add(
        "retry_transcription", Run::main,
        [](const Caller& caller, std::optional<commands::Index> shown) { retry_transcription(caller.app, shown); },
        commands::key<std::optional<commands::Index>>("revision"));
}

}  // namespace quorvel::reports
