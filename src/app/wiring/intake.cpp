#include "app/wiring/intake.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/agenda.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/intake.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/state.hpp"
#include "app/modes/modes.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"

namespace quorvel::wiring {

namespace {

std::optional<web_bridge::BridgeHandle> linked_browser(App& app) {
    auto handle = app.state<Browser>().current.get();
    if (!handle || !handle->connected()) return std::nullopt;
    return handle;
}

// Only with the linked browser in front is its tab's selection the doctor's.
std::optional<std::string> browser_selection(App& app) {
    const auto& platform = app.state<flow::State>().platform;
    if (!platform.desktop || !platform.browser || !flow::linked_browser_in_front(*platform.desktop, *platform.browser))
        return std::nullopt;
    auto browser = linked_browser(app);
    if (!browser) return std::nullopt;
    auto selected = browser->selection();
    return selected ? *selected : std::nullopt;
}

void connect_desktop(App& app, consultation::IntakeHooks& hooks) {
    auto desktop = app.state<flow::State>().platform.desktop;
    hooks.browser_selection = [&app] { return browser_selection(app); };
    if (desktop) {
        hooks.selected_text = [desktop] { return desktop->selected_text(); };
        hooks.selected_text_passive = [desktop] { return desktop->selected_text_passive(); };
        hooks.clipboard_text = [desktop] { return desktop->clipboard_text(); };
    }
    hooks.page_text = [&app]() -> std::optional<web_bridge::PageText> {
        auto browser = linked_browser(app);
        if (!browser) return std::nullopt;
        return browser->page_text();
    };
}

consultation::CaptureOutcome capture(desktop::AreaCapture& area) {
    auto captured = area.capture_area();
    if (!captured) return consultation::CaptureFailed{captured.error()};
    if (!*captured) return consultation::CaptureCancelled{};
    return consultation::CapturedImage{std::move(**captured), "image/jpeg"};
}

// The rubber band of the platform, and the shell's file dialog, answered on the main thread.
void connect_shell(App& app, consultation::IntakeHooks& hooks) {
    if (auto area = app.state<Platform>().area_capture) hooks.capture_area = [area] { return capture(*area); };
    hooks.choose_files = [&app](const consultation::FileDialog& dialog, consultation::FilesChosen answer) {
        app.state<widget::Widget>().shell.choose_files({dialog.title, dialog.filter_name, dialog.extensions},
                                                       std::move(answer));
    };
}

// A doctor who walked away from the agenda's file dialog: the reading gives up, as if it had been closed.
constexpr auto agenda_dialog_patience = std::chrono::minutes(10);

// One file from the shell's dialog, which answers on the main thread, waited for on the reading's task.
std::optional<std::string> choose_agenda_file(App& app, const std::string& title,
                                              const consultation::FileFilter& filter, std::stop_token stop) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable_any answered;
        std::optional<std::vector<std::string>> paths;
    };
    auto answer = std::make_shared<Answer>();
    auto& shell = app.state<widget::Widget>().shell;
    // One agenda is read at a time: the dialog lets the doctor choose one file only.
    shell::FileChoice choice{title, filter.name, filter.extensions, false};
    bool posted = shell.post([&shell, answer, choice = std::move(choice)] {
        shell.choose_files(choice, [answer](std::vector<std::string> paths) {
            std::lock_guard lock(answer->mutex);
            answer->paths = std::move(paths);
            answer->answered.notify_all();
        });
    });
    if (!posted) return std::nullopt;
    std::unique_lock lock(answer->mutex);
    // At the quit the dialog may never answer: the event loop that would hand on its choice has ended.
    (void)app.clock().wait_for(lock, answer->answered, agenda_dialog_patience, std::move(stop),
                               [&] { return answer->paths.has_value(); });
    if (!answer->paths || answer->paths->empty()) return std::nullopt;
    return answer->paths->front();
}

// The agenda is captured with the same rubber band as the material, or chosen in the shell's dialog.
void connect_agenda(App& app) {
    if (!app.has<consultation::History>()) return;
    auto& agenda = app.state<consultation::History>().agenda;
    if (auto area = app.state<Platform>().area_capture) agenda.capture_screen = [area] { return area->capture_area(); };
    agenda.choose_file = [&app](const std::string& title, const consultation::FileFilter& filter,
                                std::stop_token stop) {
        return choose_agenda_file(app, title, filter, std::move(stop));
    };
}

}  // namespace

void connect_intake(App& app) {
    connect_agenda(app);
    connect_desktop(app, consultation::intake_of(app).hooks);
    connect_shell(app, consultation::intake_of(app).hooks);
    app.state<Seams>().add_selection = consultation::add_selection;
    app.state<widget::Widget>().sources.dropped = [&app](const std::vector<std::string>& paths) {
        consultation::add_paths(app, paths);
    };
    auto& modes = app.state<modes::Modes>().hooks;
    modes.load_account = [&app] { account::load(app); };
    modes.on_viewer = [&app](const std::optional<std::string>& viewer, const std::string& token) {
        account::on_viewer(app, viewer, token);
    };
}

}  // namespace quorvel::wiring
