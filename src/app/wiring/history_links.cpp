#include "app/wiring/history_links.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/menus/menus.hpp"
#include "app/radiology/exam.hpp"
#include "app/reports/reports.hpp"
#include "app/widget/commands.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/devices.hpp"

namespace quorvel::wiring {

namespace {

using web_bridge::BridgeError;

// The address of the page in the browser in front, as far as the extension tells it. Blocks on the bridge.
page_audio::BrowserPage page_in_front(App& app) {
    const auto& platform = app.state<flow::State>().platform;
    auto front = platform.desktop ? platform.desktop->front_app() : std::nullopt;
    if (!front || !flow::chromium_browser(*front)) return page_audio::NotInFront{};
    auto handle = app.state<Browser>().current.get();
    if (!handle || !handle->connected()) return page_audio::NotLinked{};
    // Another browser than the linked one in front: its page is not the one the extension would read.
    if (!platform.browser || !flow::linked_browser_in_front(*platform.desktop, *platform.browser))
        return page_audio::NotInFront{};
    auto url = handle->page_url();
    if (!url) {
        const auto& error = url.error();
        // No link by the time the request went, or none any more when its answer was due.
        if (error.kind == BridgeError::Kind::NotConnected || error.kind == BridgeError::Kind::Disconnected)
            return page_audio::NotLinked{};
        if (error.kind == BridgeError::Kind::Rejected && error.text == "unknown-op") return page_audio::OldExtension{};
        return page_audio::Failed{fmt::format("{}", error)};
    }
    if (!*url || url->value().empty()) return page_audio::NotInFront{};
    return page_audio::Url{**url};
}

bool copy_as_report(App& app, const std::string& text) {
    return flow::copy_paste(app, flow::Paste::report(flow::paste_facts(app), text));
}

// The consultation window's own clicks, menus and links.
void connect_consultation_window(App& app) {
    app.state<consultation::State>().hooks.log_click = [&app](std::string_view label) { flow::log_click(app, label); };
    app.state<menus::Hooks>().consultation = [](App& app, const std::string& id) {
        return consultation::on_menu(app, id);
    };
    app.state<widget::CommandHooks>().close_history = consultation::close_history;
    app.state<consultation::State>().hooks.open_url = [&app](const std::string& url) {
        if (const auto& open = app.state<widget::CommandHooks>().open_url) open(url);
    };
}

void connect_history_rows(App& app) {
    auto& hooks = app.state<consultation::History>().hooks;
    // The menus of recent consultations and reports; the picked id comes back through menus::on_menu.
    hooks.pop_up = [&app](const std::string& window, const menus::Menu& menu, menus::Picked picked) {
        return menus::pop_up(app, window, menu, std::nullopt, std::move(picked));
    };
    // "report:" alone passes an empty key, which names no report: it is refused, never taken for the latest one,
    // which is not the row that the doctor picked.
    hooks.paste_report = [](App& app, const std::string& key) { flow::paste_report(app, key); };
    hooks.copy_report = copy_as_report;
    hooks.offer_text = [](App& app, const std::string& text, const std::string& message) {
        (void)flow::offer_card(app, message, text);
    };
    // The reports button waits for a report job, or has the report written in a template mode.
    hooks.wait_for_report = [](App& app, const std::string& id) { return reports::wait_for(app, id); };
    hooks.write_in_background = [](App& app, const std::string& id) {
        auto mode = flow::current_mode(app);
        const auto* chosen = mode.template_of();
        return chosen && reports::write_in_background(app, id, *chosen, true);
    };
}

void connect_mode_drafts(App& app) {
    auto& mode = app.state<menus::Hooks>().mode;
    // A template chosen while no consultation is current, or over a written report, starts a draft of its own.
    mode.wants_new_draft = [](App& app) {
        auto current = consultation::current_id(app);
        return !current || consultation::is_written(app, *current);
    };
    mode.new_draft = [](App& app) { consultation::new_draft(app, false); };
    mode.rewrite = reports::rewrite_with_mode;
}

void connect_page_links(App& app) {
    app.state<page_audio::State>().hooks.page_url = [&app] { return page_in_front(app); };
    // An insertion into a browser page links its report to the page, the one in front as the insertion began.
    app.state<flow::State>().hooks.page_in_front = page_audio::address_in_front;
    app.state<flow::State>().hooks.link_inserted = page_audio::link_inserted;
}

// The foot pedal plays the « Audio » panel of a radiologist, opening it when it is closed.
void connect_pedal(App& app) {
    auto& pedal = app.state<DictationDevices>().pedal;
    pedal.exam_available = [](App& app) { return exam::available(app); };
    pedal.page_audio_open = [](App& app) { return page_audio::view(app).has_value(); };
    pedal.toggle_page_audio = page_audio::toggle;
}

// Placement reads the patient from the text of the browser page in front, through the bridge linked as the look
// begins: the reader holds that link alone, so that a lookup left running at quit reads nothing of the App.
consultation::PageReader page_reader(App& app) {
    auto handle = app.state<Browser>().current.get();
    if (!handle) return nullptr;
    return [handle = std::move(*handle)]() -> std::optional<std::string> {
        if (!handle.connected()) return std::nullopt;
        auto page = handle.page_text();
        const auto* text = std::get_if<web_bridge::PageText::Text>(&page.value);
        return text ? std::optional<std::string>(text->text) : std::nullopt;
    };
}

}  // namespace

void connect_history(App& app) {
    connect_consultation_window(app);
    connect_history_rows(app);
    connect_mode_drafts(app);
    connect_page_links(app);
    connect_pedal(app);
    consultation::placing_of(app).hooks.page_reader = [&app] { return page_reader(app); };
}

}  // namespace quorvel::wiring
