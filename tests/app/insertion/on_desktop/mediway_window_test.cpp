// The Mediway route against a real window on a virtual desktop of the test's own: the agent's real capture, click
// and clipboard, a plain X11 window that draws Mediway's toolbar of several blue buttons, and the stand-in server
// playing the vision model with an answer that is off the import button's centre.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../programs/mediway_toolbar.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/system_desktop.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/ehr/mediway_text.hpp"
#include "core/ehr/rgb_image.hpp"
#include "desktop/linux/ewmh_windows.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/eventually.hpp"
#include "support/fake_microphone.hpp"
#include "support/signed_in.hpp"
#include "support/time_passes.hpp"
#include "support/virtual_desktop.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

constexpr std::string_view report = "## Conclusion\nPas de lésion.\n**Traitement :** Lévothyrox 50 µg";

// The real desktop layer of the virtual display; none when the display is not there.
std::shared_ptr<flow::SystemDesktop> system_desktop(const VirtualDesktop& screen) {
    if (!screen.ready()) return nullptr;
    auto clipboard = desktop::linux::X11Clipboard::create(real_clock());
    auto input = desktop::linux::XTestInput::create(real_clock());
    auto windows = desktop::linux::EwmhWindows::create();
    if (!clipboard || !input || !windows) return nullptr;
    flow::DesktopSystems systems{nullptr, std::move(*clipboard), std::move(*input), std::move(*windows)};
    return std::make_shared<flow::SystemDesktop>(std::move(systems), real_clock(), std::int32_t(getpid()));
}

std::unique_ptr<desktop::Clipboard> own_clipboard(const VirtualDesktop& screen) {
    if (!screen.ready()) return nullptr;
    auto clipboard = desktop::linux::X11Clipboard::create(real_clock());
    return clipboard ? std::move(*clipboard) : nullptr;
}

class MediwayWindowTest : public ::testing::Test {
protected:
    MediwayWindowTest() {
        standin::install_report_functions(server, {&clock});
        EXPECT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server));
        modes::save_state("welcome", true);
        (void)wiring::setup(app);
        shell.run_posted();
        if (clipboard)
            app.state<wiring::Seams>().copy_text = [this](const std::string& text) {
                return clipboard->copy_text(text, std::nullopt);
            };
        play_the_model();
    }
    ~MediwayWindowTest() override {
        run_while_time_passes(clock, [&] {
            flow::stop_all(app);
            wiring::stop(app);
        });
    }

    void SetUp() override {
        ASSERT_TRUE(screen.ready()) << screen.failure();
        ASSERT_TRUE(desktop && clipboard);
        app.state<modes::Modes>().templates.set(TemplateList{.dpi = "mediway"});  // No server list replaces it here.
        ASSERT_GT(screen.start_focused_titled({QUORVEL_MEDIWAY_TOOLBAR, clicks.string()}, toolbar_window_title), 0);
    }

    // The model's box straddles the import button and its left neighbour and sits a little low, as a real
    // answer may; it is given in fractions of the picture that the agent sent.
    void play_the_model() {
        (void)toolbar_window(toolbar);
        server.on("ehrMappings/zez", [this](const standin::Request& request) {
            auto png = base64::decode(request.json()["assets"]["capture"]["data_base64"].get<std::string>());
            auto image = png ? mediway::decode_png(*png) : std::nullopt;
            if (!image) return standin::Reply::error(400, "capture illisible");
            sent_width = int(image->width);
            // The doctor moves the window a little while the model looks at it: a click where the button was would
            // now hit its left neighbour.
            if (move_window)
                screen.run({"xdotool", "search", "--name", toolbar_window_title, "windowmove", "--sync", "--relative",
                            "%@", "40", "0"});
            const auto& b = toolbar.import_button;
            double w = image->width, h = image->height;
            Json box = {{"left", (b.x0 - 16) / w},
                        {"top", (b.y0 + 5) / h},
                        {"right", (b.x1 - 12) / w},
                        {"bottom", (b.y1 + 6) / h}};
            return standin::Reply::json(
                {{"answers",
                  {{"import_button", {{"box", box}}}, {"import_button_visible", {{"noul", visible.load()}}}}}});
        });
    }

    // One insertion of the report, the test clock moved past the route's waits; true when it clicked.
    bool insert() {
        flow::insert_with(app, flow::Paste::report(flow::paste_facts(app), report), flow::Context{.mode = "t1"});
        if (!clock.await_wake_at(clock.now() + 80ms)) return false;
        clock.advance(80ms);
        if (!clock.await_wake_at(clock.now() + 300ms, std::chrono::milliseconds(8000))) return false;
        clock.advance(300ms);
        return true;
    }

    std::string clicks_seen() const { return files::read(clicks).value_or(""); }

    VirtualDesktop screen;
    TempFolder home;
    OwnHome own_home{home.path()};
    std::filesystem::path clicks = screen.folder() / "clicks";
    standin::Server server;
    TestClock clock;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    std::shared_ptr<flow::SystemDesktop> desktop = system_desktop(screen);
    std::unique_ptr<desktop::Clipboard> clipboard = own_clipboard(screen);
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>(48000, 1);
    App app{clock};
    std::vector<wiring::StepRecord> assembled = wiring::assemble(
        app, {shell, &shortcuts, context,
              flow::Platform{
                  .sources = {.microphone = microphone, .clock = &clock}, .desktop = desktop, .live_takes = false}});
    Toolbar toolbar;
    std::atomic<double> visible{0.93};
    std::atomic<int> sent_width{0};
    std::atomic<bool> move_window{false};
};

TEST_F(MediwayWindowTest, TheRealClickLandsOnTheImportButtonWithTheShapedTextOnTheClipboard) {
    log::Capture logged;
    ASSERT_TRUE(insert());
    ASSERT_TRUE(eventually([&] { return !clicks_seen().empty(); }));
    EXPECT_TRUE(clicks_seen().starts_with("import ")) << clicks_seen();
    EXPECT_EQ(clicks_seen().find("elsewhere"), std::string::npos) << clicks_seen();
    EXPECT_EQ(sent_width.load(), toolbar_window_width);
    EXPECT_TRUE(logged.contains("[triangle_pixel]"));  // The model's box alone would have hit the button's edge.
    EXPECT_EQ(screen.run({"xclip", "-selection", "clipboard", "-o"}), mediway::format_report(report));
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(flow::phase(app)); }));
}

TEST_F(MediwayWindowTest, ABarelyVisibleButtonGivesTheCardAndNoClick) {
    visible = 0.59;
    flow::insert_with(app, flow::Paste::report(flow::paste_facts(app), report), flow::Context{.mode = "t1"});
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms));
    clock.advance(80ms);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(flow::phase(app)); }));
    EXPECT_NE(std::get<widget::Failed>(flow::phase(app)).message.find("non visible (visible 0.59)"), std::string::npos);
    EXPECT_EQ(screen.run({"xclip", "-selection", "clipboard", "-o"}), mediway::format_report(report));
    EXPECT_EQ(clicks_seen(), "");
}

TEST_F(MediwayWindowTest, AWindowMovedWhileTheButtonIsLocatedIsNotClicked) {
    move_window = true;
    flow::insert_with(app, flow::Paste::report(flow::paste_facts(app), report), flow::Context{.mode = "t1"});
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 80ms));
    clock.advance(80ms);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(flow::phase(app)); }));
    EXPECT_NE(
        std::get<widget::Failed>(flow::phase(app)).message.find("(la fenêtre Mediway a changé depuis la capture)"),
        std::string::npos);
    EXPECT_EQ(clicks_seen(), "");
}

}  // namespace
}  // namespace quorvel::testing
