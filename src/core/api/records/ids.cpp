#include "core/api/records/ids.hpp"

#include "base/utc_time.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <exception>

#include "base/log.hpp"

namespace quorvel::api {

std::string new_id() {
    std::array<std::uint8_t, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        // Without the system's random source no id would be unique; nothing sensible can go on.
        log::error("quorvel_agent::api", "getentropy failed");
        std::terminate();
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 9562 variant
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        fmt::format_to(std::back_inserter(id), "{:02x}", bytes[i]);
    }
    return id;
}

std::string iso_time(WallTime time) { return utc_milliseconds(time); }

}  // namespace quorvel::api
