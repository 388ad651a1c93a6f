#pragma once
// The dictation microphone and the foot control, connected to the agent. Their threads only read the LED's
// wanted state or post to the main thread; there every button decision is made, in the order the device
// thread saw the reports, and a take is started or ended through the dictation seam. The LED follows RecordLed,
// which whoever starts and ends takes sets; it also answers whether a take records now.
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

// The state object of the devices.
struct DictationDevices {
    speechmike::session::RecordLed led;
    Guarded<speechmike::RecordButton> button;
    Guarded<std::optional<std::string_view>> model;  // The connected microphone's, for diagnostics.
    // What a held or released pedal does: the exam features' « Audio » panel. Empty: the pedal does nothing.
    std::function<void(App&, bool held)> pedal;
    hid::OpenBus open_bus = hid::hidapi_bus;  // Set before start-up; tests give a scripted bus.

    Task<void> speechmike;
    Task<void> foot;
};

// Starts both device threads, once an App; later calls do nothing. Main thread.
void start_devices(App& app);
// Asks both threads to end and waits for them; before the App goes away.
void stop_devices(App& app);

// The decisions of the main thread, on the reports' own instants.
void on_record(App& app, speechmike::session::Record record, TimePoint at);
void on_stop(App& app);
void on_pedal(App& app, bool held);

}  // namespace quorvel::wiring
