#include "app/wiring/startup.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/autostart/autostart.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/diagnostics/diagnostics.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/diagnostics/panic.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/demo_fill.hpp"
#include "app/installer/installer.hpp"
#include "app/keys_calibration/keys_calibration.hpp"
#include "app/live/live.hpp"
#include "app/location/location.hpp"
#include "app/login/login.hpp"
#include "app/mappings/guide.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/radiology/state.hpp"
#include "app/reports/reports.hpp"
#include "app/setup/setup.hpp"
#include "app/state/agent.hpp"
#include "app/tour/tour.hpp"
#include "app/uninstall/uninstall.hpp"
#include "app/update/update.hpp"
#include "app/usage/usage.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "app/widget/commands.hpp"
#include "app/widget/pointer.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/browser_link.hpp"
#include "app/wiring/commands.hpp"
#include "app/wiring/demo_fill.hpp"
#include "app/wiring/devices.hpp"
#include "app/wiring/ehr_guide.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/history_links.hpp"
#include "app/wiring/intake.hpp"
#include "app/wiring/live_hooks.hpp"
#include "app/wiring/radiology.hpp"
#include "app/wiring/routes.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/support.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/startup_trace.hpp"
#include "bridge/native_host.hpp"
#include "build_settings.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/session_store.hpp"
#include "desktop/audio/test_audio.hpp"
#include "desktop/desktop_entry.hpp"
#include "desktop/open_url.hpp"
#include "desktop/process.hpp"

namespace quorvel::wiring {

namespace {

constexpr std::string_view log_target = "quorvel_agent";

using Outcome = StepRecord::Outcome;
struct Done {
    Outcome outcome = Outcome::ran;
    std::string note;
};
Done ran(std::string note = {}) { return {Outcome::ran, std::move(note)}; }
Done skipped(std::string why) { return {Outcome::skipped, std::move(why)}; }

// What the steps of one run share.
struct Run {
    App& app;
    bool setup_opened = false;                       // The first-run setup window is being opened; it then signs in.
    std::vector<std::string_view> missed_shortcuts;  // Dictation or report shortcuts that another program holds.
};

template <class R>
struct Step {
    std::string_view name;
    R (*run)(Run&);
};

shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }

// The log file, for the life of the App.
struct LogOutput {
    std::unique_ptr<diagnostics::LogFile> file;
};

// The background work that start-up starts and stop() ends: the template load, the wake watcher, and the
// entries that tell the browsers and the desktop session where this program is.
struct Background {
    Task<void> templates;
    Task<void> wake_watcher;
    Task<void> entries;
    Task<void> requests;
};

// assemble()

Done insertion_log(Run& run) {
    auto place = InsertionLog::default_location();
    // A log that cannot be prepared now is created again at the first append.
    if (place) (void)place->prepare();
    run.app.manage<InsertionLogPlace>(InsertionLogPlace{place});
    return place ? ran(place->path.string()) : skipped("no home folder");
}

// From here on every line goes to "agent.log" alone; without a home folder, nowhere.
Done log_file_plugin(Run& run) {
    auto& output = run.app.manage<LogOutput>(LogOutput{diagnostics::plugin()});
    return ran(output.file ? output.file->path().string() : "no log folder: lines go nowhere");
}
// The browsers that may hold the extension, in the order that the setup's store page tries them.
constexpr std::array<std::string_view, 4> browser_programs{"google-chrome", "chromium", "microsoft-edge",
                                                           "microsoft-edge-stable"};

bool program_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        auto folder = folders.substr(0, folders.find(':'));
        if (!folder.empty() && ::access((std::string(folder) + "/" + std::string(program)).c_str(), X_OK) == 0)
            return true;
        if (folder.size() == folders.size()) break;
        folders.remove_prefix(folder.size() + 1);
    }
    return false;
}

// This program's own path, as the desktop should start it.
std::filesystem::path own_program() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

// The desktop opens "quorvel-agent:" addresses with this program, wherever it stands now: the entries are
// written with the others that start-up writes on a task (see native_host).
Done deep_link_plugin(Run& run) {
    run.app.manage<DeepLinks>();
    return ran("the URL scheme is registered in the background");
}

// The entries that tell the desktop and the browsers where this program is.
// The browsers' host and the login item would start this very copy: from a temporary place they wait for a settled
// one. The sign-in callback comes back through the URL scheme wherever the agent runs.
void write_entries(App& app, bool settled) {
    if (auto registered = desktop::register_url_scheme(own_program()); !registered)
        log::warn(log_target, "the URL scheme is not registered: {}", registered.error());
    if (!settled) return;
    web_bridge::native_host::register_host();
    if (app.has<autostart::State>()) autostart::on_start(app);
}
Done file_dialog_plugin(Run&) { return skipped("the shell opens its own file dialogs: there is nothing to install"); }
Done autostart_plugin(Run& run) {
    autostart::install(run.app, desktop::LoginItem(), own_program());
    return ran(desktop::LoginItem::default_place().string());
}
// The updater of the build's address and key, as a plugin of its three steps.
Result<update::Plugin, std::string> obtain_updater(const std::optional<std::filesystem::path>& bundle,
                                                   std::shared_ptr<net::HttpClient> http) {
    auto updater = TRY(update::Updater::create({.endpoint = std::string(build::update_endpoint),
                                                .public_key = std::string(build::update_public_key),
                                                .running_version = std::string(build::version),
                                                .bundle = bundle},
                                               std::move(http)));
    auto shared = std::make_shared<update::Updater>(std::move(updater));
    return update::Plugin{
        [shared](std::stop_token stop) { return shared->check(std::move(stop)); },
        [shared](const update::Update& update, std::stop_token stop) {
            return shared->download(update, std::move(stop));
        },
        [shared](const update::Update& update, std::string_view package) { return shared->install(update, package); }};
}

// The new program starts once the event loop ended and every subsystem stopped: saves and writes that are under
// way end first.
void connect_restart(update::Hooks& hooks, App& app, const std::filesystem::path& bundle) {
    hooks.restart = [&app, program = bundle / update::agent_program] {
        app.state<Relaunch>().program.set(program);
        auto& shell = app.state<widget::Widget>().shell;
        (void)shell.post([&shell] { shell.quit(); });
    };
    // A second launch hands over to the first before it gets here: this program is the only one.
    hooks.discard_set_aside = [bundle] { update::remove_set_aside(bundle); };
}

// The updater, for a bundle in which the agent runs. Without a key it is refused at each check, so that nothing is
// ever installed.
Done update_plugin(Run& run) {
    auto bundle = update::bundle_of(own_program());
    update::Hooks hooks;
    hooks.obtain = [bundle, http = net::HttpClient::create(api::user_agent())] { return obtain_updater(bundle, http); };
    if (bundle) connect_restart(hooks, run.app, *bundle);
    hooks.jobs_running = [&app = run.app] {
        if (!app.has<reports::State>()) return false;
        return reports::state_of(app).background.jobs.with([](const auto& jobs) { return !jobs.empty(); });
    };
    run.app.manage<Relaunch>();
    update::install_state(run.app, std::move(hooks), std::string(build::version));
    if (build::update_public_key.empty()) return ran("no update key in this build: nothing is ever installed");
    return ran(bundle ? bundle->string() : "not run from a bundle: updates cannot be installed");
}
Done panel_plugin(Run&) { return ran("the shell's floating panels"); }

Done shortcut_plugin(Run& run) {
    run.app.manage<Shortcuts>().service = run.app.state<Platform>().shortcuts;
    return run.app.state<Platform>().shortcuts ? ran() : skipped("no connection to the display");
}

// The keystroke mode's entries; a calibration that waits takes the next press of the dictation key.
void connect_keys_calibration(App& app) {
    keys_calibration::install(app);
    app.state<flow::State>().hooks.calibration_took_press = keys_calibration::on_shortcut;
    auto& actions = app.state<menus::Hooks>().actions;
    actions["keys_calibrate"] = keys_calibration::start;
    actions["keys_zez"] = keys_calibration::start_zez;
    actions["keys_auto"] = [](App& app) { keys_calibration::choose(app, true); };
    actions["keys_manual"] = [](App& app) { keys_calibration::choose(app, false); };
    actions["keys_survey"] = keys_calibration::survey;
    actions["keys_forget"] = keys_calibration::forget_fields;
}

// The dictation road, on the platform's desktop and the browser's bridge.
flow::State& install_flow(App& app) {
    auto platform = app.state<Platform>().dictation;
    platform.insertion_log = app.state<InsertionLogPlace>().log;
    if (!platform.browser) platform.browser = bridge_link(app);
    // In the dictation modes every take is live: its words show while the doctor speaks.
    if (!platform.live && platform.live_takes) platform.live = live::create_controller();
    auto& flow_state = flow::install(app, std::move(platform));
    flow_state.hooks.copy_text = copy_plain;
    flow_state.hooks.copy_rich = copy_with_html;
    return flow_state;
}

void connect_sign_in(menus::Hooks& menu_hooks, flow::State& flow_state) {
    menu_hooks.actions["login"] = [](App& app) { (void)login::start(app); };
    // A sign-out that fails shows its own card.
    menu_hooks.sign_out = [](App& app, const std::optional<std::string>& token) { (void)login::sign_out(app, token); };
    menu_hooks.actions["refresh"] = modes::reload_for_session;
    flow_state.hooks.sign_in = [](App& app) { return login::start(app); };
    // A press without a session while a browser sign-in is under way shows that one again instead of a new one,
    // and a click on its pill reopens it.
    flow_state.hooks.signing_in = [](App& app) { return app.state<login::State>().pending.get().has_value(); };
    flow_state.hooks.reopen_sign_in = login::reopen;
}

// Where the shortcuts, the widget's commands and its popup reach the dictation road and the menus.
void connect_widget_commands(App& app) {
    auto& seams = app.state<Seams>();
    seams.toggle = flow::toggle;
    seams.paste_report = [](App& app) { flow::paste_report(app, std::nullopt); };
    auto& hooks = app.state<widget::CommandHooks>();
    hooks.cancel_inline = flow::cancel_inline;
    hooks.card_actions["accessibility"] = flow::allow_accessibility;
    hooks.card_actions["extension-update"] = flow::update_extension;
    hooks.on_menu = menus::on_menu;
    // Opening the mode menu follows the template chosen in the web application, and the account's settings.
    hooks.after_mode_menu = [](App& app) {
        (void)modes::sync_from_web_app(app);
        modes::refresh_account(app);
    };
    app.state<widget::Widget>().sources.mode_menu = [&app]() -> std::optional<popmenu::PopMenu> {
        return menus::mode_popmenu(app);
    };
}

// The dictation road and the menus, and where the shortcuts, the widget's commands and its popup reach them.
void dictation(App& app) {
    auto& flow_state = install_flow(app);
    if (auto* live = live::controller_of(app))
        app.state<modes::Modes>().hooks.warm_up = [&app, live] { live->warm_up(app); };
    connect_live(app);
    reports::install(app);
    flow_state.hooks.open_url = [](App& app, const std::string& url) {
        if (const auto& open = app.state<widget::CommandHooks>().open_url) open(url);
    };
    connect_sign_in(menus::install(app), flow_state);
    connect_keys_calibration(app);
    flow_state.hooks.preparing_take = [](App& app) {
        modes::refresh_account(app);
        consultation::stop_editing(app);
    };
    connect_widget_commands(app);
}

void open_in_browser(const std::string& url) {
    if (auto opened = desktop::open_url(url); !opened) log::warn(log_target, "address not opened: {}", opened.error());
}

// Sign-in reaches the other features through its hooks, and the templates through their seams.
void connect_sign_in(App& app) {
    auto& hooks = app.manage<login::State>().hooks;
    hooks.open_url = open_in_browser;
    hooks.signed_in = [&app](login::Arrival arrival) {
        const auto& seams = app.state<Seams>();
        // Forgetting the list before loads the new session's list as well.
        if (arrival == login::Arrival::another_account && seams.forget_templates)
            seams.forget_templates(app, modes::configured_token());
        else if (arrival == login::Arrival::same_account && seams.reload_templates)
            seams.reload_templates(app);
        ehr_guide::load(app);
    };
    hooks.signing_out = [&app](const AgentConfig& before) { ehr_guide::sign_out(app, before); };
    // A sign-in that concluded since the token left has forgotten the list before and loaded its own.
    hooks.signed_out = [&app] {
        if (const auto& forget = app.state<Seams>().forget_templates) forget(app, std::nullopt);
    };
}

// The usage note names the page in front through the bridge, else the program in front.
void connect_usage(App& app) {
    usage::Sources sources;
    sources.page_origin = [&app]() -> std::optional<std::string> {
        auto handle = app.state<Browser>().current.get();
        if (!handle || !handle->connected()) return std::nullopt;
        auto screen = handle->screen();
        if (!screen || !*screen) return std::nullopt;
        return (*screen)->origin;
    };
    sources.page_has_blocks = [&app] {
        auto handle = app.state<Browser>().current.get();
        return handle && handle->has_blocks();
    };
    sources.front_app_name = [&app]() -> std::optional<std::string> {
        const auto& desktop = app.state<flow::State>().platform.desktop;
        auto front = desktop ? desktop->front_app() : std::nullopt;
        if (!front) return std::nullopt;
        return desktop->app_name(*front).value_or(*front);
    };
    usage::install(app, std::move(sources));
    app.state<flow::State>().hooks.note_usage = usage::note;
}

// Where the setup checklist looks: the microphone's default source, the accessibility bus with synthetic input,
// the display, the browser link and the browsers installed for this user.
setup::Probes setup_probes(App& app) {
    setup::Probes probes;
    probes.microphone = [&app]() -> std::optional<std::string> {
        const auto& microphone = app.state<flow::State>().platform.sources.microphone;
        return microphone ? microphone->input_name() : std::nullopt;
    };
    probes.accessibility = [&app] { return accessibility_trusted(app); };
    probes.screen_capture = [permissions = app.state<Platform>().permissions] {
        return permissions && permissions->screen_capture_allowed(false);
    };
    probes.forget_answers = [permissions = app.state<Platform>().permissions] {
        if (permissions) permissions->forget();
    };
    probes.browser_linked = [&app] {
        auto handle = app.state<Browser>().current.get();
        return handle && handle->connected();
    };
    probes.extension_installed = [] {
        auto config = paths::config_home();
        return config && web_bridge::native_host::installed_for_user(*config);
    };
    probes.browser_present = [] {
        for (auto program : browser_programs)
            if (program_on_path(program)) return true;
        return false;
    };
    return probes;
}

// The tour re-measures the widget's buttons when its layout changes, and starts from the menu and after setup.
void connect_tour(App& app) {
    auto& state = tour::install(app);
    state.hooks.close_history = [](App& app) {
        if (const auto& close = app.state<widget::CommandHooks>().close_history) close(app);
    };
    app.state<widget::Widget>().sources.changed = [&app](const std::string& layout, bool covered) {
        tour::widget_changed(app, layout, covered);
    };
    // The window reports no move that the agent made itself: a bubble follows the frame the agent notes.
    app.state<widget::Widget>().sources.moved = [&app] { tour::widget_moved(app); };
    // A tour that the setup's EHR page started leads into the EHR guide.
    state.hooks.after_tour = setup::after_tour;
    app.state<menus::Hooks>().actions["tour"] = tour::start;
}

void connect_setup(App& app) {
    auto& state = setup::install(app);
    state.probes = setup_probes(app);
    state.hooks.sign_in = [](App& app) { (void)login::start(app); };
    state.hooks.start_devices = start_devices;
    state.hooks.start_tour_soon = tour::start_soon;
    state.hooks.open_url = open_in_browser;
    state.hooks.open_folder = open_in_file_manager;
    state.hooks.open_in_browser = [](const std::string& url) {
        for (auto program : browser_programs)
            if (program_on_path(program) && desktop::start_detached(std::string(program), {url})) return true;
        return false;
    };
    app.state<Seams>().open_setup = setup::open;
    app.state<menus::Hooks>().actions["setup"] = setup::open;
}

// The application menu's "uninstall", which ends the log file before it deletes the logs.
void connect_uninstall(App& app) {
    auto& uninstalling = uninstall::install(app);
    uninstalling.launched_from = own_program();
    uninstalling.close_log = [&app] {
        if (app.has<LogOutput>()) app.state<LogOutput>().file.reset();
    };
    auto& menu_hooks = app.state<menus::Hooks>();
    menu_hooks.actions["uninstall"] = uninstall::start;
    // A copy run from where it was unpacked, or moved aside, has nothing of its own installed to take away.
    menu_hooks.settled_location = [] { return !location::temporary(location::current()); };
}

// The application menu's check item of the login item.
void connect_autostart(App& app) {
    if (!app.has<autostart::State>()) return;
    auto& menu_hooks = app.state<menus::Hooks>();
    menu_hooks.actions["autostart"] = autostart::toggle;
    menu_hooks.set_autostart = autostart::set;
    // A copy run from where it was unpacked, or moved aside, leaves the login item as it is.
    app.state<autostart::State>().temporary_location = [] { return location::temporary(location::current()); };
    menu_hooks.autostart = [&app] { return autostart::enabled(app); };
}

// The application menu's update items and the offer card's button.
void connect_updates(App& app) {
    if (!app.has<update::State>()) return;
    auto& menu_hooks = app.state<menus::Hooks>();
    menu_hooks.actions["update-check"] = update::check_now;
    menu_hooks.actions["update-install"] = update::install;
    menu_hooks.update_ready = [&app] { return update::ready(app); };
    app.state<widget::CommandHooks>().card_actions["update-install"] = [](App& app, const widget::Card&) {
        update::install(app);
    };
}

// The mapping book reaches the bridge through the browser link's state, and follows the account acted for.
void connect_mappings(App& app) {
    auto& seams = ehr_guide::install(app).seams;
    seams.bridge = [](App& app) { return app.state<Browser>().current.get(); };
    // A browser in front shows a web page. The agent's own windows (the setup window holds the focus) carry the
    // product's name as their class, and say nothing of the program the doctor uses.
    seams.desktop_program = [](App& app) -> std::optional<std::pair<std::string, std::string>> {
        const auto& desktop = app.state<flow::State>().platform.desktop;
        auto front = desktop ? desktop->front_app() : std::nullopt;
        if (!front || flow::takes_web_html(*front)) return std::nullopt;
        if (*front == app.state<Platform>().context.identity.product_name) return std::nullopt;
        return std::pair{desktop->app_name(*front).value_or(*front), *front};
    };
    if (app.has<account::State>()) app.state<account::State>().hooks.reload_mappings = [&app] { ehr_guide::load(app); };
}

Done managed_state(Run& run) {
    run.app.manage<Agent>();
    run.app.manage<widget::Widget>(run.app.state<Platform>().shell);
    run.app.manage<widget::CommandHooks>().open_url = open_in_browser;
    run.app.manage<Seams>();
    run.app.manage<vault::State>();
    consultation::install(run.app);
    consultation::install_placement(run.app);
    run.app.manage<modes::Modes>();
    run.app.manage<Browser>();
    run.app.manage<DictationDevices>();
    run.app.manage<Background>();
    connect_templates(run.app);
    connect_sign_in(run.app);
    dictation(run.app);
    connect_updates(run.app);
    connect_autostart(run.app);
    connect_usage(run.app);
    connect_uninstall(run.app);
    connect_tour(run.app);
    connect_setup(run.app);
    connect_intake(run.app);
    connect_history(run.app);
    connect_radiology(run.app);
    connect_mappings(run.app);
    connect_routes(run.app);
    connect_ehr_guide(run.app);  // After the mapping book, whose seams it fills.
    return ran();
}

// The menus' support items; the widget's popup and native menus pick through the menus' dispatch.
Done menu_handler(Run& run) {
    auto& actions = run.app.state<menus::Hooks>().actions;
    diagnostics::install(run.app);
    for (std::string id : {"diagnostics", "log_folder"}) actions[id] = [id](App& app) { on_support_menu(app, id); };
    return ran("the support items; native menus and the widget's popup pick through the menus' dispatch");
}

Done command_table(Run& run) {
    auto& table = run.app.manage<commands::Table>(agent_commands());
    run.app.state<Platform>().shell.on_command([&app = run.app, &table](shell::Call call, shell::Responder& reply) {
        return table.invoke(app, std::move(call), reply);
    });
    return ran(std::to_string(table.rows().size()) + " commands");
}

Done context_windows(Run& run) {
    for (const auto& definition : run.app.state<Platform>().context.windows) {
        if (!definition.create_at_start) continue;
        if (auto created = run.app.state<Platform>().shell.create_window(definition.spec); !created)
            log::error(log_target, "window {} not created: {}", definition.spec.label, created.error().message);
    }
    return ran();
}

constexpr auto assembly = std::to_array<Step<Done>>({
    {"insertion log", insertion_log},
    {"log file plug-in", log_file_plugin},
    {"deep-link plug-in", deep_link_plugin},
    {"file-dialog plug-in", file_dialog_plugin},
    {"login autostart plug-in", autostart_plugin},
    {"self-update plug-in", update_plugin},
    {"floating-panel plug-in", panel_plugin},
    {"global-shortcut plug-in", shortcut_plugin},
    {"managed state", managed_state},
    {"menu-event handler", menu_handler},
    {"command table", command_table},
    {"windows of the context", context_windows},
});

// setup()

using Checked = Result<Done, std::string>;

Checked panic_hook(Run&) {
    auto file = diagnostics::log_path();
    diagnostics::install_panic_hook(file);
    return ran(file ? file->string() : "no log folder: the panic line goes to standard error only");
}

Checked start_line(Run& run) {
    diagnostics::log_startup(accessibility_trusted(run.app));
    return ran();
}

Checked test_audio_notice(Run&) {
    // Only the notice: the recorder decodes the files when a take asks for them.
    desktop::TestAudio::from_environment({})->announce();
    return ran();
}

// Kept copies that an earlier run could not deliver go to the server in the background.
Checked recover_recordings(Run& run) {
    vault::start_recovery(run.app);
    return ran(vault::dir() ? vault::dir()->string() : "no data folder: nothing is kept");
}
// A bridge that cannot start is logged by start_bridge; the agent goes on without the browser route.
Checked browser_bridge(Run& run) {
    start_bridge(run.app);
    connect_front_check(run.app);
    const auto& bridge = run.app.state<Browser>().bridge;
    return bridge ? ran("127.0.0.1:" + std::to_string(bridge->port())) : skipped("the bridge could not start");
}

// Until the first-run setup is done the devices stay alone: its end starts them.
Checked dictation_devices(Run& run) {
    if (modes::saved_state("welcome") != json::Json(true)) return skipped("the first-run setup is not done yet");
    start_devices(run.app);
    return ran();
}

// On Linux the agent never runs from a disk image or a translocated copy: its location always counts as settled,
// until it can move itself.
// Written on a task: each file waits for the disk, which a loaded machine makes wait for hundreds of
// milliseconds, and nothing on screen needs them.
Checked native_host(Run& run) {
    bool settled = !location::temporary(location::current());
    run.app.state<Background>().entries =
        spawn("desktop entries", [&app = run.app, settled](std::stop_token) { write_entries(app, settled); });
    if (!settled) return skipped("the agent runs from a temporary location");
    return ran("the location is settled");
}
Checked setup_window(Run& run) {
    if (!setup::on_start(run.app)) return skipped("the first-run setup is done");
    run.setup_opened = true;
    return ran("the window opens in 0.8 s");
}
Checked updater(Run& run) {
    update::start(run.app);
    return ran();
}
Checked pointer_watcher(Run& run) {
    widget::watch_pointer(run.app);
    return ran();
}

Checked test_routine(Run& run) {
    auto routine = demo_fill::chosen_routine([](const char* variable) { return std::getenv(variable) != nullptr; });
    if (!routine) return ran("no test routine asked for");
    start_demo_fill(run.app, *routine);
    return ran("a test routine fills the page in the browser");
}

Checked accessory_policy(Run&) { return skipped("on X11 the panels keep out of the task bar by their window type"); }
// The system's Accessibility request is made once, at the first start after setup that finds no trust, and the
// microphone's request at every such start. Where a right holds while its facility answers, as on X11, neither
// request shows anything; the saved "accessibilityAsked" still keeps the one request to one. On a task, as the
// saved state waits for the disk.
void ask_for_rights(desktop::Permissions& permissions) {
    if (!permissions.is_trusted(false) && modes::saved_state("accessibilityAsked") != json::Json(true)) {
        modes::save_state("accessibilityAsked", true);
        (void)permissions.is_trusted(true);
    }
    (void)permissions.request_microphone_access();
}
Checked permission_requests(Run& run) {
    if (modes::saved_state("welcome") != json::Json(true)) return skipped("the first-run setup is not done yet");
    auto permissions = run.app.state<Platform>().permissions;
    if (!permissions) return skipped("no rights to ask for on this desktop");
    run.app.state<Background>().requests =
        spawn("rights requests", [permissions](std::stop_token) { ask_for_rights(*permissions); });
    return ran();
}

Result<void, std::string> make_panel(App& app, const std::string& label, shell::PanelKind kind) {
    auto& shell = shell_of(app);
    if (!shell.has_window(label)) return fail(label + " window");
    if (auto made = shell.make_panel(label, kind); !made) return fail(label + " window: " + made.error().message);
    return {};
}

Checked widget_panel(Run& run) {
    TRY(make_panel(run.app, widget::window_label, shell::PanelKind::widget));
    return ran();
}

// Clicks pass through the live bubble to the program beneath.
Checked live_panel(Run& run) {
    TRY(make_panel(run.app, "live", shell::PanelKind::live));
    return ran();
}

Checked consultation_sync(Run& run) {
    consultation::start_sync_loop(run.app);
    return ran();
}

// Several desktops hold Ctrl+Alt+D already: each shortcut that cannot be had is logged, and the agent goes on
// with the others, its widget and its commands.
Checked global_shortcuts(Run& run) {
    std::string held;
    for (auto shortcut : {GlobalShortcut::toggle, GlobalShortcut::paste_report, GlobalShortcut::add_selection}) {
        if (auto added = register_shortcut(run.app, shortcut); !added) {
            log::warn(log_target, "{} not registered: {}", label_of(shortcut), added.error().message);
            if (shortcut != GlobalShortcut::add_selection) run.missed_shortcuts.push_back(label_of(shortcut));
            continue;
        }
        held += (held.empty() ? "" : " ") + std::string(label_of(shortcut));
    }
    return ran(held.empty() ? "none registered" : held);
}

Checked widget_events(Run& run) {
    auto& shell = shell_of(run.app);
    if (!shell.has_window(widget::window_label)) return fail(std::string("widget window"));
    shell.on_window_event(widget::window_label,
                          [&app = run.app](const shell::WindowEvent& event) { on_widget_event(app, event); });
    return ran();
}

Checked deep_links(Run& run) {
    run.app.state<DeepLinks>().open(run.app);
    return ran();
}

// The widget says "⌃⌥D pour dicter" whatever the desktop granted: a shortcut that does nothing is told once.
std::string missed_message(const std::vector<std::string_view>& labels) {
    if (labels.size() == 1)
        return fmt::format("Raccourci {} indisponible : un autre programme l'utilise déjà. Utilisez le widget.",
                           labels.front());
    return fmt::format("Raccourcis {} et {} indisponibles : un autre programme les utilise déjà. Utilisez le widget.",
                       labels.front(), labels.back());
}

Checked first_phase(Run& run) {
    if (run.missed_shortcuts.empty()) {
        widget::set_phase(run.app, widget::Idle{});
        return ran();
    }
    widget::set_phase(run.app, widget::Failed{missed_message(run.missed_shortcuts), std::nullopt});
    return ran("the missing shortcuts are shown");
}

// The cached list shows at once; the server's follows on a task.
Checked templates(Run& run) {
    run.app.state<Background>().templates = modes::load_templates(run.app);
    return ran();
}

Checked sleep_watcher(Run& run) {
    run.app.state<Background>().wake_watcher = modes::refresh_after_sleep(run.app);
    return ran();
}
// The cached mappings are at hand at once; the server's list follows on a task.
Checked guide_mappings(Run& run) {
    ehr_guide::load(run.app);
    return ran();
}
Checked guide_bridge_watch(Run& run) {
    ehr_guide::watch_bridge(run.app);
    return ran();
}

Checked sign_in(Run& run) {
    if (run.setup_opened) return skipped("the setup window signs in");
    if (auth::has_session(run.app.state<login::State>().load_config())) return ran("a session is saved");
    if (!run.missed_shortcuts.empty()) {
        // The window opens beside the card of the missing shortcuts, which « Connexion… » would hide unread.
        shell_of(run.app).post([&app = run.app] { login::open_window(app); });
        return ran("sign-in window opened beside the missing shortcuts");
    }
    (void)login::start(run.app);
    return ran("sign-in started");
}

constexpr auto setup_sequence = std::to_array<Step<Checked>>({
    {"panic hook", panic_hook},
    {"start line", start_line},
    {"test audio notice", test_audio_notice},
    {"recovery of kept recordings", recover_recordings},
    {"browser bridge", browser_bridge},
    {"dictation devices", dictation_devices},
    {"native-messaging host and login item", native_host},
    {"setup window", setup_window},
    {"updater", updater},
    {"pointer watcher", pointer_watcher},
    {"test routine", test_routine},
    {"accessory policy", accessory_policy},
    {"accessibility and microphone requests", permission_requests},
    {"widget panel", widget_panel},
    {"live panel", live_panel},
    {"consultation sync", consultation_sync},
    {"global shortcuts", global_shortcuts},
    {"widget window events", widget_events},
    {"deep links", deep_links},
    {"first widget phase", first_phase},
    {"templates", templates},
    {"sleep watcher", sleep_watcher},
    {"EHR guide mappings", guide_mappings},
    {"EHR guide bridge watch", guide_bridge_watch},
    {"sign-in", sign_in},
});

// Every step leaves its line, so that support reads in the log what this start did.
StepRecord record(std::string_view name, Done done) {
    if (startup_trace::enabled()) startup_trace::mark(fmt::format("start-up step {}", name));
    if (done.outcome == Outcome::skipped)
        log::info(log_target, "start-up: {} skipped: {}", name, done.note);
    else
        log::info(log_target, "start-up: {} ran{}{}", name, done.note.empty() ? "" : ": ", done.note);
    return {std::string(name), done.outcome, std::move(done.note)};
}

template <class Steps>
std::vector<std::string_view> names_of(const Steps& steps) {
    std::vector<std::string_view> names;
    for (const auto& step : steps) names.push_back(step.name);
    return names;
}

void end(const Task<void>& task) {
    if (!task.valid()) return;
    task.request_stop();
    (void)task.wait();
}

}  // namespace

std::vector<std::string_view> assemble_steps() { return names_of(assembly); }
std::vector<std::string_view> setup_steps() { return names_of(setup_sequence); }

std::vector<StepRecord> assemble(App& app, Platform platform) {
    app.manage<Platform>(platform);
    Run run{app};
    std::vector<StepRecord> records;
    for (const auto& step : assembly) records.push_back(record(step.name, step.run(run)));
    return records;
}

Result<std::vector<StepRecord>, std::string> setup(App& app) {
    Run run{app};
    std::vector<StepRecord> records;
    for (const auto& step : setup_sequence) {
        auto done = step.run(run);
        if (!done) return fail(std::move(done).error());
        records.push_back(record(step.name, std::move(*done)));
    }
    return records;
}

void stop(App& app) {
    if (auto* live = live::controller_of(app)) {
        live->keep_at_quit(app);
        live->shutdown();
    }
    // A live take that the quit cut short hands its text to the road as its stop ends: that paste ends before the
    // App does, as every other one did before the event loop's end.
    flow::stop_all(app);
    // A sweep of the kept copies reads the App's state: it ends before anything of the App does.
    if (app.has<vault::State>()) vault::stop_recovery(app);
    reports::stop_all(app);
    if (app.has<consultation::State>()) consultation::stop(app);  // Saves that the takes started.
    if (app.has<Background>()) {
        const auto& background = app.state<Background>();
        end(background.templates);
        end(background.wake_watcher);
        end(background.entries);
        end(background.requests);
    }
    if (app.has<update::State>()) update::stop(app);
    if (app.has<usage::State>()) usage::stop(app);
    if (app.has<diagnostics::State>()) diagnostics::stop(app);
    keys_calibration::stop(app);
    if (app.has<uninstall::State>()) uninstall::stop(app);
    if (app.has<installer::State>()) installer::stop(app);
    if (app.has<setup::State>()) setup::stop(app);
    if (app.has<tour::State>()) tour::stop(app);
    if (app.has<modes::Modes>()) modes::stop_loads(app);
    if (app.has<DictationDevices>()) stop_devices(app);
    ehr_guide::stop(app);
    demo_fill::stop(app);  // Before the bridge that it waits for goes.
    if (app.has<Browser>()) stop_bridge(app);
    radiology::stop(app);
    // An exam worker may have switched or saved a consultation as it ended: those saves end before the App too.
    if (app.has<consultation::State>()) consultation::stop(app);
}

}  // namespace quorvel::wiring
