#include "app/wiring/startup.hpp"

#include <array>
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/diagnostics/diagnostics.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/diagnostics/panic.hpp"
#include "app/flow/flow.hpp"
#include "app/login/login.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/reports/reports.hpp"
#include "app/state/agent.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "app/widget/commands.hpp"
#include "app/widget/pointer.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/commands.hpp"
#include "app/wiring/devices.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/support.hpp"
#include "base/log.hpp"
#include "bridge/native_host.hpp"
#include "core/config/agent_config.hpp"
#include "desktop/audio/test_audio.hpp"
#include "desktop/open_url.hpp"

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
constexpr std::string_view not_built = "not in this build";

// What the steps of one run share.
struct Run {
    App& app;
    bool setup_opened = false;  // The first-run setup window is being opened; it then signs in.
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

// The background work that start-up starts and stop() ends: the template load and the wake watcher.
struct Background {
    Task<void> templates;
    Task<void> wake_watcher;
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
Done deep_link_plugin(Run& run) {
    run.app.manage<DeepLinks>();
    return ran();
}
Done file_dialog_plugin(Run&) { return skipped("file dialogs are not in this build"); }
Done autostart_plugin(Run&) { return skipped("the login item is not in this build"); }
Done update_plugin(Run&) { return skipped("self-update is not in this build"); }
Done panel_plugin(Run&) { return ran("the shell's floating panels"); }

Done shortcut_plugin(Run& run) {
    run.app.manage<Shortcuts>().service = run.app.state<Platform>().shortcuts;
    return run.app.state<Platform>().shortcuts ? ran() : skipped("no connection to the display");
}

// The dictation road and the menus, and where the shortcuts, the widget's commands and its popup reach them.
void dictation(App& app) {
    auto platform = app.state<Platform>().dictation;
    platform.insertion_log = app.state<InsertionLogPlace>().log;
    auto& flow_state = flow::install(app, std::move(platform));
    reports::install(app);
    flow_state.hooks.open_url = [](App& app, const std::string& url) {
        if (const auto& open = app.state<widget::CommandHooks>().open_url) open(url);
    };
    auto& menu_hooks = menus::install(app);
    menu_hooks.actions["login"] = [](App& app) { (void)login::start(app); };
    flow_state.hooks.sign_in = [](App& app) { return login::start(app); };
    auto& seams = app.state<Seams>();
    seams.toggle = flow::toggle;
    seams.paste_report = [](App& app) { flow::paste_report(app, std::nullopt); };
    auto& hooks = app.state<widget::CommandHooks>();
    hooks.cancel_inline = flow::cancel_inline;
    hooks.on_menu = menus::on_menu;
    app.state<widget::Widget>().sources.mode_menu = [&app]() -> std::optional<popmenu::PopMenu> {
        return menus::mode_popmenu(app);
    };
}

void open_in_browser(const std::string& url) {
    if (auto opened = desktop::open_url(url); !opened) log::warn(log_target, "address not opened: {}", opened.error());
}

// Sign-in reaches the other features through its hooks; those not in this build are the templates' seams.
void connect_sign_in(App& app) {
    auto& hooks = app.manage<login::State>().hooks;
    hooks.open_url = open_in_browser;
    hooks.signed_in = [&app] {
        if (const auto& reload = app.state<Seams>().reload_templates) reload(app);
    };
    hooks.signed_out = [&app] {
        if (const auto& forget = app.state<Seams>().forget_templates) forget(app);
    };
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
    return ran("the exam, EHR guide and desktop guide states are not in this build");
}

// The menus' support items; the widget's popup and native menus pick through the menus' dispatch.
Done menu_handler(Run& run) {
    auto& actions = run.app.state<menus::Hooks>().actions;
    for (std::string id : {"diagnostics", "log_folder"}) actions[id] = [id](App& app) { on_support_menu(app, id); };
    return ran("the support items; the shell has no native menus in this build");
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
    desktop::TestAudio::from_environment({}).announce();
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
Checked native_host(Run&) {
    web_bridge::native_host::register_host();
    log::info(log_target,
              "start-up: native-messaging host registration tried, the location counting as settled as every "
              "location does on Linux; the login item is {}",
              not_built);
    return ran("login item " + std::string(not_built));
}
Checked setup_window(Run&) { return skipped("the first-run setup is " + std::string(not_built)); }
Checked updater(Run&) { return skipped("self-update is " + std::string(not_built)); }
Checked pointer_watcher(Run& run) {
    widget::watch_pointer(run.app);
    return ran();
}

Checked test_routine(Run&) {
    for (const char* variable : {"QUORVEL_FILL_ALL", "QUORVEL_FILL_WIDGETS", "QUORVEL_FILL_DEMO",
                                 "QUORVEL_FILL_AXENITA", "QUORVEL_TEST_ALLERGY"})
        if (std::getenv(variable))
            return skipped(std::string(variable) + " is set, but the field-filling routines are " +
                           std::string(not_built));
    return ran("no test routine asked for");
}

Checked accessory_policy(Run&) { return skipped("on X11 the panels keep out of the task bar by their window type"); }
Checked permission_requests(Run&) {
    return skipped("the Accessibility and microphone requests are " + std::string(not_built));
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

Checked first_phase(Run& run) {
    widget::set_phase(run.app, widget::Idle{});
    return ran();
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
Checked guide_mappings(Run&) { return skipped("the EHR guide is " + std::string(not_built)); }
Checked guide_bridge_watch(Run&) { return skipped("the EHR guide is " + std::string(not_built)); }

bool holds_session(const AgentConfig& config) {
    return config.transcriber == "quorvel" && config.api_token && !config.api_token->empty();
}

Checked sign_in(Run& run) {
    if (run.setup_opened) return skipped("the setup window signs in");
    if (holds_session(run.app.state<login::State>().load_config())) return ran("a session is saved");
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
    reports::stop_all(app);
    if (app.has<consultation::State>()) consultation::stop(app);  // Saves that the takes started.
    if (app.has<Background>()) {
        const auto& background = app.state<Background>();
        end(background.templates);
        end(background.wake_watcher);
    }
    if (app.has<DictationDevices>()) stop_devices(app);
    if (app.has<Browser>()) stop_bridge(app);
}

}  // namespace quorvel::wiring
