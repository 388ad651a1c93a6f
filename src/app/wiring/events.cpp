/*
 * Turns outside events into calls on the features: a global shortcut, a deep link or a widget
 * window event comes in, and a hook or feature function is called. A shortcut press is posted to
 * the main thread, where on_shortcut finds its row in shortcut_rows and runs the Seams member that
 * the row points to. A link passes through DeepLinks, which holds it until open(), and then
 * through on_deep_link, which sends it to setup or sign-in. The exam shortcut has its own enable
 * and disable pair, whose flag and id change under one mutex.
 */
#include "app/wiring/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/radiology/state.hpp"
#include "app/state/agent.hpp"
#include "app/widget/pointer.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/seams.hpp"
#include "base/escaped.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/app_context.hpp"

namespace quorvel::wiring {

namespace {

constexpr std::string_view log_target = "quorvel_agent";

struct ShortcutRow {
    GlobalShortcut which;
    std::string_view keys;
    std::string_view label;
    std::string_view what;  // For the log line when its feature is missing.
    // Points to a member of Seams, not to a function: the hook is read at the press, so one
    // installed later still runs and an empty one is noticed.
    std::function<void(App&)> Seams::*action;
};

constexpr std::array shortcut_rows{
    ShortcutRow{GlobalShortcut::toggle, "Ctrl+Alt+D", "⌃⌥D", "dictation", &Seams::toggle},
    ShortcutRow{GlobalShortcut::paste_report, "Ctrl+Alt+R", "⌃⌥R", "report insertion", &Seams::paste_report},
    ShortcutRow{GlobalShortcut::add_selection, "Ctrl+Alt+C", "⌃⌥C", "consultations", &Seams::add_selection},
    ShortcutRow{GlobalShortcut::prepare_exam, "Ctrl+Alt+E", "⌃⌥E", "exam preparation", &Seams::prepare_exam},
};

// Every GlobalShortcut needs a row in the table, because the result of the search is dereferenced
// without a check.
const ShortcutRow& row_of(GlobalShortcut shortcut) {
    return *std::find_if(shortcut_rows.begin(), shortcut_rows.end(),
                         [&](const ShortcutRow& row) { return row.which == shortcut; });
}

void open_setup(App& app) {
    if (const auto& open = app.state<Seams>().open_setup) {
        open(app);
        return;
    }
    log::warn(log_target, "the setup window is not available in this build");
}

// The scheme of a URL is compared without regard to case.
bool of_agent_scheme(std::string_view url) {
    auto colon = url.find(':');
    return colon != std::string_view::npos &&
           text::equals_ignoring_ascii_case(url.substr(0, colon), context::deep_link_scheme);
}

void deliver(App& app, std::string url) {
    (void)app.state<widget::Widget>().shell.post(
        [&app, url = std::move(url)] { on_deep_link(app, json::Json::array({url})); });
}

}  // namespace

desktop::Shortcut keys_of(GlobalShortcut shortcut) { return *desktop::parse_shortcut(row_of(shortcut).keys); }

std::string_view label_of(GlobalShortcut shortcut) { return row_of(shortcut).label; }

Result<desktop::ShortcutId, desktop::ShortcutError> register_shortcut(App& app, GlobalShortcut shortcut) {
    auto* service = app.state<Shortcuts>().service;
    if (!service)
        return fail(desktop::ShortcutError{desktop::ShortcutError::Kind::unavailable, "no connection to the display"});
    auto keys = keys_of(shortcut);
    auto& shell = app.state<widget::Widget>().shell;
    // The service may call this off the main thread, so it only posts; on_shortcut then finds the
    // row again from the keys that the job carries.
    return service->add(
        keys, [&app, &shell, keys] { (void)shell.post([&app, keys] { on_shortcut(app, keys, KeyState::pressed); }); });
}

void enable_exam_shortcut(App& app) {
    auto& shortcuts = app.state<Shortcuts>();
    std::lock_guard change(shortcuts.exam_change);
    // The flag goes up before the grab, so that on_shortcut doesn't drop a press that arrives
    // right after it; a second call finds it set and returns.
    if (shortcuts.exam_registered.exchange(true)) return;
    auto added = register_shortcut(app, GlobalShortcut::prepare_exam);
    if (!added) {
        // Lowered again, so that a later call can try once more.
        shortcuts.exam_registered = false;
        // The exam features register it, whether for the account's list or for an exam seen in a page: their log.
        log::warn(exam::log_target, "{} not registered: {}", label_of(GlobalShortcut::prepare_exam),
                  added.error().message);
        return;
    }
    shortcuts.exam_id.set(*added);
}

void disable_exam_shortcut(App& app) {
    auto& shortcuts = app.state<Shortcuts>();
    std::lock_guard change(shortcuts.exam_change);
    // Lowering the flag first makes on_shortcut ignore a press that was posted before the keys
    // were let go but runs afterwards.
    if (!shortcuts.exam_registered.exchange(false)) return;
    // A failed registration leaves no id: then there is nothing to let go.
    if (auto id = shortcuts.exam_id.exchange(std::nullopt); id && shortcuts.service) shortcuts.service->remove(*id);
}

void on_shortcut(App& app, const desktop::Shortcut& shortcut, KeyState state) {
    if (state == KeyState::released) return;
    auto row = std::find_if(shortcut_rows.begin(), shortcut_rows.end(),
                            [&](const ShortcutRow& row) { return keys_of(row.which) == shortcut; });
    if (row == shortcut_rows.end()) return;
    if (row->which == GlobalShortcut::prepare_exam && !app.state<Shortcuts>().exam_registered) return;
    log::info(log_target, "shortcut pressed: {}", desktop::describe(shortcut));
    if (const auto& action = app.state<Seams>().*(row->action)) {
        run_reporting(fmt::format("shortcut {}", row->keys), [&] { action(app); });
        return;
    }
    log::info(log_target, "{}: {} is not available in this build", row->label, row->what);
}

void on_deep_link(App& app, const json::Json& urls) {
    if (!urls.is_array()) return;
    for (const auto& url : urls) {
        if (!url.is_string()) continue;
        const auto& text = url.get_ref<const std::string&>();
        if (!of_agent_scheme(text)) {
            // A launch hands over the first word of its command line, whatever it is. Not logged: it may be a path
            // that names a patient.
            log::warn(log_target, "a launch argument was ignored: it is no {}: link", context::deep_link_scheme);
            continue;
        }
        // The host is compared as written, unlike the scheme; a link without "://" has an empty
        // host and goes to sign-in.
        if (url_host(text) == "setup") {
            (void)app.state<widget::Widget>().shell.post([&app] { open_setup(app); });
        } else {
            login::on_deep_link(app, text);
        }
    }
}

namespace {

void route_widget_event(App& app, const shell::WindowEvent& event) {
    if (const auto* moved = std::get_if<shell::Moved>(&event)) {
        // The shell reports frames in logical points already.
        auto place = widget_moved(moved->frame, 1.0);
        // Only the doctor's drag chooses the corner; the window manager's own moves leave the widget where the
        // agent places it, and the next view puts it back there.
        if (moved->dragged) app.state<Agent>().widget_position.set(place.corner);
        (void)widget::note_frame(app, place.pill);
    } else if (std::holds_alternative<shell::FocusLost>(event)) {
        widget::give_keyboard_back(app);
    } else if (std::holds_alternative<shell::PointerEntered>(event)) {
        widget::pointer_entered(app);
    } else if (const auto* dropped = std::get_if<shell::FilesDropped>(&event)) {
        // connect_intake fills this hook with consultation::add_paths; while it is empty a drop is
        // only logged, by count and without the paths.
        if (const auto& to_consultation = app.state<widget::Widget>().sources.dropped)
            to_consultation(dropped->paths);
        else
            log::warn(log_target, "{} files dropped: consultations are not available in this build",
                      dropped->paths.size());
    }
}

}  // namespace

void on_widget_event(App& app, const shell::WindowEvent& event) {
    run_reporting("widget window event", [&] { route_widget_event(app, event); });
}

std::string_view url_host(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    auto rest = url.substr(start + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // The user part goes before the port is sought, since it may hold a colon of its own.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    return authority;
}

// At scale 2 a frame at (200, 100) of 400 by 300 becomes (100, 50) of 200 by 150, so the corner is
// (300, 200).
WidgetMove widget_moved(const shell::Rect& physical, double scale) {
    // Written as a negation so that NaN, like zero and negative scales, falls back to 1.0 before
    // anything is divided by it.
    if (!(scale > 0)) scale = 1.0;
    shell::Rect logical{physical.x / scale, physical.y / scale, physical.width / scale, physical.height / scale};
    return {{logical.x + logical.width, logical.y + logical.height}, widget::visible_frame(logical)};
}

void DeepLinks::receive(App& app, std::string url) {
    // A later launch without a URL hands over nothing to act on.
    if (url.empty()) return;
    // Posted under the lock, so that a link never overtakes one that came before it.
    state_.with([&](State& state) {
        if (state.open)
            deliver(app, std::move(url));
        else
            state.early.push_back(std::move(url));
    });
}

void DeepLinks::open(App& app) {
    // Raising the flag and emptying the queue under one lock keeps the order: a link received
    // meanwhile waits for the lock and is posted after the early ones. A second call finds the
    // queue empty.
    state_.with([&](State& state) {
        state.open = true;
        for (auto& url : std::exchange(state.early, {})) deliver(app, std::move(url));
    });
}

}  // namespace quorvel::wiring
