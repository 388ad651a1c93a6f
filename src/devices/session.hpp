#pragma once
// One connection with one opened dictation microphone (Philips SpeechMike, Nuance PowerMic 4): turns its button
// reports into calls on a Handler and keeps its record LED in step with what the handler wants.
// Runs on the "speechmike" thread; every handler call happens there.
#include "devices/hid.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

namespace quorvel::speechmike::session {

using Report = std::array<std::uint8_t, 10>;

// Puts the microphone into the mode where it sends its button reports; written once after opening.
constexpr Report event_mode_report{0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Turns the record LED on or off.
Report led_report(bool on);

// The buttons of one input report: at least 9 bytes, byte 0 is 0x80, byte 8 holds record (bit 0) and stop (bit 1).
struct Buttons {
    bool record = false;
    bool stop = false;
};
std::optional<Buttons> parse_buttons(std::span<const std::uint8_t> report);

// How often the LED is brought in step even when no button is touched.
constexpr auto read_timeout = std::chrono::milliseconds(100);

// What the record button did. `lost`: the device went away while the button was held, which no release follows.
enum class Record { pressed, released, lost };

// What the agent connects to a microphone. Called on the device thread: each callback must only hand work to
// another thread or read state under a short lock. An unset callback does nothing (`led` then reads "off").
struct Handler {
    // A supported microphone was opened (its model name, static text), or the open one went away (nullopt).
    std::function<void(std::optional<std::string_view> model)> connected;
    // The record button went down or up, or was held when the device went away (then before `connected`).
    std::function<void(Record)> record;
    // The stop button went down.
    std::function<void()> stop;
    // Whether the record LED should be on now; asked after every read, so at least every 100 ms.
    std::function<bool()> led;
};

// Serves `device` until a read fails (unplugged, asleep) or `stop` is requested.
void serve(hid::Transport& device, const Handler& handler, std::stop_token stop = {});

}  // namespace quorvel::speechmike::session
