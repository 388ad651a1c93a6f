#pragma once
// Whole agents, one run after the other, in one home folder where the doctor is signed in to the stand-in
// server: a run can end as quitting ends it and the next one start on what the first left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/mappings/exchange.hpp"
#include "app/mappings/guide.hpp"
#include "app/modes/saved_state.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/startup.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "bridge/bridge_file.hpp"
#include "core/ehr/mapping_cache.hpp"
#include "standins/server/functions/mapping_functions.hpp"
#include "standins/server/server.hpp"
#include "support/eventually.hpp"
#include "support/scripted_browser.hpp"
#include "support/signed_in.hpp"
#include "support/time_passes.hpp"

namespace quorvel::testing {

// One run of the agent, from its setup to its end.
struct AgentRun {
    explicit AgentRun(std::shared_ptr<FakeDesktop> desktop) : desktop(std::move(desktop)) {
        started = clock.now();
        auto ran = wiring::setup(app);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error());
        shell.run_posted();
        // The bridge writes its file from its own thread: until then the file may still be the last run's.
        if (const auto& bridge = app.state<wiring::Browser>().bridge) {
            EXPECT_TRUE(bridge->await_file());
        }
    }
    ~AgentRun() {
        // Tasks sleep on the test clock ("Inséré" waits 2.5 s): time moves on until all have ended.
        run_while_time_passes(clock, [&] {
            flow::stop_all(app);
            wiring::stop(app);
        });
    }

    std::shared_ptr<FakeDesktop> desktop;
    TestClock clock;
    TimePoint started;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    App app{clock};
    std::vector<wiring::StepRecord> assembled =
        wiring::assemble(app, {shell, &shortcuts, context, flow::Platform{.desktop = desktop, .live_takes = false}});
};

class MappingsTest : public ::testing::Test {
protected:
    MappingsTest() {
        sign_in();
        modes::save_state("welcome", true);
    }

    void start() { run.emplace(desktop); }
    void restart() {
        run.reset();
        start();
    }
    App& app() { return run->app; }
    ehr_guide::Guide& guide() { return app().state<ehr_guide::Guide>(); }

    // The configuration of a doctor signed in to the stand-in, for `account` when given.
    void sign_in(std::optional<std::string> account = std::nullopt) {
        auto extra = account ? json::Json{{"account", *account}} : json::Json::object();
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server, extra));
    }
    void remove_session() { std::filesystem::remove(*paths::data_folder() / "config.json"); }
    // The book's part of a sign-out, called as the agent's sign-out calls it: once the session left config.json.
    void sign_out_of_the_book() {
        auto before = AgentConfig::load();
        remove_session();
        ehr_guide::sign_out(app(), before);
    }

    std::filesystem::path cache_dir(std::optional<std::string> account = std::nullopt) {
        return *ehr_guide::account_folder(ehr_guide::account_key(server.base(), account));
    }
    std::vector<ehr_mapping::EhrMapping> cached(std::optional<std::string> account = std::nullopt) {
        return ehr_mapping::MappingCache::load(cache_dir(account));
    }
    std::vector<ehr_mapping::EhrMapping> book() {
        return guide().book.with([](const ehr_guide::Book& book) { return book.mappings; });
    }

    // How many captured lines hold `text`.
    std::size_t count(std::string_view text) const {
        std::size_t found = 0;
        for (const auto& line : captured.lines()) found += line.message.find(text) != std::string::npos;
        return found;
    }
    // Waits until the list requests made so far were answered and merged (or refused).
    bool lists_merged(std::size_t lists) {
        return eventually([&] { return count("mapping(s) connu(s)") + count("liste du compte non lue") >= lists; });
    }

    TempFolder home;
    OwnHome own_home{home.path()};
    log::Capture captured;
    standin::Server server;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::optional<AgentRun> run;
};

// A mapping as the guide's "guideFinished" sends it, with keys that only the extension knows.
inline ehr_mapping::EhrMapping finished_mapping(std::string screen_key, std::string origin = "https://dpi.example") {
    auto bytes = json::Json{{"origin", origin},
                            {"screenKey", screen_key},
                            {"name", "DPI Exemple"},
                            {"startedAt", "2026-12-28T08:00:00Z"},
                            {"extensionVersion", "3.2.1"},
                            {"targets", json::Json::array({{{"key", "history"},
                                                            {"purpose", "Antécédents"},
                                                            {"kind", "text"},
                                                            {"active", true},
                                                            {"field", {{"kind", "textarea"}, {"id", "f1"}}}}})}};
    return *ehr_mapping::read_mapping(bytes);
}

}  // namespace quorvel::testing
