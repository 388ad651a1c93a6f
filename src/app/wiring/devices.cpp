#include "app/wiring/devices.hpp"

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/seams.hpp"
#include "base/log.hpp"
#include "devices/foot.hpp"
#include "devices/speechmike.hpp"

namespace quorvel::wiring {

namespace {

constexpr std::string_view speechmike_target = "quorvel_agent::speechmike";
constexpr std::string_view foot_target = "quorvel_agent::foot_control";

using speechmike::TakeAction;
using speechmike::session::Record;

DictationDevices& devices(App& app) { return app.state<DictationDevices>(); }

// Dropped silently once the event loop no longer takes jobs.
void post(App& app, std::function<void()> job) { (void)app.state<widget::Widget>().shell.post(std::move(job)); }

void toggle(App& app) {
    if (const auto& toggle = app.state<Seams>().toggle) return toggle(app);
    log::info(speechmike_target, "speechmike: no dictation is connected");
}

void act(App& app, TakeAction action) {
    switch (action) {
        case TakeAction::start:
            log::info(speechmike_target, "speechmike: record pressed, dictation starts");
            return toggle(app);
        case TakeAction::end:
            log::info(speechmike_target, "speechmike: record released, the take ends");
            return toggle(app);
        case TakeAction::latched: return log::info(speechmike_target, "speechmike: short click, dictation latched");
        case TakeAction::none: return;
    }
}

speechmike::session::Handler microphone_handler(App& app) {
    return {
        .connected =
            [&app](std::optional<std::string_view> model) {
                devices(app).model.set(model);
                // Behind whatever the device thread posted before: the release of a record button held while the
                // microphone went away must still find its press, so that the take ends.
                post(app,
                     [&app] { devices(app).button.with([](speechmike::RecordButton& button) { button.reset(); }); });
            },
        .record =
            [&app](Record record) {
                post(app, [&app, record, at = app.clock().now()] { on_record(app, record, at); });
            },
        .stop = [&app] { post(app, [&app] { on_stop(app); }); },
        .led = [&app] { return recording_now(app); },
    };
}

speechmike::foot::Handler pedal_handler(App& app) {
    return {
        .connected = [](bool) {},
        .held = [&app](bool held) { post(app, [&app, held] { on_pedal(app, held); }); },
    };
}

}  // namespace

void start_devices(App& app) {
    auto& state = devices(app);
    if (state.speechmike.valid() || state.foot.valid()) return;
    state.speechmike = speechmike::device::spawn(microphone_handler(app), app.clock(), state.open_bus);
    state.foot = speechmike::foot::device::spawn(pedal_handler(app), app.clock(), state.open_bus);
}

void stop_devices(App& app) {
    auto& state = devices(app);
    for (auto* task : {&state.speechmike, &state.foot})
        if (task->valid()) task->request_stop();
    for (auto* task : {&state.speechmike, &state.foot})
        if (task->valid()) (void)task->wait();
}

speechmike::RunningTake running_take(App& app) {
    if (app.has<flow::State>()) return flow::cancellable(app);
    if (!app.has<widget::Widget>()) return std::nullopt;
    auto phase = flow::phase(app);
    const auto* shown = std::get_if<widget::Recording>(&phase);
    return shown ? std::optional(shown->started) : std::nullopt;
}

bool recording_now(App& app) { return running_take(app).has_value(); }

void on_record(App& app, Record record, TimePoint at) {
    auto now = running_take(app);
    auto action = devices(app).button.with([&](speechmike::RecordButton& button) {
        switch (record) {
            case Record::pressed: return button.press(at, now);
            case Record::released: return button.release(at, now);
            case Record::lost: return button.lost(now);
        }
        return TakeAction::none;
    });
    act(app, action);
    // The release of this press acts on the take it began, and on no other begun before that release.
    if (action == TakeAction::start) {
        auto begun = running_take(app);
        devices(app).button.with([&](speechmike::RecordButton& button) { button.began(begun); });
    }
}

void on_stop(App& app) {
    auto action =
        devices(app).button.with([&](speechmike::RecordButton& button) { return button.stop(running_take(app)); });
    if (action != TakeAction::end) return;
    log::info(speechmike_target, "speechmike: stop pressed, the take ends");
    toggle(app);
}

// The page plays the « Audio » panel's recording while a pedal is held and pauses it on the release; a held pedal
// opens the panel first. The pedal belongs to the exam features: without them it does nothing at all.
void on_pedal(App& app, bool held) {
    const auto& hooks = devices(app).pedal;
    if (!hooks.exam_available || !hooks.exam_available(app)) return;
    bool open = hooks.page_audio_open && hooks.page_audio_open(app);
    if (held && !open && hooks.toggle_page_audio) {
        log::info(foot_target, "foot control: pedal held, « Audio » opened");
        hooks.toggle_page_audio(app);
    }
    // The pedal's thread: the event goes through the shell's own queue, and a window that is gone takes nothing.
    app.state<widget::Widget>().shell.emit(widget::window_label, "pedal", shell::as_text(json::Json(held)));
}

}  // namespace quorvel::wiring
