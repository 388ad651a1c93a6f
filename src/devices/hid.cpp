/*
 * Gathers the interfaces of several vendors into one list, and starts device threads that open
 * their own bus before reading.
 */
#include "devices/hid.hpp"

#include <system_error>

#include "base/log.hpp"

namespace quorvel::hid {

std::vector<DeviceInfo> enumerate(Bus& bus, std::span<const std::uint16_t> vendor_ids) {
    std::vector<DeviceInfo> all;
    for (auto vendor : vendor_ids)
        if (auto found = bus.enumerate(vendor)) all.insert(all.end(), found->begin(), found->end());
    return all;
}

Task<void> spawn_reader(std::string thread, std::string_view target, std::string device, OpenBus open_bus,
                        std::function<void(Bus&, std::stop_token)> read) {
    try {
        return quorvel::spawn(std::move(thread), [target, device, open_bus = std::move(open_bus),
                                                  read = std::move(read)](std::stop_token stop) {
            // Opened on the new thread, so the caller does not wait for it; this local pointer
            // keeps the bus alive while `read` runs.
            auto bus = open_bus();
            if (!bus) return log::warn(target, "{}: HID unavailable ({})", device, bus.error());
            read(**bus, stop);
        });
    } catch (const std::system_error& error) {
        // A failed thread start becomes a log line and an empty task, so the caller needs no
        // handler of its own.
        log::warn(target, "{}: thread not started ({})", device, error.what());
        return {};
    }
}

}  // namespace quorvel::hid
