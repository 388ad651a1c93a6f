#include "app/setup/setup.hpp"

#include "app/app.hpp"
#include "app/autostart/autostart.hpp"
#include "app/installer/installer.hpp"
#include "app/location/location.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "base/log.hpp"
#include "bridge/native_host.hpp"

namespace quorvel::setup {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view log_target = "quorvel_agent::setup";

shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }
State& state_of(App& app) { return app.state<State>(); }

void release_widget(App& app) {
    app.state<widget::Widget>().held = false;
    widget::refresh(app);
}

// A finish asked for the tour: it starts once the window has gone, unless one has started before.
void tour_if_asked(App& app) {
    if (!state_of(app).tour_on_close.exchange(false)) return;
    if (modes::saved_state("tour") == json::Json(true)) return;
    if (const auto& tour = state_of(app).hooks.start_tour_soon)
        tour(app);
    else
        log::info(log_target, "setup finished: the guided tour is not connected");
}

void on_closed(App& app) {
    release_widget(app);
    tour_if_asked(app);
}

void keep(App& app, std::string name, std::function<void(std::stop_token)> work) {
    (void)state_of(app).tasks.spawn(std::move(name), std::move(work));
}

void open_location(App& app) {
    if (location::last_error()) {
        location::clear_error();
        // The folder that the move aimed at, where the doctor can drag the bundle by hand.
        auto folder = location::applications_folder();
        if (const auto& open = state_of(app).hooks.open_folder; open && folder) open(*folder);
        return;
    }
    if (state_of(app).moving.exchange(true)) return;
    keep(app, "move-to-applications", [&app](std::stop_token) {
        const auto& move = state_of(app).move;
        (void)(move ? move(app) : location::move_to_applications(app));
        state_of(app).moving = false;
    });
}

void install_extension(App& app) {
    const auto& hooks = state_of(app).hooks;
    auto page = web_bridge::native_host::chrome_store_page();
    if (hooks.open_in_browser && hooks.open_in_browser(page)) return;
    if (hooks.open_url) hooks.open_url(page);
}

// Here a right holds while its facility answers, and there is no settings pane to open: the button looks again at
// once instead of showing the answer kept from a few seconds ago. The page asks for the rows when the action ends.
void look_again(App& app, const std::string& id) {
    log::info(log_target, "setup: {} asked again", id);
    if (const auto& forget = state_of(app).probes.forget_answers) forget();
    widget::refresh(app);  // The widget's title follows the accessibility answer too.
}

}  // namespace

State& install(App& app) { return app.manage<State>(); }

EhrProgress ehr_progress(App& app) {
    const auto& progress = state_of(app).hooks.ehr_progress;
    return progress ? progress(app) : EhrProgress{};
}

bool on_start(App& app) {
    bool settled = !location::temporary(location::current());
    if (settled) {
        if (modes::saved_state("welcome") == json::Json(true)) return false;
        app.state<widget::Widget>().held = true;
        if (!app.has<installer::State>()) installer::install(app);
        installer::eject_soon(app);
    }
    keep(app, "setup-open", [&app](std::stop_token stop) {
        if (app.clock().sleep_for(800ms, stop)) shell_of(app).post([&app] { open(app); });
    });
    return true;
}

void open(App& app) {
    log::info(log_target, "setup window opened");
    auto& shell = shell_of(app);
    if (shell.has_window(std::string(window_label))) {
        // Asked for again: restored, in front and with the keyboard, wherever it was left.
        shell.bring_forward(std::string(window_label));
        return;
    }
    auto created = shell.create_window({.label = std::string(window_label),
                                        .page = "setup.html",
                                        .title = "Quorvel Agent",
                                        .size = {500, 800},
                                        .centered = true,
                                        .takes_focus = true});
    if (!created) {
        log::warn(log_target, "setup window: {}", created.error().message);
        on_closed(app);
        return;
    }
    shell.on_window_event(std::string(window_label), [&app](const shell::WindowEvent& event) {
        if (std::holds_alternative<shell::Closed>(event)) on_closed(app);
    });
}

void close_then(App& app, bool start_tour) {
    state_of(app).tour_on_close.store(start_tour, std::memory_order_release);
    auto& shell = shell_of(app);
    if (!shell.has_window(std::string(window_label))) return;
    shell.close_window(std::string(window_label));
    on_closed(app);  // A window closed by the agent itself sends no event of its closing.
}

void act(App& app, const std::string& id) {
    const auto& hooks = state_of(app).hooks;
    if (id == "location") return open_location(app);
    if (id == "account" && hooks.sign_in) return hooks.sign_in(app);
    if (id == "extension") return install_extension(app);
    // Sets rather than switches: the start's own write of the item may land after the look, and « Activer » never
    // turns it off.
    if (id == "autostart" && app.has<autostart::State>() && !autostart::enabled(app)) return autostart::set(app, true);
    if (id == "accessibility" || id == "screen" || id == "microphone") return look_again(app, id);
}

bool finish(App& app) {
    for (const auto& row : status(app))
        if (row.state == CheckState::todo) return false;
    if (!location::temporary(location::current())) modes::save_state("welcome", true);
    const auto& hooks = state_of(app).hooks;
    if (hooks.start_devices) hooks.start_devices(app);
    if (ehr_progress(app).mapping_done) modes::save_state("dpi_setup", "done");
    close_then(app, true);
    return false;
}

void stop(App& app) { state_of(app).tasks.stop(); }

namespace {

shell::Reply rows_reply(const std::vector<Check>& rows) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& row : rows) list.push_back(to_json(row));
    return shell::JsonText{json::dump(list)};
}

}  // namespace

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run;
    table.add("setup_page", Run::main, [](const Caller&) { return json::Json(1); });
    table.add("setup_status", Run::main, [](const Caller& caller) { return rows_reply(status(caller.app)); });
    table.add(
        "setup_action", Run::main, [](const Caller& caller, const std::string& id) { act(caller.app, id); },
        commands::key<std::string>("id"));
    table.add("finish_setup", Run::main, [](const Caller& caller) { return json::Json(finish(caller.app)); });
    table.add("dpi_setup_status", Run::main, [](const Caller& caller) { return rows_reply(dpi_status(caller.app)); });
    table.add("dpi_setup_begin", Run::main, [](const Caller& caller) { dpi_begin(caller.app); });
    table.add("dpi_setup_finish", Run::main, [](const Caller& caller) { return json::Json(dpi_finish(caller.app)); });
    table.add("dpi_setup_skip", Run::main, [](const Caller& caller) { dpi_skip(caller.app); });
}

}  // namespace quorvel::setup
