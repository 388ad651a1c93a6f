// quorvel-agent: hands a deep link to the agent that already runs, or becomes the agent: builds the application
// context, the Qt shell and the shortcut service, assembles the App, and runs the event loop, whose first job is
// the start-up of every subsystem.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/geometry.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "base/log.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/x11_shortcuts.hpp"
#include "desktop/linux/xtest_input.hpp"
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
    auto body = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        job->result = context::build(pages::embedded());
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

// The clipboard for the agent's own copies, and the answer to whether it may send input and read other programs.
struct Desk {
    std::unique_ptr<desktop::Clipboard> clipboard;
    std::unique_ptr<desktop::Input> input;
};

Desk desk(Clock& clock) {
    Desk desk;
    if (auto clipboard = desktop::linux::X11Clipboard::create(clock))
        desk.clipboard = std::move(*clipboard);
    else
        log::warn(log_target, "clipboard unavailable: {}", clipboard.error());
    if (auto input = desktop::linux::XTestInput::create(clock))
        desk.input = std::move(*input);
    else
        log::warn(log_target, "synthetic input unavailable: {}", input.error());
    return desk;
}

void connect_desk(App& app, Desk& desk) {
    auto& seams = app.state<wiring::Seams>();
    if (auto* input = desk.input.get()) seams.trusted = [input] { return input->trusted(); };
    if (auto* clipboard = desk.clipboard.get())
        seams.copy_text = [clipboard](const std::string& text) { clipboard->copy_text(text, std::nullopt); };
}

// For the desktop journeys only: resizes the widget window as a growing view would, around the same corner.
void add_journey_hooks(App& app) {
    if (!std::getenv("QUORVEL_E2E_HOOKS")) return;
    app.state<commands::Table>().add(
        "e2e_resize", commands::Run::main,
        [](const commands::Caller& caller, double width, double height) {
            auto& shell = caller.app.state<widget::Widget>().shell;
            auto corner = widget::anchor(caller.app.state<Agent>().widget_position.get(), shell.primary_screen());
            shell.set_frame(widget::window_label, placement::frame_at(corner, {width, height}));
        },
        commands::key<double>("width"), commands::key<double>("height"));
}

// The event loop's first job; false when start-up failed and the agent must stop.
bool start(App& app, shell::Shell& shell, const std::string& launch_url) {
    auto started = wiring::setup(app);
    if (!started) {
        log::error(log_target, "panic: start-up failed: {}", started.error());
        shell.quit();
        return false;
    }
    // The URL this launch was opened with is a deep link like any later one.
    app.state<wiring::DeepLinks>().receive(app, launch_url);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Links handed over before the App exists wait in `early`.
    App* agent = nullptr;
    std::mutex agent_mutex;
    std::vector<std::string> early;
    const std::string url = argc > 1 ? argv[1] : "";
    auto claim = instance::claim(instance::default_name(), url, [&](std::string link) {
        std::lock_guard lock(agent_mutex);
        if (agent)
            agent->state<wiring::DeepLinks>().receive(*agent, std::move(link));
        else
            early.push_back(std::move(link));
    });
    if (!claim) {
        std::fprintf(stderr, "quorvel-agent: %s\n", claim.error().c_str());
        return 1;
    }
    if (std::holds_alternative<instance::HandedOver>(*claim)) return 0;

    auto context = build_context();
    shell::qt::prepare_process();
    auto created = shell::qt::QtShell::create(argc, argv, context);
    if (!created) {
        log::error(log_target, "error while running the Quorvel agent: {}", created.error().message);
        return 1;
    }
    auto& shell = **created;
    auto shortcuts = shortcut_service();

    Desk own_desk;  // Outlives the App, whose seams reach it.
    App app(real_clock());
    (void)wiring::assemble(app, {shell, shortcuts.get(), context});
    own_desk = desk(app.clock());
    connect_desk(app, own_desk);
    add_journey_hooks(app);
    {
        std::lock_guard lock(agent_mutex);
        agent = &app;
        for (auto& link : early) app.state<wiring::DeepLinks>().receive(app, std::move(link));
    }
    bool started = true;
    (void)shell.post([&] { started = start(app, shell, url); });
    int status = shell.run();
    wiring::stop(app);
    {
        std::lock_guard lock(agent_mutex);
        agent = nullptr;
    }
    return started ? status : 1;
}
