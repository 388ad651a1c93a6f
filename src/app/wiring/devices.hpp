#pragma once
// The dictation microphone and the foot control, connected to the agent. Their threads only read whether a take
// records or post to the main thread; there every button decision is made, in the order the device thread saw the
// reports, and a take is started or ended through the dictation seam. The record LED follows the take whoever
// began it: the record button, the widget or the keyboard shortcut.
#include <functional>
#include <optional>
#include <string_view>

#include "base/guarded.hpp"
#include "base/task.hpp"
#include "devices/gesture.hpp"
#include "devices/hid.hpp"
#include "devices/session.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// What the foot control needs of the exam features and of their « Audio » panel. Main thread. While
// `exam_available` is empty or false the pedal does nothing at all.
struct PedalHooks {
    std::function<bool(App&)> exam_available;
    std::function<bool(App&)> page_audio_open;    // Whether the « Audio » panel is shown.
    std::function<void(App&)> toggle_page_audio;  // Opens it when closed.
};

// The state object of the devices.
struct DictationDevices {
    Guarded<speechmike::RecordButton> button;
    Guarded<std::optional<std::string_view>> model;  // The connected microphone's, for diagnostics.
    PedalHooks pedal;
    hid::OpenBus open_bus = hid::hidapi_bus;  // Set before start-up; tests give a scripted bus.

    Task<void> speechmike;
    Task<void> foot;
};

// Starts both device threads, once an App; later calls do nothing. Main thread.
void start_devices(App& app);
// Asks both threads to end and waits for them; before the App goes away.
void stop_devices(App& app);

// Whether a take or an inline dictation records now: what lights the LED and what a button ends. Any thread.
bool recording_now(App& app);
// What records now, named by its start: the take or inline dictation that a button acts on. Any thread.
speechmike::RunningTake running_take(App& app);

// The decisions of the main thread, on the reports' own instants.
void on_record(App& app, speechmike::session::Record record, TimePoint at);
void on_stop(App& app);
void on_pedal(App& app, bool held);

}  // namespace quorvel::wiring
