#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace quorvel::files {
namespace {

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Files, WritesAtomicallyWithOwnerOnlyModes) {
    testing::TempFolder folder;
    auto path = folder.path() / "a" / "b" / "config.json";
    ASSERT_TRUE(write_atomic(path, "{}"));
    EXPECT_EQ(*read(path), "{}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    ASSERT_TRUE(write_atomic(path, "[1]"));
    EXPECT_EQ(*read(path), "[1]");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

TEST(Files, ReadTellsMissingFromOtherErrors) {
    testing::TempFolder folder;
    auto missing = read(folder.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing());
    auto folder_read = read(folder.path());
    ASSERT_FALSE(folder_read);
    EXPECT_FALSE(folder_read.error().missing());
}

TEST(Files, ReadPrefixStopsAtTheLimit) {
    testing::TempFolder folder;
    ASSERT_TRUE(write_atomic(folder.path() / "big", std::string(1000, 'x')));
    EXPECT_EQ(read_prefix(folder.path() / "big", 11)->size(), 11u);
}

TEST(Files, ConcurrentUpdatesLoseNothing) {
    testing::TempFolder folder;
    auto path = folder.path() / "counter";
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto done = update(path, [](const std::optional<std::string>& current) -> Result<std::string, IoError> {
                    return std::to_string((current ? std::stoi(*current) : 0) + 1);
                });
                ASSERT_TRUE(done);
            }
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(*read(path), "200");
}

TEST(Files, UpdateFailsOnAReadErrorOtherThanMissing) {
    testing::TempFolder folder;
    auto path = folder.path() / "is-a-folder";
    fs::create_directory(path);
    bool called = false;
    auto done = update(path, [&](const auto&) -> Result<std::string, IoError> {
        called = true;
        return std::string("x");
    });
    EXPECT_FALSE(done);
    EXPECT_FALSE(called);
}

TEST(Files, AppendedLinesStayWholeUnderConcurrentWriters) {
    testing::TempFolder folder;
    auto path = folder.path() / "log.jsonl";
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(append_line(path, std::string(4000, static_cast<char>('a' + t))));
        });
    for (auto& writer : writers) writer.join();
    auto content = *read(path);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < content.size(); ++lines) {
        auto end = content.find('\n', start);
        auto line = content.substr(start, end - start);
        ASSERT_EQ(line.size(), 4000u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
        start = end + 1;
    }
    EXPECT_EQ(lines, 400u);
}

}  // namespace
}  // namespace quorvel::files
