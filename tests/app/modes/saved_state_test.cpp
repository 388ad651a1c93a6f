#include "app/modes/saved_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/temp_home.hpp"
#include "app/widget/widget.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quorvel::modes {
namespace {

class SavedStateTest : public ::testing::Test {
protected:
    std::string file() const { return files::read(home.data() / "state.json").value_or("<missing>"); }
    testing::TempHome home;
};

TEST_F(SavedStateTest, FirstWriteCreatesTheFolderAndOneCompactSortedObject) {
    EXPECT_TRUE(saved_state("mode").is_null());
    save_state("welcome", true);
    save_state("mode", "dictation");
    save_state("updatedFrom", nullptr);
    EXPECT_EQ(file(), R"({"mode":"dictation","updatedFrom":null,"welcome":true})");
    EXPECT_EQ(saved_state("mode"), "dictation");
    EXPECT_TRUE(saved_state("updatedFrom").is_null());
    EXPECT_TRUE(saved_state("tour").is_null());
}

TEST_F(SavedStateTest, ContentThatIsNoObjectReadsEmptyAndIsReplaced) {
    for (std::string_view content : {"[1,2]", "", "{\"mode\":", "\"text\""}) {
        ASSERT_TRUE(files::write_atomic(home.data() / "state.json", content));
        EXPECT_TRUE(saved_state("mode").is_null()) << content;
        save_state("tour", true);
        EXPECT_EQ(file(), R"({"tour":true})") << content;
    }
    // A file that cannot even be opened is no state either, and is replaced as well: otherwise no choice of the
    // doctor would ever be remembered again.
    auto path = home.data() / "state.json";
    std::filesystem::remove(path);
    std::filesystem::create_symlink("state.json", path);  // Opening it loops.
    EXPECT_TRUE(saved_state("tour").is_null());
    save_state("welcome", true);
    EXPECT_EQ(file(), R"({"welcome":true})");
}

// Each writer reads the file, sets its key and writes the whole back: without one lock around that, writers that
// overlap lose each other's keys, and a reader may find the file half written.
TEST_F(SavedStateTest, RacingWritersKeepEveryKeyAndReadersNeverSeeHalfAFile) {
    constexpr int writers = 8, keys_each = 20;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    save_state("start", true);
    std::thread reader([&] {
        while (writing)
            if (auto content = files::read(home.data() / "state.json"); !content || !json::parse(*content)) ++torn;
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w] {
            for (int k = 0; k < keys_each; ++k) save_state(fmt::format("w{}k{}", w, k), k);
        });
    for (auto& thread : threads) thread.join();
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    auto state = json::parse(file());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), std::size_t{writers * keys_each + 1});
    for (int w = 0; w < writers; ++w)
        for (int k = 0; k < keys_each; ++k) EXPECT_EQ(saved_state(fmt::format("w{}k{}", w, k)), k);
}

TEST_F(SavedStateTest, SavedModeCountsOnlyWhileTheWebDefaultIsUnchanged) {
    struct Case {
        const char* name;
        json::Json web_default;
        std::optional<std::string> list_default;
        std::optional<std::string> specialty;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"same web default", "A", "A", std::nullopt, "tmpl"},
        {"web default changed", "A", "B", std::nullopt, std::nullopt},
        {"web default now gone", "A", std::nullopt, std::nullopt, std::nullopt},
        {"none then, none now", nullptr, std::nullopt, std::nullopt, "tmpl"},
        {"none then, one now", nullptr, "B", std::nullopt, std::nullopt},
        {"not a string", 3, std::nullopt, std::nullopt, "tmpl"},
        {"radiologist keeps it", "A", "B", "radiology", "tmpl"},
    };
    save_state("mode", "tmpl");
    for (const auto& c : cases) {
        save_state("modeWebDefault", c.web_default);
        TemplateList list{.default_id = c.list_default, .specialty = c.specialty};
        EXPECT_EQ(saved_mode_for(list), c.expected) << c.name;
    }
    save_state("mode", 12);
    EXPECT_EQ(saved_mode_key(), std::nullopt);
}

// A choice is saved while the saved mode is looked at, the look's read held on a pipe in place of the file: the
// mode of before never counts under the web default that came with the choice after it.
TEST_F(SavedStateTest, TheSavedModeAndItsWebDefaultAreReadFromOneMoment) {
    auto state = home.data() / "state.json";
    auto after = home.data() / "state.after";
    ASSERT_TRUE(files::write_atomic(after, R"({"mode":"t","modeWebDefault":"t"})"));
    ASSERT_TRUE(files::make_folders(home.data()));
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    std::optional<std::string> answer;
    std::jthread looking([&] { answer = saved_mode_for(TemplateList{.default_id = "t"}); });
    int pipe = ::open(state.c_str(), O_WRONLY);  // Once the look has opened the pipe.
    ASSERT_GE(pipe, 0);
    std::filesystem::rename(after, state);
    const std::string before = R"({"mode":"d","modeWebDefault":"d"})";
    ASSERT_EQ(::write(pipe, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    ::close(pipe);
    looking.join();
    EXPECT_EQ(answer, std::nullopt) << "« d » was saved under the default « d », not « t »";
}

ReportTemplate plain_template(std::string id) {
    return ReportTemplate{.id = std::move(id), .name = "Lettre", .prompt = "p"};
}

// The shared list and mode of a whole App, and the widget refreshes that a change of mode asks for.
class SavedModeTest : public SavedStateTest {
protected:
    void share(TemplateList list) { modes.templates.set(std::move(list)); }
    AgentMode mode() const { return modes.mode.get(); }
    // Refreshes asked for since the last call; each is a job for the main thread.
    int refreshes() { return shell.run_posted(); }

    TemplateList radiologist{.templates = {plain_template("a")}, .specialty = "radiology"};
    TemplateList general{.templates = {plain_template("a"), plain_template("b")}, .default_id = "b"};
    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    Modes& modes = app.manage<Modes>();
    log::Capture log;
};

TEST_F(SavedModeTest, ARadiologistIsPutBackIntoLiveDictationAndTheFileSaysSo) {
    share(radiologist);
    save_state("mode", "a");
    modes.mode.set(AgentMode::Template{plain_template("a")});
    apply_saved(app);
    EXPECT_EQ(mode(), AgentMode(AgentMode::RadiologyLive{}));
    EXPECT_EQ(file(), R"({"mode":"radiology_live"})");
    EXPECT_EQ(refreshes(), 1);

    // Already saved as live: the file is left as it stands, and an unchanged mode asks for no refresh.
    ASSERT_TRUE(files::write_atomic(home.data() / "state.json", R"({ "mode": "radiology_live" })"));
    apply_saved(app);
    EXPECT_EQ(file(), R"({ "mode": "radiology_live" })");
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(SavedModeTest, OtherAccountsTakeTheSavedModeOnlyWhenItChanges) {
    share(general);
    save_state("mode", "a");
    save_state("modeWebDefault", "b");
    apply_saved(app);
    EXPECT_EQ(mode(), AgentMode(AgentMode::Template{plain_template("a")}));
    EXPECT_EQ(refreshes(), 1);
    apply_saved(app);
    EXPECT_EQ(refreshes(), 0);

    // The web application's default moved on: the old choice gives way to the new default.
    save_state("modeWebDefault", "a");
    apply_saved(app);
    EXPECT_EQ(mode(), AgentMode(AgentMode::Template{plain_template("b")}));
    EXPECT_EQ(refreshes(), 1);
}

// Another account's list comes while the saved mode is put back, its look at the file held on a pipe in place of
// the state file: the template of the list before never becomes the mode over the new list.
TEST_F(SavedModeTest, ANewListIsNeverGivenTheSavedModeOfTheListBefore) {
    share(general);
    save_state("mode", "a");
    save_state("modeWebDefault", "b");
    auto state = home.data() / "state.json";
    auto parked = home.data() / "state.pipe";
    std::filesystem::rename(state, parked);
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    std::jthread putting_back([&] { apply_saved(app); });
    int pipe = ::open(state.c_str(), O_WRONLY);  // Once the look has opened the pipe.
    ASSERT_GE(pipe, 0);
    std::filesystem::remove(state);
    std::filesystem::rename(parked, state);

    TemplateList other{.templates = {plain_template("c")}, .viewer_email = "autre@example.ch"};
    apply_list(app, other);
    auto theirs = mode();
    auto saved = *files::read(state);
    ASSERT_EQ(::write(pipe, saved.data(), saved.size()), static_cast<ssize_t>(saved.size()));
    ::close(pipe);
    putting_back.join();
    EXPECT_EQ(mode(), theirs) << "not the list before's « a »";
    EXPECT_NE(mode(), AgentMode(AgentMode::Template{plain_template("a")}));
}

TEST_F(SavedModeTest, SavedPlainOrLiveDictationCountsAsLive) {
    struct Case {
        const char* saved;
        bool radiologist;
        bool live;
    };
    for (const auto& c : {Case{"dictation", false, true}, Case{"a", false, false}, Case{"dictation", true, true},
                          Case{"radiology_live", true, true}, Case{"a", true, false}}) {
        share(c.radiologist ? radiologist : general);
        save_state("mode", c.saved);
        save_state("modeWebDefault", c.radiologist ? json::Json(nullptr) : json::Json("b"));
        EXPECT_EQ(saved_is_live(app), c.live) << c.saved << (c.radiologist ? " radiologist" : "");
    }
}

TEST_F(SavedModeTest, AfterATemplateReportOnlyARadiologistGoesBackToLiveDictation) {
    struct Case {
        bool radiologist;
        AgentMode current;
        AgentMode after;
    };
    AgentMode a = AgentMode::Template{plain_template("a")};
    for (const auto& c : {Case{false, a, a}, Case{true, AgentMode::Dictation{}, AgentMode::Dictation{}},
                          Case{true, AgentMode::RadiologyLive{}, AgentMode::RadiologyLive{}}}) {
        share(c.radiologist ? radiologist : general);
        modes.mode.set(c.current);
        after_report(app);
        EXPECT_EQ(mode(), c.after) << c.current.id();
        EXPECT_EQ(refreshes(), 0);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(file(), "<missing>");

    share(radiologist);
    modes.mode.set(a);
    after_report(app);
    EXPECT_TRUE(log.contains("rapport rédigé avec un modèle : retour à la dictée au curseur"));
    EXPECT_EQ(mode(), AgentMode(AgentMode::RadiologyLive{}));
    EXPECT_EQ(refreshes(), 1);
}

}  // namespace
}  // namespace quorvel::modes
