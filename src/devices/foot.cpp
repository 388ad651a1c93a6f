/*
 * Scans for the foot control at a fixed interval, opens it and turns its input reports into held
 * and released changes. The scan loop blocks while a device is being served, then sleeps and scans
 * again once reading has ended. One thread does all of this, so the held state is a plain local
 * variable without a lock.
 */
#include "devices/foot.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <array>

namespace quorvel::speechmike::foot {
namespace {

constexpr std::string_view target = "quorvel_agent_speechmike::foot::device";

// Usage page and usage are compared as well, because one device can list several interfaces under
// the same vendor and product.
bool is_foot_control(const hid::DeviceInfo& device) {
    return device.vendor_id == vendor_id && device.product_id == product_id && device.usage_page == usage_page &&
           device.usage == usage;
}

}  // namespace

// Bytes 0, 4 give true; 0, 0 and an empty report give false.
bool any_held(std::span<const std::uint8_t> report) {
    return std::ranges::any_of(report, [](std::uint8_t byte) { return byte != 0; });
}

void serve(hid::Transport& device, const Handler& handler, std::stop_token stop) {
    bool held = false;
    std::array<std::uint8_t, 64> buffer{};
    while (!stop.stop_requested()) {
        // The time-out also bounds how long a stop request goes unnoticed while no pedal moves.
        auto n = device.read(buffer, read_timeout);
        if (!n) {
            log::info(target, "foot control: read stopped ({})", n.error());
            break;
        }
        if (*n == 0) continue;  // No pedal moved within the time-out.
        // Only the bytes just read count: the rest of the buffer may still hold an earlier, longer
        // report.
        bool now = any_held(std::span(buffer).first(*n));
        // Only changes are passed on: pressing a second pedal while one is down calls nothing, and
        // the release comes when the last one is up.
        if (now != held && handler.held) handler.held(now);
        held = now;
    }
    // Both ways out of the loop end here, so a stop during a hold is also reported as a release.
    if (held && handler.held) handler.held(false);
}

}  // namespace quorvel::speechmike::foot

namespace quorvel::speechmike::foot::device {
namespace {

void connect(hid::Bus& bus, const hid::DeviceInfo& found, const Handler& handler, std::stop_token stop) {
    auto opened = bus.open(found);
    if (!opened) {
        log::warn(target, "foot control: found but not opened ({})", opened.error());
        return;
    }
    log::info(target, "foot control: connected");
    if (handler.connected) handler.connected(true);
    serve(**opened, handler, stop);
    log::info(target, "foot control: disconnected");
    if (handler.connected) handler.connected(false);
}

}  // namespace

void run(hid::Bus& bus, const Handler& handler, Clock& clock, std::stop_token stop) {
    const std::array vendors{vendor_id};
    while (!stop.stop_requested()) {
        auto devices = hid::enumerate(bus, vendors);
        if (auto found = std::ranges::find_if(devices, is_foot_control); found != devices.end())
            connect(bus, *found, handler, stop);
        // The pause also follows a failed open or a lost device, which keeps the loop from
        // spinning.
        if (!clock.sleep_for(rescan_interval, stop)) return;
    }
}

// The handler moves into the thread, but the clock is held by reference and must outlive it.
Task<void> spawn(Handler handler, Clock& clock, hid::OpenBus open_bus) {
    return hid::spawn_reader("foot-control", target, "foot control", std::move(open_bus),
                             [handler = std::move(handler), &clock](hid::Bus& bus, std::stop_token stop) {
                                 run(bus, handler, clock, stop);
                             });
}

}  // namespace quorvel::speechmike::foot::device
