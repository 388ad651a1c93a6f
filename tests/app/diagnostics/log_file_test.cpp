/*
 * Checks the log file from outside: the tests log through the process-wide log functions, or make
 * a task or a forked child fail, and then read the file back as text. The fixture places the file
 * in a temporary home, can pad it to a chosen size first, and returns its whole content for
 * comparison. Tests that log directly first open the file and hold the result in a local. Log
 * settings outlive a single test, which is why some of them are set again here.
 */
#include "app/diagnostics/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "app/diagnostics/panic.hpp"
#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/task.hpp"

namespace quorvel::diagnostics {
namespace {

class LogFileTest : public ::testing::Test {
protected:
    // gtest builds a new fixture, and so a new TempHome, for each test.
    std::filesystem::path path() const { return home.logs() / "agent.log"; }
    std::string content() const { return files::read(path()).value_or("<missing>"); }
    // Opening the stream truncates the file, so fill(0) leaves an existing empty log. The
    // temporary stream closes at the end of its statement, so the bytes are written before the
    // test goes on. A failed ASSERT here leaves only this helper, not the calling test.
    void fill(std::size_t bytes) const {
        ASSERT_TRUE(files::make_folders(home.logs()));
        std::ofstream(path()) << std::string(bytes, 'x');
    }
    testing::TempHome home;
};

TEST_F(LogFileTest, LinesCarryUtcDateTimeTargetAndLevel) {
    auto file = plugin();
    ASSERT_TRUE(file);
    log::info("quorvel_agent::modes", "modèles : 2 chargé(s)");
    log::error("quorvel_agent::api", "panne");
    // Anchored at both ends: the two records must be the whole content, in order.
    regex::Regex line(
        R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quorvel_agent::modes\]\[INFO\] modèles : 2 chargé\(s\)\n)"
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quorvel_agent::api\]\[ERROR\] panne\n$)");
    EXPECT_TRUE(line.is_match(content()).value_or(false)) << content();
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    log::set_stderr(true);
}

TEST_F(LogFileTest, TheLibrariesOwnTargetsWriteOnlyWarningsAndErrors) {
    struct Case {
        log::Level level;
        std::string_view target;
        bool kept;
    };
    // The pairs pin where a prefix ends: "net::tls" counts as part of net but network_watch does
    // not, and qtile is not qt.
    for (auto [level, target, kept] : std::initializer_list<Case>{
             {log::Level::info, "qt.qpa.xcb", false},
             {log::Level::info, "qt.webenginecontext", false},
             {log::Level::info, "quorvel_agent::net", false},
             {log::Level::info, "curl", false},
             {log::Level::warn, "qt.qpa.xcb", true},
             {log::Level::error, "quorvel_agent::net::tls", true},
             {log::Level::info, "quorvel_agent::network_watch", true},
             {log::Level::info, "qtile", true},
             {log::Level::debug, "quorvel_agent::modes", false},
             {log::Level::info, "quorvel_agent::modes", true},
         })
        EXPECT_EQ(written(level, target), kept) << target;
}

TEST_F(LogFileTest, ALineThatWouldPassTheLimitStartsTheFileAfresh) {
    // Ten bytes short of 2,000,000, so a line of about 70 would bring the file to about 2,000,060.
    fill(1'999'990);
    auto file = LogFile::open(path());
    ASSERT_TRUE(file);
    log::info("quorvel_agent::test", "{}", std::string(20, 'y'));  // About 70 bytes with its prefix.
    auto after = content();
    EXPECT_LT(after.size(), 100u);
    EXPECT_TRUE(after.starts_with("[")) << after.substr(0, 40);
    EXPECT_FALSE(std::filesystem::exists(path().string() + ".1"));
}

TEST_F(LogFileTest, ARecordLargerThanTheLimitIsStillWrittenWhole) {
    fill(0);
    auto file = LogFile::open(path());
    ASSERT_TRUE(file);
    // No emptying could make room for this record. The size is strictly greater because the prefix
    // adds to the 3,000,000 bytes.
    log::info("quorvel_agent::test", "{}", std::string(3'000'000, 'z'));
    EXPECT_GT(content().size(), 3'000'000u);
}

TEST_F(LogFileTest, AFailingTaskLeavesAPanicLineAndTheAgentGoesOn) {
    auto file = LogFile::open(path());
    ASSERT_TRUE(file);
    auto task = spawn("failing", [](std::stop_token) -> int { throw std::runtime_error("plus de disque"); });
    EXPECT_FALSE(task.wait());
    log::info("quorvel_agent::test", "toujours là");
    auto text = content();
    EXPECT_NE(text.find("[ERROR] panic: task failing failed: plus de disque\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toujours là"), std::string::npos);
}

using PanicDeathTest = LogFileTest;

// The death statements run in a child process; the parent then reads the line the child left in the file.
TEST_F(PanicDeathTest, AFatalErrorLeavesAPanicLineToo) {
    struct Case {
        const char* name;
        void (*fail)();
        std::string_view line;
    };
    // An exception that leaves a std::thread's function calls std::terminate, so join() never
    // returns in the first case.
    const Case cases[] = {
        {"uncaught exception", [] { std::thread([] { throw std::logic_error("état impossible"); }).join(); },
         "[quorvel_agent::diagnostics][ERROR] panic: terminate called after throwing"},
        {"invalid memory access", [] { ::raise(SIGSEGV); },
         "[quorvel_agent::diagnostics][ERROR] panic: the agent stopped on SIGSEGV"},
    };
    // Forked without a new start, so that the child writes into this test's own folder.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    for (const auto& c : cases) {
        // Both cases write to one path; a panic line left by the first would break the one-line
        // check of the second.
        fill(0);
        // The pattern is matched against the child's stderr, so the child must log there as well
        // as into the file.
        EXPECT_DEATH(
            {
                // The child is a copy of this program, where an agent started by an earlier test sent the log
                // into its file alone.
                log::set_stderr(true);
                auto file = LogFile::open(path());
                install_panic_hook(path());
                c.fail();
            },
            "panic: ")
            << c.name;
        auto text = content();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.name << ": " << text;
        // Searches again from just after the first match. With no match at all, npos + 1 wraps to
        // 0 and this passes, but the check above has then already failed.
        EXPECT_EQ(text.find("panic: ", text.find("panic: ") + 1), std::string::npos) << c.name << ": one line";
    }
}

}  // namespace
}  // namespace quorvel::diagnostics
