#include "app/wiring/journey_hooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/geometry.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "app/wiring/devices.hpp"
#include "devices/foot.hpp"
#include "devices/scripted_hid.hpp"

namespace quorvel::wiring {

namespace {

// For the desktop journeys only: no HID device can be faked on their desktop, so a scripted bus stands in for
// hidapi under the device threads, with a foot control plugged in; "e2e_pedal" sends it one pedal report, which
// the foot-control thread reads and hands on as a real report would be.
void add_journey_pedal(App& app) {
    namespace foot = speechmike::foot;
    auto bus = std::make_shared<hid::ScriptedBus>(real_clock());
    auto pedal = bus->plug({foot::vendor_id, foot::product_id, foot::usage_page, foot::usage, "journey-foot-control"});
    app.state<DictationDevices>().open_bus = [bus]() -> Result<std::shared_ptr<hid::Bus>, std::string> {
        return std::shared_ptr<hid::Bus>(bus);
    };
    app.state<commands::Table>().add(
        "e2e_pedal", commands::Run::main,
        [pedal](const commands::Caller&, bool held) {
            pedal->send({0x00, static_cast<std::uint8_t>(held ? 1 : 0)});
        },
        commands::key<bool>("held"));
}

void add_journey_resize(commands::Table& table) {
    table.add(
        "e2e_resize", commands::Run::main,
        [](const commands::Caller& caller, double width, double height) {
            auto& shell = caller.app.state<widget::Widget>().shell;
            auto corner = widget::anchor(caller.app.state<Agent>().widget_position.get(), shell.primary_screen());
            shell.set_frame(widget::window_label, placement::frame_at(corner, {width, height}));
        },
        commands::key<double>("width"), commands::key<double>("height"));
}

// Shows a phase as its feature would: "recording", "transcribing", "generating", "done", "notice", "failed",
// "kept" (a failure card that keeps `message` as its text), "loading" or "idle", with its message.
void add_journey_phase(commands::Table& table) {
    table.add(
        "e2e_phase", commands::Run::main,
        [](const commands::Caller& caller, const std::string& name, const std::string& message) {
            const std::map<std::string, widget::Phase, std::less<>> phases{
                {"recording", widget::Recording{caller.app.clock().now()}},
                {"transcribing", widget::Transcribing{message}},
                {"generating", widget::Generating{message}},
                {"done", widget::Done{message}},
                {"notice", widget::Notice{message}},
                {"failed", widget::Failed{message, std::nullopt}},
                {"kept", widget::Failed{"L'insertion a échoué.", message}},
                {"loading", widget::Loading{message}},
                {"idle", widget::Idle{}},
            };
            auto phase = phases.find(name);
            if (phase == phases.end()) return Result<json::Json, std::string>(fail("no phase " + name));
            widget::set_phase(caller.app, phase->second);
            return Result<json::Json, std::string>(json::Json());
        },
        commands::key<std::string>("name"), commands::key<std::string>("message"));
}

// Every byte value from 0 up to `count`, as raw bytes: the page must get them as an ArrayBuffer, unchanged.
void add_journey_bytes(commands::Table& table) {
    table.add(
        "e2e_bytes", commands::Run::main,
        [](const commands::Caller&, double count) -> commands::Reply {
            shell::Bytes bytes;
            for (int value = 0; value < std::clamp(static_cast<int>(count), 0, 256); ++value)
                bytes.data.push_back(static_cast<std::byte>(value));
            return bytes;
        },
        commands::key<double>("count"));
}

// Where the agent believes the corner is, "X Y" in points, or null before any drag.
void add_journey_corner(commands::Table& table) {
    table.add("e2e_corner", commands::Run::main, [](const commands::Caller& caller) {
        auto corner = caller.app.state<Agent>().widget_position.get();
        return corner ? json::Json(fmt::format("{} {}", corner->x, corner->y)) : json::Json();
    });
}

// Where the agent last heard the visible widget is, "X Y" in points, or null before the first view.
void add_journey_pill(commands::Table& table) {
    table.add("e2e_pill", commands::Run::main, [](const commands::Caller& caller) {
        auto pill = widget::pill_frame(caller.app);
        return pill ? json::Json(fmt::format("{} {}", pill->x, pill->y)) : json::Json();
    });
}

}  // namespace

void add_journey_hooks(App& app) {
    if (!std::getenv("QUORVEL_E2E_HOOKS")) return;
    auto& table = app.state<commands::Table>();
    ehr_guide::add_journey_commands(table);
    add_journey_pedal(app);
    add_journey_resize(table);
    add_journey_phase(table);
    add_journey_bytes(table);
    add_journey_corner(table);
    add_journey_pill(table);
}

}  // namespace quorvel::wiring
