/*
 * Keeps the bridge in the App's Browser state and turns each message from it into at most one hook
 * call. start_bridge stores the bridge, registers the event callback and only then publishes a
 * handle in `current`, which the frame sender looks up through a callback. stop_bridge undoes
 * these steps in reverse order. A message is parsed into one of three event kinds, and a kind
 * whose hook is empty is logged and dropped.
 */
#include "app/wiring/browser.hpp"

#include "app/app.hpp"
#include "app/widget/frame_sender.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "bridge/events.hpp"

namespace quorvel::wiring {

namespace {

constexpr std::string_view log_target = "quorvel_agent";

// Only the event's name: its content may describe the patient's page.
void dropped(std::string_view event, std::string_view feature) {
    log::info(log_target, "browser event {} dropped: {} is not connected", event, feature);
}

// A missing or non-string "event" gives the placeholder: {"event": 5} is logged as "without a
// name".
std::string event_name(const json::Json& message) {
    auto found = message.find("event");
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string("without a name");
}

}  // namespace

void start_bridge(App& app, std::optional<std::filesystem::path> bridge_file) {
    auto started = bridge_file ? web_bridge::Bridge::start_at(*bridge_file, app.clock())
                               : web_bridge::Bridge::install(app.clock());
    // On failure `bridge` and `current` stay empty, so no frame sending begins and stop_bridge
    // later returns at once.
    if (!started) {
        log::warn(log_target, "web bridge not started: {}", started.error());
        return;
    }
    auto& browser = app.state<Browser>();
    browser.bridge.emplace(std::move(*started));
    auto handle = browser.bridge->handle();
    // The callback holds the App by reference, hence its removal in stop_bridge while the App
    // still exists.
    handle.on_event([&app](const json::Json& message) { on_bridge_event(app, message); });
    browser.current.set(handle);
    widget::send_frames(app, [&app] { return app.state<Browser>().current.get(); });
}

void on_bridge_event(App& app, const json::Json& message) {
    const auto& hooks = app.state<Browser>().hooks;
    std::visit(Overload{
                   [&](const web_bridge::BrowserEvent::GuideFinished& event) {
                       if (!hooks.guide_finished) return dropped("guideFinished", "the EHR guide");
                       hooks.guide_finished(app, event.mapping);
                   },
                   [&](const web_bridge::BrowserEvent::PageChanged& event) {
                       if (!hooks.screen) return dropped("pageChanged", "the EHR guide");
                       hooks.screen(app, event.screen);
                   },
                   [&](const web_bridge::BrowserEvent::Other& event) {
                       if (!hooks.exam_changed) return dropped(event_name(event.message), "the exam feature");
                       hooks.exam_changed(app, event.message);
                   },
               },
               web_bridge::server::parse_event(message).value);
}

void stop_bridge(App& app) {
    auto& browser = app.state<Browser>();
    // Nothing to undo after a failed start or an earlier stop.
    if (!browser.bridge) return;
    widget::stop_frames(app);
    browser.current.set(std::nullopt);
    browser.bridge->handle().on_event({});
    browser.bridge.reset();
}

}  // namespace quorvel::wiring
