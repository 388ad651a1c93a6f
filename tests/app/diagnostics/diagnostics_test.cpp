/*
 * Checks the diagnostics a doctor can copy for support: an environment line, the ends of two logs
 * with their secrets masked, and the notice that tells whether the copy worked. The tests of the
 * text write a configuration and logs into a temporary home and read back what is made of them.
 * The copy tests add an app, a widget and a clock moved by hand. The notice is taken away by a
 * thread that sleeps on that clock, so a test waits until it sleeps before moving the time or
 * stopping it.
 */
#include "app/diagnostics/diagnostics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/temp_home.hpp"
#include "app/widget/widget.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "build_settings.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/eventually.hpp"

namespace quorvel::diagnostics {
namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    // Writes the whole configuration anew, so no key of an earlier case is left over.
    void configure(const json::Json& config) const {
        ASSERT_TRUE(files::write_atomic(home.data() / "config.json", json::dump(config)));
    }
    void write_log(std::string_view name, std::string_view content) const {
        // An ofstream creates the file but not its folder. The temporary stream closes at the end
        // of its statement, so the content is written out before the test reads it.
        ASSERT_TRUE(files::make_folders(home.logs()));
        std::ofstream(home.logs() / name, std::ios::binary) << content;
    }
    testing::TempHome home;
};

TEST_F(DiagnosticsTest, EnvironmentLineSaysWhatTheAgentRunsUnder) {
    struct Case {
        json::Json config;
        std::string_view expected;
    };
    // An empty object shows the defaults. An environment that is present but empty stays empty and
    // does not fall back to prod, and an empty token counts as signed out.
    const std::vector<Case> cases = {
        {json::Json::object(), "environment prod · signed in: false · transcriber: mock · keepAudio: true"},
        {{{"environment", ""}}, "environment  · signed in: false"},
        {{{"transcriber", "quorvel"}, {"apiToken", ""}}, "signed in: false · transcriber: quorvel"},
        {{{"transcriber", "quorvel"}, {"apiToken", "t"}, {"keepAudio", false}, {"environment", "staging"}},
         "environment staging · signed in: true · transcriber: quorvel · keepAudio: false"},
    };
    for (const auto& c : cases) {
        configure(c.config);
        auto line = environment_line(true);
        EXPECT_TRUE(line.starts_with(fmt::format("Quorvel Agent {} · linux x86_64 · ", build::version))) << line;
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" · accessibility: true")) << line;
    }
}

TEST_F(DiagnosticsTest, TailKeepsTheLastLinesWithoutCarriageReturns) {
    write_log("two.log", "premier\r\nsecond\n");
    EXPECT_EQ(tail(home.logs() / "two.log", 300), "premier\nsecond");
    // The newline at the end of the file does not open another line: the last line is "second",
    // not an empty one.
    EXPECT_EQ(tail(home.logs() / "two.log", 1), "second");
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += fmt::format("ligne {}\n", i);
    write_log("ten.log", ten);
    // Asking for more lines than there are gives the whole file without its final newline.
    EXPECT_EQ(tail(home.logs() / "ten.log", 300), ten.substr(0, ten.size() - 1));
    EXPECT_EQ(tail(home.logs() / "ten.log", 2), "ligne 8\nligne 9");
    write_log("empty.log", "");
    EXPECT_EQ(tail(home.logs() / "empty.log", 5), "");
    // A missing log reads like an empty one, with no error.
    EXPECT_EQ(tail(home.logs() / "missing.log", 5), "");
}

// The file is 8 GB long but holds almost nothing: read whole it could not fit in memory; read from its end, only
// the last lines are touched.
TEST_F(DiagnosticsTest, TailReadsAHugeLogFromItsEnd) {
    write_log("huge.log", "");
    auto path = home.logs() / "huge.log";
    ASSERT_EQ(::truncate(path.c_str(), 8'000'000'000), 0);
    std::string end;
    for (int i = 0; i < 400; ++i) end += fmt::format("\n[INFO] ligne {}", i);
    std::ofstream(path, std::ios::app) << end << '\n';
    auto last = tail(path, 300);
    EXPECT_TRUE(last.starts_with("[INFO] ligne 100\n")) << last.substr(0, 40);
    EXPECT_TRUE(last.ends_with("[INFO] ligne 399"));
}

TEST_F(DiagnosticsTest, TextHoldsBothTailsAndNoSecret) {
    configure({{"transcriber", "quorvel"}, {"apiToken", "jeton-de-session-123456"}, {"apiUrl", "http://x/t"}});
    // The secrets stand in JSON fields, in an address's query and in a header; the last is the
    // configured token in the middle of a sentence, with no field name beside it.
    write_log("agent.log",
              "[INFO] start: ok\n"
              "[WARN] reply {\"access_token\":\"at-987\",\"refresh_token\":\"rt-654\"}\n"
              "[WARN] callback http://127.0.0.1:4000/cb?code=code-321&state=s\n"
              "[WARN] body {\"email\":\"a@b.c\",\"password\":\"hunter2\",\"code_verifier\":\"ver-111\"}\n"
              "[WARN] header Authorization: Bearer bear-222\n"
              "[WARN] leaked jeton-de-session-123456 by mistake\n");
    write_log("insertions.jsonl", "{\"route\":\"paste\"}\n");
    auto diagnostics = text({.accessibility = false, .microphone = std::nullopt});
    for (std::string_view secret :
         {"at-987", "rt-654", "code-321", "hunter2", "ver-111", "bear-222", "jeton-de-session-123456"})
        EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
    EXPECT_NE(diagnostics.find(" · accessibility: false · SpeechMike: none\n\n== agent.log (last 300 lines) ==\n"
                               "[INFO] start: ok\n"),
              std::string::npos)
        << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with("\n\n== insertions.jsonl (last 30) ==\n{\"route\":\"paste\"}\n"));
    // The masking takes secrets only: the e-mail address beside the password stays readable.
    EXPECT_NE(diagnostics.find("a@b.c"), std::string::npos);
}

// A quoted secret goes whole, whatever it holds: a password is a phrase as often as a word, and its commas,
// blanks, braces and escaped quotes are still the password. A line cut before the closing quote keeps the next.
TEST_F(DiagnosticsTest, AQuotedSecretIsMaskedToItsClosingQuote) {
    struct Case {
        // secret_part comes from the later part of the secret, so a mask that stopped at the first
        // blank, comma or brace would leave it in view.
        std::string_view line, secret_part, kept;
    };
    const std::vector<Case> cases = {
        {R"({"password":"correct horse battery","email":"a@b.c"})", "horse battery", R"("email":"a@b.c")"},
        {R"({"password": "abc,def;ghi&jkl"})", "def", R"(})"},
        {R"({"access_token":"a}b c"})", "b c", R"("access_token":")"},
        {R"({"secret":"un \"mot\" caché","next":1})", "caché", R"("next":1)"},
        {R"(code = "12 34")", "34", "code = "},
        {"[WARN] cut {\"password\":\"abc def\n[INFO] suivante \"ok\"", "def", "\n[INFO] suivante \"ok\""},
    };
    for (const auto& c : cases) {
        auto masked_line = without_secrets(std::string(c.line));
        EXPECT_EQ(masked_line.find(c.secret_part), std::string::npos) << masked_line;
        // The mark must be there as well, so dropping the text without a trace would not pass.
        EXPECT_NE(masked_line.find("[masqué]"), std::string::npos) << masked_line;
        EXPECT_NE(masked_line.find(c.kept), std::string::npos) << masked_line;
    }
}

class CopyTest : public DiagnosticsTest {
protected:
    // This body runs once all the members below are built, so the agent's state and the widget are
    // already managed by the app when install is called.
    CopyTest() { install(app); }
    // Ends a notice's thread before the widget, the app and the clock it uses are destroyed.
    ~CopyTest() override { stop(app); }

    widget::Phase phase() { return agent.phase.get().phase; }
    void copy_now() {
        // The function stands for the clipboard: it notes the text and answers whether it was
        // taken. The flag is read at each call, so a test sets it just before copying.
        copy(app, {}, [this](const std::string& text) {
            copied.push_back(text);
            return clipboard_takes;
        });
    }

    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    // Both references point into the app, which must therefore be declared before them, as must
    // the shell handed to the widget.
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    std::vector<std::string> copied;
    bool clipboard_takes = true;
};

TEST_F(CopyTest, TheNoticeShowsForAMomentOnAFreeWidgetOnly) {
    // The clock moves only by hand, so the notice is due at exactly this instant plus notice_time.
    auto copied_at = clock.now();
    copy_now();
    ASSERT_EQ(copied.size(), 1U);
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Diagnostics copiés"}));
    ASSERT_TRUE(clock.await_wake_at(copied_at + notice_time));
    clock.advance(notice_time);
    // The thread changes the phase in its own time after the clock moves, so the test polls for
    // it.
    EXPECT_TRUE(testing::eventually([&] { return std::holds_alternative<widget::Idle>(phase()); }));

    widget::set_phase(app, widget::Recording{clock.now()});
    copy_now();
    EXPECT_EQ(copied.size(), 2U) << "the text is copied even while the doctor dictates";
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_EQ(clock.waiters(), 0) << "and no thread waits to take a notice away";
}

// The notice takes only itself away: a failure, a sign-in, or a notice or a confirmation of another feature shown
// in its place stays.
TEST_F(CopyTest, TheNoticeLeavesACardShownInItsPlace) {
    // The last card is a Done like the notice itself, with another text: comparing the kind of
    // card alone would take it away.
    for (const widget::Phase& meanwhile :
         {widget::Phase(widget::Failed{"Micro introuvable", std::nullopt}), widget::Phase(widget::SigningIn{}),
          widget::Phase(widget::Notice{"Mise à jour installée"}), widget::Phase(widget::Done{"Inséré · Mousepad"})}) {
        auto copied_at = clock.now();
        copy_now();
        ASSERT_TRUE(clock.await_wake_at(copied_at + notice_time));
        widget::set_phase(app, meanwhile);
        clock.advance(notice_time);
        // No waiter left means only that the thread has woken, not that it has finished.
        ASSERT_TRUE(testing::eventually([&] { return clock.waiters() == 0; }));
        // stop runs once for each card and again in the destructor, and the next round copies
        // after it without a new install, so it must bear being repeated.
        stop(app);  // The notice's thread has ended: what it did is done.
        EXPECT_EQ(phase(), meanwhile);
        // The notice shows on a free widget only, so the next round needs it idle again.
        widget::set_phase(app, widget::Idle{});
    }
}

// A clipboard that did not take the text is said so, and stays said: the doctor would otherwise send support
// whatever the clipboard still held.
TEST_F(CopyTest, ACopyTheClipboardRefusedIsToldAsNotCopied) {
    clipboard_takes = false;
    copy_now();
    ASSERT_EQ(copied.size(), 1U);
    EXPECT_EQ(phase(), widget::Phase(widget::Failed{"Diagnostics non copiés", std::nullopt}));
    EXPECT_EQ(clock.waiters(), 0);
}

// The thread that takes the notice away reads the widget: the agent that quits meanwhile ends it first.
TEST_F(CopyTest, QuittingDuringTheNoticeEndsItsThread) {
    copy_now();
    // Makes sure the thread is asleep, so that stop has to cut a wait short.
    ASSERT_TRUE(clock.await_waiters(1));
    stop(app);
    EXPECT_EQ(clock.waiters(), 0);
    // The time has not passed, so the notice is still there: stopping ends the wait without doing
    // what would have followed it.
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Diagnostics copiés"}));
}

}  // namespace
}  // namespace quorvel::diagnostics
