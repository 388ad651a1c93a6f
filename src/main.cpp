// quorvel-agent: hands a deep link to the agent that already runs, or becomes the agent: builds the application
// context, the Qt shell with its windows and panels, the global shortcuts, and runs the event loop.
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "desktop/linux/x11_shortcuts.hpp"
#include "shell/app_context.hpp"
#include "shell/placement.hpp"
#include "shell/qt/qt_shell.hpp"
#include "shell/single_instance.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace quorvel;

constexpr std::string_view log_target = "quorvel_agent";
constexpr std::size_t context_stack = 8 * 1024 * 1024;
// The idle widget: the 336 × 94 pill inset 4 points on every side.
constexpr shell::Size idle_widget{336 + 8, 94 + 8};

// Deep links that arrive before the shell runs wait here; afterwards they go straight to the main thread.
class DeepLinks {
public:
    void receive(std::string url) {
        auto deliver = state_.with([&](State& state) -> std::function<void(std::string)> {
            if (state.deliver) return state.deliver;
            state.early.push_back(std::move(url));
            return nullptr;
        });
        if (deliver) deliver(std::move(url));
    }
    void open(std::function<void(std::string)> deliver) {
        auto early = state_.with([&](State& state) {
            state.deliver = deliver;
            return std::exchange(state.early, {});
        });
        for (auto& url : early) deliver(std::move(url));
    }

private:
    struct State {
        std::vector<std::string> early;
        std::function<void(std::string)> deliver;
    };
    Guarded<State> state_;
};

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

// Where the widget stands: the user's corner once dragged, else 24 points from the monitor's edges.
struct Widget {
    shell::Shell& shell;
    std::optional<shell::Point> corner;
    shell::Size size = idle_widget;

    void place() {
        auto anchor = corner.value_or(placement::default_corner(shell.primary_screen()));
        shell.set_frame("widget", placement::frame_at(anchor, size));
    }
    void on_event(const shell::WindowEvent& event) {
        if (const auto* moved = std::get_if<shell::Moved>(&event)) corner = placement::corner_of(moved->frame);
        if (std::holds_alternative<shell::FocusLost>(event)) shell.set_editing("widget", false);
    }
};

shell::Dispatch answer(Widget& widget, const shell::Call& call, shell::Responder& reply) {
    if (call.command == "begin_input") {
        widget.shell.set_editing("widget", true);
    } else if (call.command == "end_input") {
        widget.shell.set_editing("widget", false);
    } else if (call.command == "e2e_resize" && std::getenv("QUORVEL_E2E_HOOKS")) {
        // The desktop journeys resize the widget as a view would, until the widget's view drives it.
        widget.size = {json::number_at(call.args, "width").value_or(idle_widget.width),
                       json::number_at(call.args, "height").value_or(idle_widget.height)};
        widget.place();
    } else {
        return shell::Dispatch::not_found;
    }
    reply(shell::JsonText{});
    return shell::Dispatch::handled;
}

Result<void, shell::ShellError> open_windows(shell::Shell& shell, const context::AppContext& context) {
    for (const auto& definition : context.windows)
        if (definition.create_at_start) TRY(shell.create_window(definition.spec));
    TRY(shell.make_panel("widget", shell::PanelKind::widget));
    TRY(shell.make_panel("live", shell::PanelKind::live));
    return {};
}

// Each registered shortcut, with the log line that says it fired.
std::unique_ptr<desktop::Shortcuts> register_shortcuts() {
    auto shortcuts = desktop::x11::X11Shortcuts::create();
    if (!shortcuts) {
        log::warn(log_target, "global shortcuts unavailable: {}", shortcuts.error().message);
        return nullptr;
    }
    for (std::string_view name : {"Ctrl+Alt+D", "Ctrl+Alt+R", "Ctrl+Alt+C"}) {
        auto shortcut = *desktop::parse_shortcut(name);
        auto label = desktop::describe(shortcut);
        auto added = (*shortcuts)->add(shortcut, [label] { log::info(log_target, "shortcut pressed: {}", label); });
        // Several desktops hold Ctrl+Alt+D already: the agent goes on without it.
        if (!added) log::warn(log_target, "{} not registered: {}", label, added.error().message);
    }
    return std::move(*shortcuts);
}

}  // namespace

int main(int argc, char** argv) {
    DeepLinks deep_links;
    const std::string url = argc > 1 ? argv[1] : "";
    auto claim = instance::claim(instance::default_name(), url, [&](std::string link) { deep_links.receive(link); });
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
    if (auto opened = open_windows(shell, context); !opened) {
        log::error(log_target, "widget window: {}", opened.error().message);
        return 1;
    }
    Widget widget{shell, std::nullopt};
    shell.on_window_event("widget", [&](const shell::WindowEvent& event) { widget.on_event(event); });
    shell.on_command([&](shell::Call call, shell::Responder& reply) { return answer(widget, call, reply); });
    widget.place();
    shell.show("widget");
    auto shortcuts = register_shortcuts();
    deep_links.open([&](std::string link) {
        shell.post([link] { log::info(log_target, "deep link received ({} characters)", link.size()); });
    });
    log::info(log_target, "start: Quorvel Agent {}", context.identity.version);
    return shell.run();
}
