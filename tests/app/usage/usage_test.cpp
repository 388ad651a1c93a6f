#include "app/usage/usage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/eventually.hpp"
#include "support/local_zone.hpp"
#include "support/signed_in.hpp"

namespace quorvel::usage {
namespace {

TEST(UsageName, NamesThePageByItsBareHost) {
    struct Case {
        std::string origin;
        bool blocks;
        std::optional<std::string> software;
    } cases[] = {
        {"https://DPI.Example:8443/patients/12", false, "web:dpi.example"},
        {"https://dpi.example", true, "axenita:dpi.example"},
        {"  dpi.example/x ", false, "web:dpi.example"},
        {"file:///home/d/page.html", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& test : cases) {
        int asked = 0;
        auto blocks = [&] { return ++asked, test.blocks; };
        EXPECT_EQ(page_software(test.origin, blocks), test.software) << test.origin;
        EXPECT_EQ(asked, test.software ? 1 : 0) << test.origin;
    }
}

TEST(UsageName, IgnoresBrowsersOfficeProgramsMessengersAndTheAgent) {
    struct Case {
        std::optional<std::string> name, software;
    } cases[] = {
        {"Mediway", "app:Mediway"},
        {" /opt/dpi/Hellodoc ", "app:Hellodoc"},
        {"C:\\Progs\\Weda", "app:Weda"},
        {"Arc", std::nullopt},
        {"ARC", std::nullopt},
        {"Arcadia Santé", "app:Arcadia Santé"},
        {"Chromium", std::nullopt},
        {"Microsoft Word", std::nullopt},
        {"Passwordkeeper", std::nullopt},  // "word" inside a longer word.
        {"Quorvel Agent", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(app_software(test.name), test.software) << test.name.value_or("none");
}

class UsageTest : public ::testing::Test {
protected:
    UsageTest() {
        standin::install_account_functions(server);
        // With no page origin the name comes from the front application, so each note here reports
        // "app:Mediway".
        install(app, Sources{.page_origin = [] { return std::optional<std::string>(); },
                             .page_has_blocks = {},
                             .front_app_name = [] { return std::optional<std::string>("Mediway"); }});
    }
    ~UsageTest() override { stop(app); }

    void sign_in() { ASSERT_TRUE(testing::write_signed_in_config(home.data() / "config.json", server)); }
    // The stop waits for the note's task, so the counts and the log are settled on return. The app
    // still takes further notes afterwards.
    void note_and_wait() {
        note(app);
        stop(app);
    }

    testing::TempHome home;
    standin::Server server;
    TestClock clock;
    App app{clock};
    log::Capture log;
};

TEST_F(UsageTest, OneNoteADayForEachProgram) {
    sign_in();
    note_and_wait();
    note_and_wait();
    ASSERT_EQ(server.count("ehrMappings/usage"), 1u);
    EXPECT_EQ(server.last("ehrMappings/usage")->json(), (json::Json{{"software", "app:Mediway"}}));
    clock.advance(std::chrono::hours(24));
    note_and_wait();
    EXPECT_EQ(server.count("ehrMappings/usage"), 2u);
}

TEST_F(UsageTest, SignedOutTheDaysNoteIsSpentWithoutAWord) {
    note_and_wait();
    // The clock has not moved: signing in later the same day must not bring the spent note back.
    sign_in();
    note_and_wait();
    EXPECT_EQ(server.count("ehrMappings/usage"), 0u);
    EXPECT_FALSE(log.contains("DPI utilisé non transmis"));
}

TEST_F(UsageTest, AFailedNoteIsLoggedAndNotSentAgainThatDay) {
    sign_in();
    // Only the next request is scripted to fail, so a second attempt would show as a count of 2.
    server.script_next("ehrMappings/usage", standin::Reply::error(500, "panne"));
    note_and_wait();
    note_and_wait();
    EXPECT_EQ(server.count("ehrMappings/usage"), 1u);
    EXPECT_TRUE(log.contains("DPI utilisé non transmis ("));
}

TEST_F(UsageTest, ANewDayBeginsAtTheDoctorsOwnMidnight) {
    // POSIX zone names count westward, hence the minus sign for a zone east of UTC. All three
    // instants fall on 29 December in UTC, so a day taken from UTC would leave the count at 1.
    testing::LocalZone zone("UTC-2");  // The doctor's day, two hours east of UTC.
    sign_in();
    for (std::string_view utc : {"2026-12-29T21:30:00Z", "2026-12-29T21:59:00Z"}) {  // 23:30 and 23:59 there.
        clock.set_wall(*parse_rfc3339(utc));
        note_and_wait();
    }
    EXPECT_EQ(server.count("ehrMappings/usage"), 1u);
    clock.set_wall(*parse_rfc3339("2026-12-29T22:01:00Z"));  // One minute past midnight there.
    note_and_wait();
    EXPECT_EQ(server.count("ehrMappings/usage"), 2u);
}

// A note that an insertion ending as the agent quits starts while the quit waits for another, held on the browser
// link, is waited for too: the stop never returns while a note still reads the App.
TEST_F(UsageTest, ANoteStartedWhileTheStopWaitsIsWaitedForToo) {
    sign_in();
    std::promise<void> release;
    std::atomic<int> asked = 0;
    app.state<State>().sources.front_app_name = [&asked, released = release.get_future().share()] {
        if (++asked > 1) return std::optional<std::string>("Mediway");
        released.wait();  // The first note names no program, late.
        return std::optional<std::string>();
    };
    auto slow = standin::Reply::error(500, "panne");
    // The delay keeps the late note in flight after the first is released, so a stop that waited
    // for the first alone would return before the failure is logged.
    slow.delay = std::chrono::milliseconds(300);
    server.script_every("ehrMappings/usage", slow);
    note(app);
    // The first note must be inside the source before the second starts, since the call order
    // decides which one gets a program name.
    ASSERT_TRUE(testing::eventually([&] { return asked == 1; }));
    std::thread stopping([this] { stop(app); });
    // Lets the stop reach its wait: a stop slower than this would hide a fault here, never make a sound stop fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    note(app);
    release.set_value();
    stopping.join();
    // The single request is the late note's: the first had no program to report.
    EXPECT_EQ(server.count("ehrMappings/usage"), 1u);
    EXPECT_TRUE(log.contains("DPI utilisé non transmis ("));  // The late note had ended.
}

}  // namespace
}  // namespace quorvel::usage
