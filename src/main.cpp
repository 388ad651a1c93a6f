// quorvel-agent: hands a deep link to the agent that already runs, or becomes the agent: builds the application
// context, the Qt shell and the shortcut service, assembles the App, and runs the event loop, whose first job is
// the start-up of every subsystem.
#include <malloc.h>
#include <pthread.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/system_desktop.hpp"
#include "app/login/login.hpp"
#include "app/state/agent.hpp"
#include "app/wiring/command_table.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/journey_hooks.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "base/startup_trace.hpp"
#include "desktop/linux/accessibility_process.hpp"
#include "desktop/linux/ewmh_windows.hpp"
#include "desktop/linux/ffmpeg_decode.hpp"
#include "desktop/linux/rtaudio_microphone.hpp"
#include "desktop/linux/system_permissions.hpp"
#include "desktop/linux/x11_area_capture.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/x11_connection.hpp"
#include "desktop/linux/x11_shortcuts.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "desktop/relaunch.hpp"
#include "shell/app_context.hpp"
#include "shell/qt/qt_shell.hpp"
#include "shell/single_instance.hpp"

namespace {

using namespace quorvel;

constexpr std::string_view log_target = "quorvel_agent";
constexpr std::size_t context_stack = 8 * 1024 * 1024;

// The context is built on a thread with a large stack, as the generated context always was.
context::AppContext build_context() {
    struct Job {
        std::optional<Result<context::AppContext, std::string>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack);
    pthread_t thread;
    // An exception must not leave the thread's body, where it would end the process without a word.
    auto body = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        try {
            job->result = context::build(pages::embedded());
        } catch (const std::exception& error) {
            job->result = fail(std::string(error.what()));
        } catch (...) {
            job->result = fail(std::string("unknown exception"));
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "the application context failed during its creation: %s\n",
                     job.result ? job.result->error().c_str() : "no result");
        std::exit(101);
    }
    return std::move(**job.result);
}

std::unique_ptr<desktop::Shortcuts> shortcut_service() {
    auto shortcuts = desktop::x11::X11Shortcuts::create();
    if (shortcuts) return std::move(*shortcuts);
    log::warn(log_target, "global shortcuts unavailable: {}", shortcuts.error().message);
    return nullptr;
}

// The real clipboard, keys, windows and accessibility of the X display. Without the display nothing can be
// pasted; without the accessibility reader beside the agent every paste is refused as not allowed, and the doctor
// is told so. A bus that is away when a paste is made leaves that paste unread; a bus that comes back is read again.
std::shared_ptr<flow::DesktopPaste> desktop_paste() {
    auto clipboard = desktop::linux::X11Clipboard::create(real_clock());
    auto input = desktop::linux::XTestInput::create(real_clock());
    auto windows = desktop::linux::EwmhWindows::create();
    if (!clipboard || !input || !windows) {
        auto error = !clipboard ? clipboard.error() : !input ? input.error() : windows.error();
        log::warn(log_target, "no paste into other programs: {}", error);
        return nullptr;
    }
    auto accessibility = desktop::linux::AccessibilityProcess::create(real_clock());
    if (!accessibility) log::warn(log_target, "pastes refused without accessibility: {}", accessibility.error());
    flow::DesktopSystems systems{accessibility ? std::move(*accessibility) : nullptr, std::move(*clipboard),
                                 std::move(*input), std::move(*windows)};
    return std::make_shared<flow::SystemDesktop>(std::move(systems), real_clock(), static_cast<std::int32_t>(getpid()));
}

// The dictation's sources: the default microphone, or the test audio that the environment names; and the paste.
flow::Platform dictation_platform() {
    flow::Platform platform;
    platform.desktop = desktop_paste();
    platform.sources.microphone = std::make_shared<desktop::linux::RtAudioMicrophone>();
    platform.sources.test_audio = desktop::TestAudio::from_environment(
        [](std::string_view bytes) { return desktop::linux::decode_audio(bytes); });
    return platform;
}

// The clipboard for the agent's own copies, the three rights and the rubber band over the screen.
struct Desk {
    std::unique_ptr<desktop::Clipboard> clipboard;
    std::unique_ptr<desktop::linux::XTestInput> input;
    std::unique_ptr<desktop::linux::AccessibilityProcess> accessibility;
    std::shared_ptr<desktop::Permissions> permissions;
    std::shared_ptr<desktop::AreaCapture> area_capture;
};

template <class T>
std::unique_ptr<T> or_warn(Result<std::unique_ptr<T>, std::string> made, std::string_view what) {
    if (made) return std::move(*made);
    log::warn(log_target, "{} unavailable: {}", what, made.error());
    return nullptr;
}

// Whether the accessibility registry answers, asked of `accessibility`; nothing to ask without it.
std::function<bool()> answers_of(desktop::linux::AccessibilityProcess* accessibility) {
    if (!accessibility) return {};
    return [accessibility] { return accessibility->answers(); };
}

Desk desk(Clock& clock) {
    Desk desk;
    desk.clipboard = or_warn(desktop::linux::X11Clipboard::create(clock), "clipboard");
    desk.input = or_warn(desktop::linux::XTestInput::create(clock), "synthetic input");
    desk.accessibility = or_warn(desktop::linux::AccessibilityProcess::create(clock), "accessibility reader");
    desk.permissions = std::make_shared<desktop::Permissions>(
        desktop::linux::system_facilities(desk.input.get(), answers_of(desk.accessibility.get())), clock);
    // Said in the log once the screen is held: until then a press would reach the program under the pointer.
    desk.area_capture = or_warn(desktop::linux::X11AreaCapture::create(
                                    {.on_shown = [] { log::info(log_target, "capture: choosing an area"); }}),
                                "screen area capture");
    return desk;
}

void connect_desk(App& app, Desk& desk) {
    auto& seams = app.state<wiring::Seams>();
    seams.trusted = [permissions = desk.permissions] { return permissions->is_trusted(false); };
    seams.trusted_at_once = [permissions = desk.permissions] { return permissions->trusted_at_once(); };
    if (auto* clipboard = desk.clipboard.get()) {
        seams.copy_text = [clipboard](const std::string& text) { return clipboard->copy_text(text, std::nullopt); };
        seams.copy_rich = [clipboard](const std::string& text, const std::string& html) {
            return clipboard->copy_text(text, html);
        };
    }
}

// What the program needs of the display and the accessibility bus besides its windows.
struct DisplaySystems {
    std::unique_ptr<desktop::Shortcuts> shortcuts;
    Desk desk;
    flow::Platform dictation;
};

// Made on a thread of their own while Qt starts its web engine, which takes far longer: their connections to the
// display and the accessibility bus then cost the first frame nothing. The rights are asked once here, so that
// start-up finds the answer kept.
DisplaySystems display_systems() {
    DisplaySystems systems{shortcut_service(), desk(real_clock()), dictation_platform()};
    (void)systems.desk.permissions->is_trusted(false);
    return systems;
}

// The event loop's first job; false when start-up failed and the agent must stop.
bool start(App& app, shell::Shell& shell, const std::string& launch_url) {
    auto started = wiring::setup(app);
    if (!started) {
        log::panic(log_target, "start-up failed: {}", started.error());
        shell.quit();
        return false;
    }
    // The URL this launch was opened with is a deep link like any later one.
    app.state<wiring::DeepLinks>().receive(app, launch_url);
    return true;
}

// The deep links that later launches hand over, on the instance's own thread: to the App while it runs, kept
// until it exists, refused once it quits.
class LinkMailbox {
public:
    // False once the quit began: nothing would act on the link any more, and its launch says so.
    bool receive(std::string link) {
        return mailbox_.with([&](Box& box) {
            if (box.closed) return false;
            if (box.app)
                box.app->state<wiring::DeepLinks>().receive(*box.app, std::move(link));
            else
                box.early.push_back(std::move(link));
            return true;
        });
    }
    // Hands the kept links over; from now on each one goes straight to `app`.
    void open(App& app) {
        mailbox_.with([&](Box& box) {
            box.app = &app;
            for (auto& link : std::exchange(box.early, {}))
                app.state<wiring::DeepLinks>().receive(app, std::move(link));
        });
    }
    // As the quit begins, before the App goes: later links are refused.
    void close() {
        mailbox_.with([](Box& box) {
            box.app = nullptr;
            box.closed = true;
        });
    }

private:
    struct Box {
        App* app = nullptr;
        bool closed = false;
        std::vector<std::string> early;
    };
    Guarded<Box> mailbox_;
};

// Each take runs its work on threads of its own, and glibc gives a new thread a fresh heap arena until there are
// eight per core: the touched pages of ever more arenas then add up take after take. Two arenas keep the memory
// flat from take to take; the agent's threads seldom allocate at the same moment.
void bound_heap_arenas() { mallopt(M_ARENA_MAX, 2); }

// How a run of the agent ended: its exit status, or the update's program to start in its place.
struct Ending {
    int status = 0;
    std::optional<std::filesystem::path> relaunch;
};

// The Qt shell and what the program needs of the display, both made at once; no shell when Qt could not start.
// Qt keeps `argc` for the life of the shell.
struct Opened {
    Result<std::unique_ptr<shell::qt::QtShell>, shell::ShellError> shell;
    DisplaySystems systems;
};

Opened open_shell(int& argc, char** argv, const context::AppContext& context) {
    desktop::linux::X11Connection::prepare();  // Before Qt and the thread below open their displays.
    // The environment is settled before the thread below starts, as it reads the environment while connecting:
    // setting a variable meanwhile can free what it reads.
    shell::qt::prepare_process();
    auto display = std::async(std::launch::async, display_systems);
    auto created = shell::qt::QtShell::create(argc, argv, context);
    auto systems = display.get();
    startup_trace::mark("display systems ready");
    return {std::move(created), std::move(systems)};
}

// Every subsystem of the agent installed in `app`, over the shell and the display's systems, which outlive it.
void assemble(App& app, shell::Shell& shell, const context::AppContext& context, DisplaySystems& systems) {
    (void)wiring::assemble(app, {shell, systems.shortcuts.get(), context, std::move(systems.dictation),
                                 systems.desk.area_capture, systems.desk.permissions});
    connect_desk(app, systems.desk);
    wiring::add_journey_hooks(app);
    startup_trace::mark("assembled");
}

// Runs the event loop, whose first job is the start-up; its exit status, or 1 when the start-up failed.
int run_event_loop(App& app, shell::Shell& shell, const std::string& url) {
    bool started = true;
    (void)shell.post([&] {
        startup_trace::mark("event loop");
        started = start(app, shell, url);
        startup_trace::mark("started");
    });
    int status = shell.run();
    return started ? status : 1;
}

// Ends every thread that holds the App, before it goes; the update's program to start, when one asked for it.
std::optional<std::filesystem::path> wind_down(App& app, LinkMailbox& links) {
    flow::stop_all(app);
    wiring::stop(app);
    // Until here a sign-in link is still exchanged, and the stop below waits for that; later ones are refused.
    links.close();
    login::stop(app);
    app.state<commands::Table>().stop_tasks();
    return app.has<wiring::Relaunch>() ? app.state<wiring::Relaunch>().program.get() : std::nullopt;
}

// The agent, from its context to the end of its event loop. Everything it made is gone when it returns: the
// clipboard's copy, among them, has been handed to the desktop's clipboard manager.
Ending run(int argc, char** argv, LinkMailbox& links, const std::string& url) {
    auto context = build_context();
    startup_trace::mark("context built");
    auto opened = open_shell(argc, argv, context);
    if (!opened.shell) {
        log::error(log_target, "error while running the Quorvel agent: {}", opened.shell.error().message);
        return {1};
    }
    auto& shell = **opened.shell;
    App app(real_clock());
    assemble(app, shell, context, opened.systems);
    links.open(app);
    int status = run_event_loop(app, shell, url);
    if (auto program = wind_down(app, links)) return {0, std::move(program)};
    return {status};
}

}  // namespace

int main(int argc, char** argv) {
    startup_trace::mark("main");
    bound_heap_arenas();
    memory::return_large_blocks();  // Takes hold their audio in large blocks, freed as the take goes on.
    LinkMailbox links;
    const std::string url = argc > 1 ? argv[1] : "";
    auto claim = instance::claim(instance::default_name(), url,
                                 [&](std::string link) { return links.receive(std::move(link)); });
    if (!claim) {
        std::fprintf(stderr, "quorvel-agent: %s\n", claim.error().c_str());
        return 1;
    }
    if (std::holds_alternative<instance::HandedOver>(*claim)) return 0;

    auto ending = run(argc, argv, links, url);
    // Only once the run has let go of all it held, as a quit does.
    if (ending.relaunch) {
        log::error(log_target, "update: restart failed: {}", desktop::relaunch(*ending.relaunch));
        return 1;
    }
    return ending.status;
}
