#include "core/insertion_log/insertion_log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

const std::vector<std::string> keys_in_order = {
    "ts",          "targetBundleId",    "targetRole",      "validationLevel",
    "outcome",     "clipboardRestored", "targetChanged",   "destinationBundleId",
    "lengthDelta", "pasteKey",          "clipboardReadMs", "verifyMethod",
    "mode",        "generateMs",        "recordMs",        "transcribeMs",
    "insertMs",    "textLength"};

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::istringstream content(files::read(path).value());
    std::vector<std::string> lines;
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> keys_of(const std::string& line) {
    std::vector<std::string> keys;
    auto object = json::OrderedJson::parse(line);
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(InsertionLogEntry, AFreshEntryWritesEveryKeyInOrder) {
    TestClock clock;
    clock.set_wall(WallTime(std::chrono::seconds(1736152200)) + std::chrono::milliseconds(999));
    auto entry =
        InsertionLogEntry::make(InsertionOutcome::failed_not_pasted, validation_level::pid_only, clock.wall_now());
    EXPECT_EQ(json::write(entry),
              R"({"ts":"2025-01-06T08:30:00Z","targetBundleId":null,"targetRole":null,"validationLevel":"pid_only",)"
              R"("outcome":"failed_not_pasted","clipboardRestored":null,"targetChanged":null,)"
              R"("destinationBundleId":null,"lengthDelta":null,"pasteKey":null,"clipboardReadMs":null,)"
              R"("verifyMethod":null,"mode":null,"generateMs":null,"recordMs":0,"transcribeMs":null,)"
              R"("insertMs":null,"textLength":0})");
}

TEST(InsertionLogEntry, EveryOutcomeHasItsWordAndReadsBack) {
    for (int i = 0; i <= static_cast<int>(InsertionOutcome::cancelled); ++i) {
        auto entry = InsertionLogEntry::make(static_cast<InsertionOutcome>(i), validation_level::ehr_mapping, {});
        entry.verify_method = "none";
        entry.length_delta = -3;
        entry.record_ms = 1200;
        auto line = json::write(entry);
        EXPECT_EQ(json::read<InsertionLogEntry>(line).value(), entry) << line;
        EXPECT_FALSE(json::word_of(entry.outcome).empty());
    }
    EXPECT_EQ(json::word_of(InsertionOutcome::refused_target_changed), "refused_target_changed");
}

TEST(InsertionLog, AppendsOneLineAnEntryAndCreatesTheFolder) {
    testing::TempFolder folder;
    InsertionLog log{folder.path() / "state" / "QuorvelAgent" / "insertions.jsonl"};
    auto first = InsertionLogEntry::make(InsertionOutcome::inserted_verified, validation_level::pid_only, {});
    first.mode = "line\nbreak \"quoted\" back\\slash";
    auto second = InsertionLogEntry::make(InsertionOutcome::cancelled, validation_level::axenita_titles, {});
    ASSERT_TRUE(log.append(first));
    ASSERT_TRUE(log.append(second));
    auto content = files::read(log.path).value();
    EXPECT_EQ(content, json::write(first) + "\n" + json::write(second) + "\n");
    auto lines = lines_of(log.path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::read<InsertionLogEntry>(lines[0])->mode, first.mode);
}

TEST(InsertionLog, PrepareCreatesAnEmptyFileAndKeepsAnExistingOne) {
    testing::TempFolder folder;
    InsertionLog log{folder.path() / "logs" / "insertions.jsonl"};
    ASSERT_TRUE(log.prepare());
    EXPECT_EQ(files::read(log.path).value(), "");
    ASSERT_TRUE(log.append(InsertionLogEntry::make(InsertionOutcome::cancelled, validation_level::pid_only, {})));
    ASSERT_TRUE(log.prepare());
    EXPECT_EQ(lines_of(log.path).size(), 1u);
}

TEST(InsertionLog, ConcurrentWritersLeaveWholeLines) {
    testing::TempFolder folder;
    InsertionLog log{folder.path() / "insertions.jsonl"};
    constexpr int writers = 8, each = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                auto entry =
                    InsertionLogEntry::make(InsertionOutcome::inserted_unverified, validation_level::pid_only, {});
                entry.mode = std::string(200 + t, static_cast<char>('a' + t));
                entry.text_length = static_cast<std::uint64_t>(i);
                EXPECT_TRUE(log.append(entry));
            }
        });
    for (auto& thread : threads) thread.join();
    auto lines = lines_of(log.path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * each));
    for (const auto& line : lines) {
        ASSERT_EQ(keys_of(line), keys_in_order) << line;
        auto entry = json::read<InsertionLogEntry>(line).value();
        EXPECT_EQ(entry.mode->size(), 200u + static_cast<std::size_t>(entry.mode->front() - 'a'));
    }
}

TEST(InsertionLog, LivesInTheLogFolder) {
    testing::TempFolder folder;
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(InsertionLog::default_location()->path, folder.path() / "QuorvelAgent" / "insertions.jsonl");
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace quorvel
