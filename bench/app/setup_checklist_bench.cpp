// What one look of the first-run checklist costs the main thread. The setup page asks for its rows every second
// or so while its window is open, on the thread that also draws the widget, so a look must never wait on a bus,
// the display or the sound server. The agent is assembled as the real program is, over a virtual desktop of its
// own (display, accessibility bus) and a sound server of its own, and the page's command is called as the shell
// calls it. Three looks are measured: with every answer kept, with every kept answer just expired (the rights
// are asked again on the spot; the sound server behind), and with a hung sound server. The budget is 2 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "build_settings.hpp"
#include "desktop/linux/atspi_accessibility.hpp"
#include "desktop/linux/rtaudio_microphone.hpp"
#include "desktop/linux/system_permissions.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "desktop/permissions.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_folder.hpp"
#include "support/virtual_desktop.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// HOME and the XDG folders inside a temporary folder, with a session and two browser profiles that do not hold
// the extension: the checklist then looks through every profile and every browser on the PATH, its longest way.
struct OwnHome {
    OwnHome() {
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder.path() / ".config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder.path() / ".state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder.path() / ".local/share").c_str(), 1);
        auto config = folder.path() / ".config";
        std::filesystem::create_directories(config / "QuorvelAgent");
        (void)files::write_atomic(config / "QuorvelAgent/config.json",
                                  R"({"transcriber":"quorvel","apiToken":"jeton","account":"dr@quorvel.example"})");
        for (auto profile : {"google-chrome/Default/Extensions/other", "chromium/Profile 1/Extensions/other"})
            std::filesystem::create_directories(config / profile);
    }
    testing::TempFolder folder;
};

context::AppContext agent_context() {
    context::AppContext context;
    context.identity.product_name = "Quorvel Agent";
    context.identity.version = std::string(build::version);
    context.windows.push_back({.spec = {.label = "widget", .page = "index.html", .size = {344, 102}}});
    return context;
}

std::function<bool()> registry_answers(desktop::linux::AtspiAccessibility* accessibility) {
    if (!accessibility) return {};
    return [accessibility] { return accessibility->answers(); };
}

struct SetupAgent {
    SetupAgent() {
        wiring::Platform platform{shell, nullptr, context};
        platform.dictation.sources.microphone = microphone;
        platform.permissions = permissions;
        wiring::assemble(app, platform);
        // As the program connects its desktop: the accessibility row asks the same kept answer as the widget.
        app.state<wiring::Seams>().trusted = [rights = permissions] { return rights->is_trusted(false); };
    }
    ~SetupAgent() { wiring::stop(app); }

    // One look as the page makes it: the rows, written as the page receives them.
    bool look() {
        auto reply = shell.call("setup", "setup_status");
        const auto* rows = reply ? std::get_if<shell::JsonText>(&*reply) : nullptr;
        return rows && rows->text.starts_with("[{");
    }
    // Whether the rows that ask the system are ticked: the display, the accessibility bus and the sound server
    // all answered, so that a look with expired answers really asks each of them.
    bool facilities_answer() {
        auto reply = shell.call("setup", "setup_status");
        const auto* text = reply ? std::get_if<shell::JsonText>(&*reply) : nullptr;
        auto rows = text ? json::parse(text->text) : std::nullopt;
        if (!rows || !rows->is_array()) return false;
        int ticked = 0;
        for (const auto& row : *rows)
            for (auto id : {"microphone", "accessibility", "screen"})
                ticked += row.value("id", "") == id && row.value("state", "") == "ok";
        return ticked == 3;
    }

    testing::VirtualDesktop desktop;
    testing::PulseServer sound;
    OwnHome home;
    TestClock clock;
    shell::FakeShell shell;
    context::AppContext context = agent_context();
    std::unique_ptr<desktop::linux::XTestInput> input = desktop::linux::XTestInput::create(clock).value_or(nullptr);
    std::unique_ptr<desktop::linux::AtspiAccessibility> accessibility =
        desktop::linux::AtspiAccessibility::create().value_or(nullptr);
    std::shared_ptr<desktop::Permissions> permissions = std::make_shared<desktop::Permissions>(
        desktop::linux::system_facilities(input.get(), registry_answers(accessibility.get())), clock);
    std::shared_ptr<desktop::Microphone> microphone = std::make_shared<desktop::linux::RtAudioMicrophone>();
    App app{clock};
};

SetupAgent& agent() {
    static SetupAgent instance;
    return instance;
}

enum class Answers { kept, expired, sound_server_hung };

void BM_SetupChecklistLook(benchmark::State& state) {
    const auto answers = static_cast<Answers>(state.range(0));
    auto& setup = agent();
    if (!setup.desktop.ready() || !setup.sound.ready() || !setup.input || !setup.accessibility)
        return state.SkipWithError(("no virtual desktop or sound server: " + setup.desktop.failure()).c_str());
    if (!setup.facilities_answer()) return state.SkipWithError("the display, the bus or the sound server is silent");
    if (answers == Answers::sound_server_hung) setup.sound.freeze();
    for (auto _ : state) {
        if (answers != Answers::kept) {
            state.PauseTiming();
            setup.permissions->forget();
            setup.clock.advance(5s);  // The checklist's own answer from the sound server is old too.
            state.ResumeTiming();
        }
        if (!setup.look()) state.SkipWithError("the checklist gave no rows");
    }
    if (answers == Answers::sound_server_hung) setup.sound.thaw();
}
BENCHMARK(BM_SetupChecklistLook)
    ->ArgName("answers")
    ->Arg(int(Answers::kept))
    ->Arg(int(Answers::expired))
    ->Arg(int(Answers::sound_server_hung))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
