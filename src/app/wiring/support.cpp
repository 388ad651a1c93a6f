#include "app/wiring/support.hpp"

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/diagnostics/diagnostics.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/devices.hpp"
#include "app/wiring/seams.hpp"
#include "base/log.hpp"
#include "desktop/open_url.hpp"

namespace quorvel::wiring {

namespace {

constexpr std::string_view log_target = "quorvel_agent";

bool copied(bool has_clipboard, bool taken) {
    if (!has_clipboard) log::warn(log_target, "text not copied: no clipboard");
    if (has_clipboard && !taken) log::warn(log_target, "text not copied: the clipboard did not take it");
    return has_clipboard && taken;
}

void copy_diagnostics(App& app) {
    diagnostics::Facts facts{.accessibility = accessibility_trusted(app)};
    if (auto model = app.state<DictationDevices>().model.get()) facts.microphone = std::string(*model);
    diagnostics::copy(app, facts, [&app](const std::string& text) { return copy_plain(app, text); });
}

// The folder goes to the file manager: the address opener takes web and mail addresses only, never a path.
void open_log_folder() {
    diagnostics::open_folder([](const std::string& folder) { open_in_file_manager(folder); });
}

// A take in the widget, a live take or an inline dictation into a card: the account refresh waits for its end,
// and no new consultation is shown meanwhile.
bool take_running(App& app) {
    if (std::holds_alternative<widget::Recording>(flow::phase(app)) || flow::live_taking(app)) return true;
    auto dictating = flow::inline_state(app);
    return dictating && std::holds_alternative<flow::InlineRecording>(*dictating);
}

}  // namespace

void connect_templates(App& app) {
    modes::connect_widget(app);
    // The idle pill says "Prêt" only while pastes into other programs are allowed. The view is built on the main
    // thread, which never waits for the accessibility reader: it may be busy reading back a paste.
    app.state<widget::Widget>().sources.trusted = [&app] {
        const auto& trusted = app.state<Seams>().trusted_at_once;
        return trusted && trusted();
    };
    auto& modes_hooks = app.state<modes::Modes>().hooks;
    modes_hooks.consultation_open = [&app] { return consultation::current_id(app).has_value(); };
    modes_hooks.take_running = [&app] { return take_running(app); };
    auto& seams = app.state<Seams>();
    seams.reload_templates = modes::reload_for_session;
    seams.forget_templates = modes::forget_account;
    auto& hooks = consultation::state_of(app).hooks;
    hooks.edl_radiology = [&app] {
        return app.state<modes::Modes>().templates.with([](const TemplateList& list) { return list.edl_radiology; });
    };
    hooks.take_running = [&app] { return take_running(app); };
    hooks.restore_saved_mode = [&app] { modes::restore_saved(app); };
    hooks.after_report = [&app] { modes::after_report(app); };
}

bool copy_plain(App& app, const std::string& text) {
    const auto& copy = app.state<Seams>().copy_text;
    return copied(static_cast<bool>(copy), copy && copy(text));
}

bool copy_with_html(App& app, const std::string& text, const std::string& html) {
    const auto& copy = app.state<Seams>().copy_rich;
    return copied(static_cast<bool>(copy), copy && copy(text, html));
}

void on_support_menu(App& app, const std::string& id) {
    if (id == "diagnostics") return copy_diagnostics(app);
    if (id == "log_folder") return open_log_folder();
    log::info(log_target, "menu item {} not handled: its feature is not connected", id);
}

void open_in_file_manager(const std::filesystem::path& folder) {
    if (auto opened = desktop::open_folder(folder); !opened)
        log::warn(log_target, "folder {} not opened: {}", folder.string(), opened.error());
}

bool accessibility_trusted(App& app) {
    const auto& trusted = app.state<Seams>().trusted;
    return trusted && trusted();
}

}  // namespace quorvel::wiring
