#include "app/modes/saved_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/temp_home.hpp"
#include "base/files.hpp"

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

}  // namespace
}  // namespace quorvel::modes
