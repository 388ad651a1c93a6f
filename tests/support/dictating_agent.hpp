#pragma once
// A whole agent that dictates: the fake shell and shortcuts, a test clock, a fake microphone and the stand-in
// server on loopback with its report functions, in a home folder of its own. A fixture adds what the agent pastes
// into or takes with and assembles the agent with it, as its last member.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/flow/flow.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/startup.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "core/config/config_file.hpp"
#include "core/insertion_log/insertion_log.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/eventually.hpp"
#include "support/fake_microphone.hpp"
#include "support/signed_in.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {

class DictatingAgentTest : public ::testing::Test {
protected:
    DictatingAgentTest() { standin::install_report_functions(server, {&clock}); }

    // The agent wired to this fixture's shell, shortcuts, microphone and clock, and to the rest of `platform`.
    std::vector<wiring::StepRecord> assemble(flow::Platform platform) {
        platform.sources = {.microphone = microphone, .clock = &clock};
        return wiring::assemble(app, {shell, &shortcuts, context, std::move(platform)});
    }

    // Start-up as the event loop's first job runs it, then what it queued. The bridge writes its file on its own
    // thread; a test's browser reads it, so this returns once it is written.
    Result<std::vector<wiring::StepRecord>, std::string> start_agent() {
        auto records = wiring::setup(app);
        shell.run_posted();
        if (const auto& bridge = app.state<wiring::Browser>().bridge) (void)bridge->await_file();
        return records;
    }

    // The key press as the shortcut service delivers it, then the main thread's queue.
    void press(wiring::GlobalShortcut shortcut) {
        shortcuts.press(wiring::keys_of(shortcut));
        shell.run_posted();
    }
    void press_key() { press(wiring::GlobalShortcut::toggle); }

    widget::Phase phase() { return flow::phase(app); }

    // The server serves `account` to the session signed in, as a template list names it. The first time after a
    // sign-in the agent realigns on it; later, as when an assistant changes doctors in the web application, the
    // doctor works on another account from then on.
    void work_for(std::string_view account) {
        auto token = AgentConfig::load().api_token;
        ASSERT_TRUE(token);
        account::on_viewer(app, std::string(account), *token);
        ASSERT_EQ(AgentConfig::load().account, std::string(account));
    }
    // The doctor signed in again in the same session, typing `email`, which the server has not named yet.
    void signed_in_typing(std::string_view email) {
        ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [&](json::Json& settings) {
                        settings["account"] = std::string(email);
                        settings.erase("namedAccount");
                    }).has_value());
    }
    // Someone signs in on this computer as `account`, which the server has not named yet.
    void sign_in_as(std::string_view account) {
        ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [&](json::Json& settings) {
                        settings["apiToken"] = "jeton-de-" + std::string(account);
                    }).has_value());
        signed_in_typing(account);
        account::load(app);
    }

    // The insertion log's lines.
    std::vector<json::Json> log_lines() const {
        std::vector<json::Json> lines;
        auto place = InsertionLog::default_location();
        auto text = files::read(place->path);
        if (!text) return lines;
        std::size_t start = 0;
        for (auto end = text->find('\n'); end != std::string::npos; start = end + 1, end = text->find('\n', start))
            if (auto line = json::parse(text->substr(start, end - start))) lines.push_back(*line);
        return lines;
    }

    // Waits, in real time and boundedly, for what a background task makes true.
    static bool eventually(const std::function<bool()>& done) { return testing::eventually(done); }

    TempFolder home;
    OwnHome own_home{home.path()};
    // Declared before the server, so that it outlives the handlers that wait at it.
    Valve valve;
    standin::Server server;
    TestClock clock;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>(48000, 1);
    App app{clock};
};

}  // namespace quorvel::testing
