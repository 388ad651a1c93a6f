#include <fstream>
#include <stdexcept>
#include <utility>

#include "agent_fixture.hpp"
#include "app/login/login.hpp"
#include "app/modes/saved_state.hpp"
#include "app/state/agent.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/seams.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "core/login/login_request.hpp"
#include "support/eventually.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using wiring::StepRecord;

std::vector<std::string> names(const std::vector<StepRecord>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) names.push_back(record.name);
    return names;
}

const StepRecord& step(const std::vector<StepRecord>& records, std::string_view name) {
    static const StepRecord none{"none"};
    for (const auto& record : records)
        if (record.name == name) return record;
    return none;
}

void write_config(const std::filesystem::path& home, const std::string& text) {
    std::filesystem::create_directories(home / ".config/QuorvelAgent");
    std::ofstream(home / ".config/QuorvelAgent/config.json") << text;
}

TEST_F(AgentTest, AssemblesThenSetsUpInTheFixedOrder) {
    auto assembly_steps = wiring::assemble_steps();
    std::vector<std::string> expected_assembly(assembly_steps.begin(), assembly_steps.end());
    EXPECT_EQ(names(assembled), expected_assembly);
    EXPECT_EQ(expected_assembly.front(), "insertion log");
    EXPECT_EQ(step(assembled, "command table").note, "74 commands");

    auto records = start();
    ASSERT_TRUE(records) << records.error();
    auto setup_steps = wiring::setup_steps();
    std::vector<std::string> expected(setup_steps.begin(), setup_steps.end());
    EXPECT_EQ(names(*records), expected);
    auto at = [&](std::string_view name) {
        return std::find(expected.begin(), expected.end(), name) - expected.begin();
    };
    // Panels before shortcuts, before the widget's events and deep links, before the first phase and sign-in.
    EXPECT_LT(at("start line"), at("widget panel"));
    EXPECT_LT(at("widget panel"), at("live panel"));
    EXPECT_LT(at("live panel"), at("global shortcuts"));
    EXPECT_LT(at("global shortcuts"), at("widget window events"));
    EXPECT_LT(at("widget window events"), at("deep links"));
    EXPECT_LT(at("deep links"), at("first widget phase"));
    EXPECT_EQ(expected.back(), "sign-in");
}

TEST_F(AgentTest, StartUpShowsTheIdleWidgetInItsPanelsAndHoldsTheShortcuts) {
    log::Capture captured;
    ASSERT_TRUE(start());
    EXPECT_EQ(shell.window("widget")->panel, shell::PanelKind::widget);
    EXPECT_EQ(shell.window("live")->panel, shell::PanelKind::live);
    EXPECT_TRUE(shell.window("widget")->visible);
    EXPECT_EQ(last_view()["phase"], "idle");
    EXPECT_EQ(shortcuts.held(), (std::vector<std::string>{"Ctrl+Alt+d", "Ctrl+Alt+r", "Ctrl+Alt+c"}));
    EXPECT_TRUE(captured.contains("start: Quorvel Agent "));
}

TEST_F(AgentTest, NamesEverySkippedStepInTheLog) {
    log::Capture captured;
    auto records = start();
    ASSERT_TRUE(records);
    int skipped = 0;
    for (const auto& record : *records) {
        if (record.outcome != StepRecord::Outcome::skipped) continue;
        ++skipped;
        EXPECT_FALSE(record.note.empty()) << record.name;
        EXPECT_TRUE(captured.contains("start-up: " + record.name + " skipped: ")) << record.name;
    }
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(step(*records, "setup window").outcome, StepRecord::Outcome::skipped);
    EXPECT_EQ(step(*records, "updater").outcome, StepRecord::Outcome::ran);
}

TEST_F(AgentTest, GoesOnWhenAnotherProgramHoldsAShortcut) {
    shortcuts.taken = {"Ctrl+Alt+d", "Ctrl+Alt+r"};
    log::Capture captured;
    ASSERT_TRUE(start());
    EXPECT_TRUE(captured.contains("⌃⌥D not registered: held by another program"));
    EXPECT_TRUE(captured.contains("⌃⌥R not registered: held by another program"));
    EXPECT_EQ(shortcuts.held(), (std::vector<std::string>{"Ctrl+Alt+c"}));
    // The doctor learns it once, from the widget, which would otherwise offer ⌃⌥D.
    EXPECT_EQ(last_view()["phase"], "failed");
    EXPECT_EQ(last_view()["message"],
              "Raccourcis ⌃⌥D et ⌃⌥R indisponibles : un autre programme les utilise déjà. Utilisez le widget.");
}

// Without a saved session the sign-in window opens beside the card, which stays until the doctor has read it:
// neither « Connexion… » nor the window's closing takes its place.
TEST_F(AgentTest, SignInAtStartUpLeavesTheMissingShortcutsCardShown) {
    std::filesystem::remove(config_file);
    shortcuts.taken = {"Ctrl+Alt+d"};
    ASSERT_TRUE(start());
    shell.run_posted();
    ASSERT_TRUE(shell.has_window("login"));
    const std::string missed = "Raccourci ⌃⌥D indisponible : un autre programme l'utilise déjà. Utilisez le widget.";
    EXPECT_EQ(last_view()["phase"], "failed");
    EXPECT_EQ(last_view()["message"], missed);
    shell.send_window_event("login", shell::Closed{});
    shell.run_posted();
    EXPECT_EQ(last_view()["phase"], "failed");
    EXPECT_EQ(last_view()["message"], missed);
}

TEST(StartUp, StopsWithoutTheLiveWindow) {
    TempFolder home;
    OwnHome own_home{home.path()};
    TestClock clock;
    shell::FakeShell shell;
    auto context = test_context(false);
    App app{clock};
    (void)wiring::assemble(app, {shell, nullptr, context});
    auto records = wiring::setup(app);
    wiring::stop(app);  // Ends what the steps before the failure started.
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), "live window");
}

// The one-time Accessibility request leaves "accessibilityAsked" in the saved state, only after setup and only
// while the agent is not trusted; a start that finds it saved asks again for the microphone only.
TEST(StartUp, AsksForAccessibilityOnceAfterSetupWhenNotTrusted) {
    struct Case {
        bool set_up, trusted, asked_before;
        json::Json saved_after;
    };
    for (const auto& [set_up, trusted, asked_before, saved_after] : {
             Case{true, false, false, json::Json(true)},
             Case{true, true, false, json::Json()},
             Case{false, false, false, json::Json()},
             Case{true, false, true, json::Json(true)},
         }) {
        TempFolder home;
        OwnHome own_home{home.path()};
        (void)save_session(home.path());
        if (set_up) {
            ASSERT_TRUE(mark_setup_done(home.path()));
        }
        if (asked_before) modes::save_state("accessibilityAsked", true);
        TestClock clock;
        shell::FakeShell shell;
        auto context = test_context();
        bool granted = trusted;
        auto trusted_now = [granted] { return granted; };
        auto permissions =
            std::make_shared<desktop::Permissions>(desktop::Facilities{trusted_now, trusted_now, trusted_now}, clock);
        App app{clock};
        (void)wiring::assemble(app, {shell, nullptr, context, {}, nullptr, permissions});
        auto records = wiring::setup(app);
        shell.run_posted();
        wiring::stop(app);  // Ends the requests' task too.
        ASSERT_TRUE(records);
        EXPECT_EQ(modes::saved_state("accessibilityAsked"), saved_after)
            << "set up " << set_up << ", trusted " << trusted << ", asked before " << asked_before;
        EXPECT_EQ(step(*records, "accessibility and microphone requests").outcome == StepRecord::Outcome::ran, set_up);
    }
}

// Before the first-run setup is done, its window opens instead, and its account row signs in.
TEST_F(AgentTest, StartsSignInOnlyWithoutASavedSessionAndNotUnderTheSetupWindow) {
    struct Case {
        std::optional<std::string> config;
        bool set_up, signs_in;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, true},
        {R"({"transcriber": "mock", "apiToken": "t", "apiBaseUrl": "http://127.0.0.1:9"})", true, true},
        {R"({"transcriber": "quorvel", "apiToken": "", "apiBaseUrl": "http://127.0.0.1:9"})", true, true},
        {R"({"transcriber": "quorvel", "apiBaseUrl": "http://127.0.0.1:9"})", true, true},
        {R"({"transcriber": "quorvel", "apiToken": "t", "apiBaseUrl": "http://127.0.0.1:9"})", true, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        TempFolder other;
        OwnHome other_home{other.path()};
        if (c.config) write_config(other.path(), *c.config);
        if (c.set_up) {
            ASSERT_TRUE(mark_setup_done(other.path()));
        }
        TestClock clock2;
        shell::FakeShell shell2;
        FakeShortcuts shortcuts2;
        App app2{clock2};
        (void)wiring::assemble(app2, {shell2, &shortcuts2, context});
        auto records = wiring::setup(app2);
        ASSERT_TRUE(records);
        shell2.run_posted();
        EXPECT_EQ(shell2.has_window("login"), c.signs_in) << c.config.value_or("no file") << c.set_up;
        EXPECT_EQ(widget::card(app2).card.phase == widget::Phase(widget::SigningIn{}), c.signs_in);
        if (!c.set_up) {
            EXPECT_EQ(records->back().note, "the setup window signs in");
        }
        wiring::stop(app2);
    }
}

TEST_F(AgentTest, ClosingTheSignInWindowLeavesTheWidgetIdle) {
    std::filesystem::remove(config_file);
    ASSERT_TRUE(start());
    ASSERT_TRUE(shell.has_window("login"));
    EXPECT_EQ(last_view()["phase"], "busy");
    shell.send_window_event("login", shell::Closed{});
    shell.run_posted();
    EXPECT_FALSE(shell.has_window("login"));
    EXPECT_EQ(last_view()["phase"], "idle");
}

// A shortcut's action runs on the main thread, from the event loop: one that throws is logged with its cause, and
// the next press still acts.
TEST_F(AgentTest, AShortcutWhoseActionThrowsIsLoggedAndTheNextPressActs) {
    int toggles = 0;
    bool fail = true;
    app.state<wiring::Seams>().toggle = [&](App&) {
        if (std::exchange(fail, false)) throw std::runtime_error("the microphone list could not be read");
        ++toggles;
    };
    ASSERT_TRUE(start());
    auto d = wiring::keys_of(wiring::GlobalShortcut::toggle);
    log::Capture captured;

    shortcuts.press(d);
    EXPECT_NO_THROW(shell.run_posted());
    EXPECT_TRUE(captured.contains("shortcut Ctrl+Alt+D failed: the microphone list could not be read"))
        << captured.text();
    shortcuts.press(d);
    shell.run_posted();
    EXPECT_EQ(toggles, 1);
}

TEST_F(AgentTest, ShortcutsActOnPressOnly) {
    int toggles = 0, exams = 0;
    auto& seams = app.state<wiring::Seams>();
    seams.toggle = [&](App&) { ++toggles; };
    seams.prepare_exam = [&](App&) { ++exams; };
    ASSERT_TRUE(start());
    auto d = wiring::keys_of(wiring::GlobalShortcut::toggle);

    wiring::on_shortcut(app, d, wiring::KeyState::released);
    EXPECT_EQ(toggles, 0);
    wiring::on_shortcut(app, d, wiring::KeyState::pressed);
    EXPECT_EQ(toggles, 1);
    // A press of the real service reaches the action through the main thread.
    shortcuts.press(d);
    EXPECT_EQ(toggles, 1);
    shell.run_posted();
    EXPECT_EQ(toggles, 2);

    auto e = wiring::keys_of(wiring::GlobalShortcut::prepare_exam);
    wiring::on_shortcut(app, e, wiring::KeyState::pressed);
    EXPECT_EQ(exams, 0);  // Until the exam features register it.
    wiring::enable_exam_shortcut(app);
    shortcuts.press(e);
    shell.run_posted();
    EXPECT_EQ(exams, 1);
    wiring::on_shortcut(app, *desktop::parse_shortcut("Ctrl+Alt+X"), wiring::KeyState::pressed);
    EXPECT_EQ(toggles + exams, 3);
}

TEST_F(AgentTest, DeepLinksGoToSetupOrSignIn) {
    log::Capture captured;
    // No browser sign-in is under way: sign-in notes each link it is given.
    auto sign_in_links = [&] {
        auto lines = captured.lines();
        return std::count_if(lines.begin(), lines.end(), [](const log::Line& line) {
            return line.message == "sign-in: deep link received, no sign-in in progress";
        });
    };
    int setup_windows = 0;
    app.state<wiring::Seams>().open_setup = [&](App&) { ++setup_windows; };
    // Handed over before start-up could act on them: they wait.
    app.state<wiring::DeepLinks>().receive(app, "quorvel-agent://auth/callback?code=1&state=s");
    app.state<wiring::DeepLinks>().receive(app, "");
    EXPECT_EQ(sign_in_links(), 0);
    ASSERT_TRUE(start());
    EXPECT_EQ(sign_in_links(), 1);

    wiring::on_deep_link(app, json::Json::array({"quorvel-agent://setup", "quorvel-agent://auth/callback?code=2",
                                                 "quorvel-agent://auth/callback?code=3"}));
    // Sign-in takes its links at once; the setup window opens from a job of the main thread.
    EXPECT_EQ(sign_in_links(), 3);
    EXPECT_EQ(setup_windows, 0);
    shell.run_posted();
    EXPECT_EQ(setup_windows, 1);

    wiring::on_deep_link(app, json::Json("quorvel-agent://auth/callback?code=4"));
    shell.run_posted();
    EXPECT_EQ(sign_in_links(), 3);
    EXPECT_FALSE(captured.contains("code="));
}

// A later launch hands over whatever stands first on its command line. Only a link of the agent's own scheme is a
// deep link: any other text neither opens the setup window nor ends the browser sign-in that waits for its link.
TEST_F(AgentTest, ALaunchArgumentOfAnotherSchemeIsNoDeepLink) {
    int setup_windows = 0;
    app.state<wiring::Seams>().open_setup = [&](App&) { ++setup_windows; };
    ASSERT_TRUE(start());
    auto request = auth::LoginRequest::make();
    ASSERT_TRUE(request);
    auto& login = app.state<login::State>();
    login.pending.set(*request);
    for (std::string text : {"https://setup/", "http://setup", "file:///home/dr/setup", "--version", "setup",
                             "/home/dr/quorvel-agent://setup", "quorvel-agents://setup", "quorvel-agent"}) {
        app.state<wiring::DeepLinks>().receive(app, text);
        wiring::on_deep_link(app, json::Json::array({text}));
        shell.run_posted();
        EXPECT_EQ(setup_windows, 0) << text;
        EXPECT_TRUE(login.pending.get()) << text << " ended the browser sign-in";
    }
    // The scheme's case does not matter.
    wiring::on_deep_link(app, json::Json::array({"Quorvel-Agent://setup"}));
    shell.run_posted();
    EXPECT_EQ(setup_windows, 1);
}

// Signed out while a browser sign-in is under way: a press shows that sign-in instead of opening the window, and a
// click on the pill opens its page again.
TEST_F(AgentTest, APressDuringABrowserSignInShowsItAndThePillReopensIt) {
    ASSERT_TRUE(start());
    Guarded<std::vector<std::string>> opened;
    auto& login = app.state<login::State>();
    login.hooks.open_url = [&](const std::string& url) { opened.with([&](auto& all) { all.push_back(url); }); };
    ASSERT_TRUE(files::write_atomic(config_file, R"({"transcriber": "quorvel"})"));
    auto request = auth::LoginRequest::make();
    ASSERT_TRUE(request);
    login.pending.set(*request);

    app.state<wiring::Seams>().toggle(app);
    shell.run_posted();
    EXPECT_EQ(widget::card(app).card.phase, widget::Phase(widget::SigningIn{}));
    EXPECT_FALSE(shell.has_window(login::window_label)) << "a second sign-in beside the one under way";
    EXPECT_TRUE(opened.get().empty());

    call("pill_clicked");
    ASSERT_TRUE(eventually([&] { return opened.get().size() == 1; }));
    EXPECT_NE(opened.get().front().find("/desktop-login?challenge="), std::string::npos) << opened.get().front();
}

TEST(DeepLinkHost, IsTheAuthorityWithoutUserOrPort) {
    for (auto [url, host] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"quorvel-agent://setup", "setup"},
             {"quorvel-agent://setup/", "setup"},
             {"quorvel-agent://setup?x=1", "setup"},
             {"quorvel-agent://auth/callback?code=a", "auth"},
             {"quorvel-agent://u@setup:12/x", "setup"},
             {"quorvel-agent://Setup", "Setup"},
             {"quorvel-agent:setup", ""},
         })
        EXPECT_EQ(wiring::url_host(url), host) << url;
}

TEST(WidgetMove, StoresTheCornerAndTheVisibleWidgetInLogicalPoints) {
    auto moved = wiring::widget_moved({200, 100, 700, 300}, 2.0);
    EXPECT_EQ(moved.corner, (shell::Point{450, 200}));
    EXPECT_EQ(moved.pill, (shell::Rect{104, 54, 342, 142}));
    auto tiny = wiring::widget_moved({10, 10, 6, 4}, 1.0);
    EXPECT_EQ(tiny.pill, (shell::Rect{14, 14, 0, 0}));
}

TEST_F(AgentTest, AMovedWidgetKeepsItsCornerAndFrame) {
    ASSERT_TRUE(start());
    shell.send_window_event("widget", shell::Moved{{100, 50, 350, 150}, /*dragged=*/true});
    EXPECT_EQ(app.state<Agent>().widget_position.get(), (shell::Point{450, 200}));
    EXPECT_EQ(widget::pill_frame(app), (shell::Rect{104, 54, 342, 142}));
}

// The window manager moves windows of its own accord (its placement, a screen that changed, a panel that appeared):
// the frame it leaves is where the widget is, but no corner that the doctor chose, before a drag or after one.
TEST_F(AgentTest, AWindowManagersMoveChoosesNoCorner) {
    ASSERT_TRUE(start());
    auto placed = *shell.frame("widget");
    shell.send_window_event("widget", shell::Moved{{100, 50, 350, 150}, /*dragged=*/false});
    EXPECT_EQ(app.state<Agent>().widget_position.get(), std::nullopt);
    EXPECT_EQ(widget::pill_frame(app), (shell::Rect{104, 54, 342, 142}));
    widget::refresh(app);
    shell.run_posted();
    EXPECT_EQ(*shell.frame("widget"), placed) << "the next view puts the widget back in its place";

    shell.send_window_event("widget", shell::Moved{{100, 50, 350, 150}, /*dragged=*/true});
    shell.send_window_event("widget", shell::Moved{{300, 60, 350, 150}, /*dragged=*/false});
    EXPECT_EQ(app.state<Agent>().widget_position.get(), (shell::Point{450, 200}));
    EXPECT_EQ(widget::pill_frame(app), (shell::Rect{304, 64, 342, 142}));
}

// A bubble that shows stands beside the widget wherever it is: after the window manager's own move, and after the
// agent puts the widget back in its place, a move of the agent's that the window reports to nobody.
TEST_F(AgentTest, TheTourBubbleFollowsTheWidgetAwayAndBackInItsPlace) {
    ASSERT_TRUE(start());
    tour::start(app);
    shell.run_posted();
    const tour::Targets targets{{"record", {50, 10, 34, 34}}};
    tour::targets_measured(app, targets);
    widget::refresh(app);  // The layout that the tour measures again once it has begun.
    shell.run_posted();
    tour::targets_measured(app, targets);
    tour::placed(app, 120);
    shell.run_posted();
    const auto placed = *shell.frame("widget");
    const auto beside = shell.window("tour")->frame;

    shell.send_window_event("widget", shell::Moved{{0, 0, placed.width, placed.height}, /*dragged=*/false});
    shell.run_posted();
    EXPECT_LT(shell.window("tour")->frame.x, placed.x) << "the bubble stayed where the widget was";

    widget::refresh(app);
    shell.run_posted();
    ASSERT_EQ(*shell.frame("widget"), placed);
    EXPECT_EQ(shell.window("tour")->frame, beside) << "the bubble stayed where the window manager had put the widget";
}

std::vector<json::Json> widget_frames(const ScriptedBrowser& browser) {
    std::vector<json::Json> frames;
    for (const auto& request : browser.requests())
        if (request.value("op", "") == "widgetFrame") frames.push_back(request["frame"]);
    return frames;
}

// The extension places its own panel beside the widget: moves reach the linked browser, each send carrying the pill
// where it is at that moment, so that the frames come in the order of the moves and the latest last. A move made
// before the link may still be taken once the browser is there, and then sends the frame of its own time.
TEST_F(AgentTest, AMovedWidgetTellsTheLinkedBrowserItsLatestFrame) {
    ASSERT_TRUE(start());
    shell.send_window_event("widget", shell::Moved{{10, 10, 350, 150}});
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] {
        auto handle = app.state<wiring::Browser>().current.get();
        return handle && handle->connected();
    }));

    shell.send_window_event("widget", shell::Moved{{100, 50, 350, 150}});
    shell.send_window_event("widget", shell::Moved{{200, 80, 350, 150}});
    const json::Json latest = {{"x", 204}, {"y", 84}, {"width", 342}, {"height", 142}};
    ASSERT_TRUE(eventually([&] {
        auto frames = widget_frames(*browser);
        return !frames.empty() && frames.back() == latest;
    }));
    double previous = 0;
    for (const auto& frame : widget_frames(*browser)) {
        const double x = frame["x"].get<double>();
        EXPECT_TRUE(x == 14 || x == 104 || x == 204) << frame.dump();
        EXPECT_GE(x, previous) << "an older frame came after a newer one: " << frame.dump();
        previous = x;
    }
}

TEST_F(AgentTest, WidgetWindowEventsReachTheirOwners) {
    std::vector<std::string> dropped;
    app.state<widget::Widget>().sources.dropped = [&](const std::vector<std::string>& paths) { dropped = paths; };
    ASSERT_TRUE(start());
    ASSERT_TRUE(call("begin_input").index() == 0);
    EXPECT_TRUE(shell.window("widget")->editing);
    shell.send_window_event("widget", shell::FocusLost{});
    EXPECT_FALSE(shell.window("widget")->editing);
    shell.send_window_event("widget", shell::FilesDropped{{"/a.pdf", "/b.png"}});
    EXPECT_EQ(dropped, (std::vector<std::string>{"/a.pdf", "/b.png"}));
}

// The widget window's events come from the event loop too: a handler that throws on one is logged with its cause,
// and the next event reaches its owner.
TEST_F(AgentTest, AWidgetWindowEventWhoseHandlerThrowsIsLoggedAndTheNextOneArrives) {
    std::vector<std::string> dropped;
    app.state<widget::Widget>().sources.dropped = [&](const std::vector<std::string>& paths) {
        if (paths.front() == "/unreadable.pdf") throw std::runtime_error("the file could not be read");
        dropped = paths;
    };
    ASSERT_TRUE(start());
    log::Capture captured;
    EXPECT_NO_THROW(shell.send_window_event("widget", shell::FilesDropped{{"/unreadable.pdf"}}));
    EXPECT_TRUE(captured.contains("widget window event failed: the file could not be read")) << captured.text();
    shell.send_window_event("widget", shell::FilesDropped{{"/a.pdf"}});
    EXPECT_EQ(dropped, (std::vector<std::string>{"/a.pdf"}));
}

}  // namespace
}  // namespace quorvel::testing
