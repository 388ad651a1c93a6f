// Start-up of the subsystems that live beside the widget: the log file, the browser bridge and its events, the
// native-messaging host, the dictation devices and the templates.
#include <sys/stat.h>

#include <fstream>

#include "agent_fixture.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/login/login.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/devices.hpp"
#include "app/wiring/seams.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "bridge/native_host.hpp"
#include "core/modes/template_cache.hpp"
#include "devices/scripted_hid.hpp"
#include "devices/session.hpp"
#include "support/eventually.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using wiring::StepRecord;

const StepRecord* find_step(const std::vector<StepRecord>& records, std::string_view name) {
    for (const auto& record : records)
        if (record.name == name) return &record;
    return nullptr;
}

StepRecord::Outcome outcome(const std::vector<StepRecord>& records, std::string_view name) {
    const auto* found = find_step(records, name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->outcome : StepRecord::Outcome::skipped;
}

// A signed-in configuration whose server refuses every connection, as offline.
void write_offline_session(const fs::path& home, std::string_view account = "") {
    fs::create_directories(home / ".config/QuorvelAgent");
    std::ofstream(home / ".config/QuorvelAgent/config.json")
        << R"({"transcriber": "quorvel", "apiToken": "t0k3n-for-tests", "apiBaseUrl": "http://127.0.0.1:9",
              "apiUrl": "http://127.0.0.1:9/transcribe", "account": ")"
        << account << R"("})";
}

mode_t permissions(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST_F(AgentTest, RunsTheLogBridgeHostTemplateAndWakeSteps) {
    fs::create_directories(home.path() / ".config/chromium");
    auto records = start();
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(find_step(assembled, "log file plug-in")->outcome, StepRecord::Outcome::ran);
    for (auto name : {"panic hook", "start line", "browser bridge", "native-messaging host and login item", "templates",
                      "sleep watcher"})
        EXPECT_EQ(outcome(*records, name), StepRecord::Outcome::ran) << name;

    // The log goes to the file from the assembly on.
    auto log = files::read(*diagnostics::log_path());
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("[quorvel_agent::diagnostics][INFO] start: Quorvel Agent "), std::string::npos) << *log;
    EXPECT_NE(log->find("native-messaging host and login item ran: the location is settled"), std::string::npos);
    // The entries for the browsers and the session are written on a task of their own.
    auto logged = [](std::string_view line) {
        return eventually(
            [line] { return files::read(*diagnostics::log_path()).value_or("").find(line) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[quorvel_agent::autostart][INFO] autostart enabled"));

    auto bridge_file = *web_bridge::server::bridge_path();
    EXPECT_EQ(permissions(bridge_file), 0600);
    auto written = web_bridge::server::load_bridge(bridge_file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->port, app.state<wiring::Browser>().bridge->port());

    // The host program is looked for beside the running program: this test, in a build that made the host too.
    auto manifest = web_bridge::native_host::manifest_path(home.path() / ".config/chromium");
    auto host = web_bridge::native_host::host_binary(fs::read_symlink("/proc/self/exe"));
    if (host && fs::exists(*host))
        EXPECT_TRUE(eventually([&] { return fs::exists(manifest); }));
    else
        EXPECT_TRUE(logged("extension link not registered: "));
    EXPECT_FALSE(fs::exists(home.path() / ".config/google-chrome"));
}

TEST_F(AgentTest, GoesOnWithoutTheBridgeWhenItsFileCannotBeWritten) {
    // A folder where the bridge file should be: the file cannot be written, so no browser can find the agent.
    fs::create_directories(*web_bridge::server::bridge_path() / "taken");
    log::Capture captured;
    auto records = start();
    ASSERT_TRUE(records) << records.error();
    EXPECT_TRUE(captured.contains("web bridge not started: "));
    auto handle = app.state<wiring::Browser>().current.get();
    EXPECT_FALSE(handle && handle->connected());
    EXPECT_EQ(records->back().name, "sign-in");
    EXPECT_EQ(last_view()["phase"], "idle");
}

// What each hook of the browser events received, from the bridge's reader thread.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> seen;

    void add(std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
        arrived.notify_all();
    }
    std::vector<std::string> await(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
        return seen;
    }
};

TEST_F(AgentTest, RoutesGuideEventsToTheGuideAndEveryOtherToTheExams) {
    Received received;
    auto& hooks = app.state<wiring::Browser>().hooks;
    hooks.guide_finished = [&](App&, const json::Json& mapping) { received.add("guide " + mapping.dump()); };
    hooks.screen = [&](App&, const web_bridge::ScreenInfo& screen) { received.add("screen " + screen.screen_key); };
    hooks.exam_changed = [&](App&, const json::Json& message) { received.add("exam " + message.dump()); };
    ASSERT_TRUE(start());
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path());
    ASSERT_TRUE(browser);

    const std::vector<std::pair<json::Json, std::string>> cases{
        {{{"event", "guideFinished"}, {"mapping", {{"a", 1}}}}, R"(guide {"a":1})"},
        {{{"event", "pageChanged"}, {"origin", "https://dpi.example"}, {"screenKey", "k1"}, {"fieldCount", 3}},
         "screen k1"},
        {{{"event", "examChanged"}, {"examKey", "e"}}, R"(exam {"event":"examChanged","examKey":"e"})"},
        // A guide event that cannot be read goes to the exams like any other.
        {{{"event", "pageChanged"}, {"origin", "x"}}, R"(exam {"event":"pageChanged","origin":"x"})"},
        {{{"event", "guideFinished"}}, R"(exam {"event":"guideFinished"})"},
    };
    std::vector<std::string> expected;
    for (const auto& [message, routed] : cases) {
        browser->send(message);
        expected.push_back(routed);
    }
    EXPECT_EQ(received.await(cases.size()), expected);
}

TEST_F(AgentTest, DropsBrowserEventsWhoseFeatureIsMissingWithALogLine) {
    app.state<wiring::Browser>().hooks.screen = nullptr;  // A build without the EHR guide.
    ASSERT_TRUE(start());
    log::Capture captured;
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [](const json::Json&) {
        return std::optional<json::Json>(json::Json{{"url", "https://dpi.example"}});
    });
    ASSERT_TRUE(browser);
    browser->send({{"event", "pageChanged"},
                   {"origin", "https://dpi.example"},
                   {"screenKey", "secret-screen"},
                   {"fieldCount", 3}});
    // The reader thread handles the event before the reply that the browser sends after it.
    auto handle = app.state<wiring::Browser>().current.get();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->roundtrip({{"op", "pageUrl"}}, std::chrono::seconds(5)));
    EXPECT_TRUE(captured.contains("browser event pageChanged dropped: the EHR guide is not connected"));
    EXPECT_FALSE(captured.contains("secret-screen"));
}

// A whole agent in a home of its own, for the cases that need a fresh start each.
struct FreshAgent {
    explicit FreshAgent(const json::Json& welcome, hid::OpenBus open_bus) {
        if (!welcome.is_null()) modes::save_state("welcome", welcome);
        (void)wiring::assemble(app, {shell, &shortcuts, context});
        app.state<wiring::DictationDevices>().open_bus = std::move(open_bus);
    }
    ~FreshAgent() { wiring::stop(app); }

    TempFolder home;
    OwnHome own_home{home.path()};
    TestClock clock;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    App app{clock};
};

TEST(DictationDevices, StartOnlyOnceTheFirstRunSetupIsDone) {
    const std::vector<std::pair<json::Json, bool>> cases{
        {json::Json(), false}, {false, false}, {"true", false}, {1, false}, {true, true}};
    for (const auto& [welcome, started] : cases) {
        TestClock bus_clock;
        auto bus = std::make_shared<hid::ScriptedBus>(bus_clock);
        FreshAgent agent(welcome, [bus]() -> Result<std::shared_ptr<hid::Bus>, std::string> { return bus; });
        auto records = wiring::setup(agent.app);
        ASSERT_TRUE(records);
        EXPECT_EQ(outcome(*records, "dictation devices") == StepRecord::Outcome::ran, started) << welcome.dump();
        const auto& devices = agent.app.state<wiring::DictationDevices>();
        EXPECT_EQ(devices.speechmike.valid(), started) << welcome.dump();
        EXPECT_EQ(devices.foot.valid(), started) << welcome.dump();
        // Both threads look for their device on the bus they were given.
        if (started) {
            EXPECT_TRUE(bus->await_scans(2));
        }
        bus->shutdown();
    }
}

TEST(DictationDevices, ButtonsReachTheDictationThroughTheMainThreadAndTheLedFollows) {
    TestClock bus_clock;
    auto bus = std::make_shared<hid::ScriptedBus>(bus_clock);
    FreshAgent agent(true, [bus]() -> Result<std::shared_ptr<hid::Bus>, std::string> { return bus; });
    int toggles = 0;
    // As the dictation does: each toggle starts or ends the take, and the LED shows it.
    agent.app.state<wiring::Seams>().toggle = [&](App& app) {
        ++toggles;
        if (wiring::recording_now(app))
            widget::set_phase(app, widget::Idle{});
        else
            widget::set_phase(app, widget::Recording{app.clock().now()});
    };
    auto mic = bus->plug({0x0911, 3100, 0xFFA0, 1, "/dev/hidraw-mic"});
    ASSERT_TRUE(wiring::setup(agent.app));
    ASSERT_TRUE(mic->await_reads(1));

    struct Report {
        bool record;
        int toggles_after;  // Once the main thread ran what the device thread posted.
    };
    // A quick click latches the take; the next click ends it on its release.
    const std::vector<Report> script{{true, 1}, {false, 1}, {true, 1}, {false, 2}};
    int reads = 1;
    for (const auto& [record, toggles_after] : script) {
        mic->send({0x80, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(record ? 1 : 0), 0});
        // The device thread has posted before it reads again; the decision waits for the main thread.
        ASSERT_TRUE(mic->await_reads(++reads));
        agent.shell.run_posted();
        EXPECT_EQ(toggles, toggles_after);
    }
    // Any report brings the LED in step with the take that has just ended.
    mic->send({0x00});
    ASSERT_TRUE(mic->await_reads(++reads));
    auto writes = mic->writes();
    auto on = speechmike::session::led_report(true);
    auto off = speechmike::session::led_report(false);
    auto lit = std::find(writes.begin(), writes.end(), hid::Bytes(on.begin(), on.end()));
    ASSERT_NE(lit, writes.end());  // Lit while the take ran...
    EXPECT_NE(std::find(lit, writes.end(), hid::Bytes(off.begin(), off.end())), writes.end());  // ...then off.
    bus->shutdown();
}

TEST_F(AgentTest, ShowsTheCachedTemplatesAtOnceWhenTheServerCannotBeReached) {
    write_offline_session(home.path());
    TemplateList cached;
    cached.templates.push_back({.id = "t1", .name = "Compte rendu", .prompt = "p"});
    ASSERT_TRUE(TemplateCache::default_location()->save(cached));
    ASSERT_TRUE(start());
    auto shown = app.state<modes::Modes>().templates.get();
    ASSERT_EQ(shown.templates.size(), 1U);
    EXPECT_EQ(shown.templates.front().name, "Compte rendu");
}

// The server cannot be reached, so no new list comes: what stays on screen is what the sign-in kept.
TEST_F(AgentTest, ASignInOfAnotherDoctorDropsTheTemplatesOfTheOneBefore) {
    write_offline_session(home.path(), "dr.martin@quorvel.example");
    TemplateList cached;
    cached.templates.push_back({.id = "t1", .name = "Lettre du Dr Martin", .prompt = "p"});
    ASSERT_TRUE(TemplateCache::default_location()->save(cached));
    ASSERT_TRUE(start());
    auto shown = [&] { return app.state<modes::Modes>().templates.get().templates.size(); };
    auto in_template = [&] { return app.state<modes::Modes>().mode.get().is<AgentMode::Template>(); };
    ASSERT_EQ(shown(), 1U);
    ASSERT_TRUE(in_template());

    ASSERT_TRUE(login::finish(app, auth::Login{"jeton-martin", "Dr.Martin@quorvel.example"}));
    EXPECT_EQ(shown(), 1U);  // The same doctor again keeps the list while the new session's load runs.
    EXPECT_TRUE(in_template());

    ASSERT_TRUE(login::finish(app, auth::Login{"jeton-durand", "dr.durand@quorvel.example"}));
    EXPECT_EQ(shown(), 0U);
    EXPECT_FALSE(in_template());  // A take of the new doctor never goes with the old doctor's template.
    EXPECT_EQ(TemplateCache::default_location()->load(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::testing
