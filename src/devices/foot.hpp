#pragma once
// The "foot-control" thread: watches for the Philips foot control and reports whether any pedal is held.
// Which pedal is pressed is not told apart. Every handler call happens on that thread.
#include "base/clock.hpp"
#include "base/task.hpp"
#include "devices/hid.hpp"

#include <span>

namespace quorvel::speechmike::foot {

constexpr std::uint16_t vendor_id = 0x0911;
constexpr std::uint16_t product_id = 0x1844;
constexpr std::uint16_t usage_page = 1;
constexpr std::uint16_t usage = 4;

// The foot control is looked for again this long after it went away or could not be opened.
constexpr auto rescan_interval = 2s;
// How long one read waits for a pedal report before it reads again.
constexpr auto read_timeout = std::chrono::milliseconds(500);

// What the agent connects to the foot control. Each callback must only hand work to another thread.
struct Handler {
    // The foot control was opened (true) or went away (false).
    std::function<void(bool present)> connected;
    // Whether any pedal is held changed. A pedal held while the device goes away is released first.
    std::function<void(bool held)> held;
};

// Whether a pedal report says that any pedal is down.
bool any_held(std::span<const std::uint8_t> report);

// Reports the pedals of one opened foot control until a read fails or `stop` is requested.
void serve(hid::Transport& device, const Handler& handler, std::stop_token stop = {});

}  // namespace quorvel::speechmike::foot

namespace quorvel::speechmike::foot::device {

// The thread body: looks for the foot control every 2 s and serves it until `stop` is requested.
void run(hid::Bus& bus, const Handler& handler, Clock& clock, std::stop_token stop = {});

// Starts the "foot-control" thread. Without a HID library it warns and ends.
Task<void> spawn(Handler handler, Clock& clock = real_clock(), hid::OpenBus open_bus = hid::hidapi_bus);

}  // namespace quorvel::speechmike::foot::device
