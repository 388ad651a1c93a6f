#pragma once
// The "speechmike" thread: looks for a supported dictation microphone every 2 s and serves the first one found
// until it goes away. Only one microphone is served at a time.
#include "base/clock.hpp"
#include "base/task.hpp"
#include "devices/hid.hpp"
#include "devices/session.hpp"

#include <array>

namespace quorvel::speechmike::device {

struct Model {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::string_view name;
};

// The microphones that speak the protocol of session.hpp, on their button interface only.
constexpr std::array<Model, 5> models{{
    {0x0911, 3100, "SpeechMike Premium"},
    {0x0911, 3101, "SpeechMike Premium Touch"},
    {0x0911, 3102, "SpeechMike Premium Air"},
    {0x0911, 4000, "SpeechMike Ambient"},
    {0x0554, 100, "PowerMic 4"},
}};
constexpr std::array<std::uint16_t, 2> vendor_ids{0x0911, 0x0554};
constexpr std::uint16_t button_usage_page = 0xFFA0;
constexpr std::uint16_t button_usage = 1;

// A device that went away is looked for again after this, and a new one is found within it.
constexpr auto rescan_interval = 2s;

struct Found {
    hid::DeviceInfo device;
    std::string_view model;
};
// The first listed interface that is the button interface of a supported microphone.
std::optional<Found> find(std::span<const hid::DeviceInfo> devices);

// The thread body: scans, opens and serves until `stop` is requested. Waits on `clock` between scans.
void run(hid::Bus& bus, const session::Handler& handler, Clock& clock, std::stop_token stop = {});

// Starts the "speechmike" thread over the bus that `open_bus` gives (hidapi unless a test says otherwise).
// Without a HID library the thread warns and ends; the rest of the agent is unaffected.
Task<void> spawn(session::Handler handler, Clock& clock = real_clock(), hid::OpenBus open_bus = hid::hidapi_bus);

}  // namespace quorvel::speechmike::device
