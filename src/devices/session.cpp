#include "devices/session.hpp"

#include "base/log.hpp"

namespace quorvel::speechmike::session {
namespace {

constexpr std::string_view target = "quorvel_agent_speechmike::session";

// The button state last reported to the handler, and the LED state last written.
struct Seen {
    bool record = false;
    bool stop = false;
    std::optional<bool> led;
};

void report_buttons(const Buttons& buttons, Seen& seen, const Handler& handler) {
    if (buttons.record != seen.record) {
        seen.record = buttons.record;
        if (handler.record) handler.record(buttons.record ? Record::pressed : Record::released);
    }
    // Stop acts on its press only: a held button sends the same report again and again.
    if (buttons.stop && !seen.stop && handler.stop) handler.stop();
    seen.stop = buttons.stop;
}

void follow_led(hid::Transport& device, Seen& seen, const Handler& handler) {
    bool wanted = handler.led ? handler.led() : false;
    if (seen.led == wanted) return;
    if (auto written = device.write(led_report(wanted)); !written)
        log::warn(target, "speechmike: LED not set ({})", written.error());
    seen.led = wanted;  // A failed write is tried again only when the wanted state changes, not every read.
}

}  // namespace

Report led_report(bool on) {
    return {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, std::uint8_t(on ? 0x03 : 0x00), std::uint8_t(on ? 0x30 : 0x00),
            0x00};
}

std::optional<Buttons> parse_buttons(std::span<const std::uint8_t> report) {
    if (report.size() < 9 || report[0] != 0x80) return std::nullopt;
    return Buttons{(report[8] & 0x01) != 0, (report[8] & 0x02) != 0};
}

void serve(hid::Transport& device, const Handler& handler, std::stop_token stop) {
    if (auto written = device.write(event_mode_report); !written)
        log::warn(target, "speechmike: event mode not set ({})", written.error());
    Seen seen;
    std::array<std::uint8_t, 64> buffer{};
    while (!stop.stop_requested()) {
        auto n = device.read(buffer, read_timeout);
        if (!n) {
            log::info(target, "speechmike: read stopped ({})", n.error());
            break;
        }
        if (auto buttons = parse_buttons(std::span(buffer).first(*n))) report_buttons(*buttons, seen, handler);
        follow_led(device, seen, handler);
    }
    // A record button held while the device went away is never released: say so, so that the take ends.
    if (seen.record && handler.record) handler.record(Record::lost);
}

}  // namespace quorvel::speechmike::session
