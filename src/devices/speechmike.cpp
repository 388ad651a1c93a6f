/*
 * Chains scan, open and serve on one thread. run lists the interfaces, find picks one by usage and
 * ids, and connect blocks in session::serve until that session ends. No scan runs meanwhile.
 */
#include "devices/speechmike.hpp"

#include "base/log.hpp"

#include <algorithm>

namespace quorvel::speechmike::device {
namespace {

constexpr std::string_view target = "quorvel_agent_speechmike::device";

// The ids alone are not enough: 0x0911 with 3100 on another usage page gives none.
std::optional<std::string_view> model_of(const hid::DeviceInfo& device) {
    if (device.usage_page != button_usage_page || device.usage != button_usage) return std::nullopt;
    auto model = std::ranges::find_if(
        models, [&](const Model& m) { return m.vendor_id == device.vendor_id && m.product_id == device.product_id; });
    if (model == models.end()) return std::nullopt;
    return model->name;
}

void connect(hid::Bus& bus, const Found& found, const session::Handler& handler, std::stop_token stop) {
    auto opened = bus.open(found.device);
    if (!opened) {
        // The handler hears nothing of a failed open; run scans again after its pause.
        log::warn(target, "speechmike: {} found but not opened ({})", found.model, opened.error());
        return;
    }
    log::info(target, "speechmike: {} connected", found.model);
    if (handler.connected) handler.connected(found.model);
    // Reports a held record button as lost before it returns, hence ahead of the nullopt below.
    session::serve(**opened, handler, stop);
    log::info(target, "speechmike: {} disconnected", found.model);
    if (handler.connected) handler.connected(std::nullopt);
}

}  // namespace

std::optional<Found> find(std::span<const hid::DeviceInfo> devices) {
    for (const auto& device : devices)
        if (auto model = model_of(device)) return Found{device, *model};
    return std::nullopt;
}

void run(hid::Bus& bus, const session::Handler& handler, Clock& clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (auto found = find(hid::enumerate(bus, vendor_ids))) connect(bus, *found, handler, stop);
        // Also follows a session that ended, so a device whose reads fail at once is not reopened
        // in a tight loop.
        if (!clock.sleep_for(rescan_interval, stop)) return;
    }
}

Task<void> spawn(session::Handler handler, Clock& clock, hid::OpenBus open_bus) {
    // The closure owns the handler but only refers to `clock`, which must outlive the thread.
    return hid::spawn_reader("speechmike", target, "speechmike", std::move(open_bus),
                             [handler = std::move(handler), &clock](hid::Bus& bus, std::stop_token stop) {
                                 run(bus, handler, clock, stop);
                             });
}

}  // namespace quorvel::speechmike::device
