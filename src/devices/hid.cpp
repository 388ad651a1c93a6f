#include "devices/hid.hpp"

namespace quorvel::hid {

std::vector<DeviceInfo> enumerate(Bus& bus, std::span<const std::uint16_t> vendor_ids) {
    std::vector<DeviceInfo> all;
    for (auto vendor : vendor_ids)
        if (auto found = bus.enumerate(vendor)) all.insert(all.end(), found->begin(), found->end());
    return all;
}

}  // namespace quorvel::hid
