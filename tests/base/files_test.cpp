#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "support/ended_process.hpp"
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

// What the vault vouches for once it is synced must be there: a file that is not fails, and says so.
TEST(Files, SyncsOnlyAFileThatIsThere) {
    testing::TempFolder folder;
    ASSERT_TRUE(write_atomic(folder.path() / "take.m4a", "audio"));
    EXPECT_TRUE(sync(folder.path() / "take.m4a"));
    auto missing = sync(folder.path() / "none.m4a");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing());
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

TEST(Files, UpdateMayReplaceAFileThatCannotBeRead) {
    testing::TempFolder folder;
    auto path = folder.path() / "loops";
    fs::create_symlink("loops", path);  // Opening it fails, as root too; renaming over it does not.
    std::optional<std::string> given = "not called";
    auto done = update(
        path,
        [&](const std::optional<std::string>& current) -> Result<std::string, IoError> {
            given = current;
            return std::string("fresh");
        },
        private_file, Unreadable::replace);
    ASSERT_TRUE(done);
    EXPECT_EQ(given, std::nullopt);
    EXPECT_EQ(*read(path), "fresh");
}

// A removal does not wait for the lock (a copy that the server now holds is deleted file by file): an update that
// read the file before it must not bring the file back, alone, without what it went with.
TEST(Files, AnUpdateNeverBringsBackAFileRemovedWhileItChanged) {
    testing::TempFolder folder;
    auto path = folder.path() / "take.json";
    ASSERT_TRUE(write_atomic(path, "{}"));
    auto updated = update(path, [&](const std::optional<std::string>& current) -> Result<std::string, IoError> {
        EXPECT_EQ(current, "{}");
        fs::remove(path);
        return std::string(R"({"title":"DUPONT Jean"})");
    });
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().missing());
    EXPECT_TRUE(fs::is_empty(folder.path())) << "neither the file nor a temporary one is left";

    // A file still there takes the change, and one that was missing is made.
    ASSERT_TRUE(write_atomic(path, "{}"));
    for (const char* name : {"take.json", "new.json"})
        ASSERT_TRUE(
            update(folder.path() / name, [](const std::optional<std::string>& current) -> Result<std::string, IoError> {
                return current.value_or("") + "+";
            }));
    EXPECT_EQ(*read(path), "{}+");
    EXPECT_EQ(*read(folder.path() / "new.json"), "+");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator{}), 2);
}

// A crash between the write of a temporary file and its rename leaves it hidden in the folder. Only those of its own
// pattern whose writer is gone are deleted: a rewrite under way, here or in a process still running, keeps its own.
TEST(Files, RemovesOnlyTheTemporariesThatADeadWriterLeft) {
    testing::TempFolder folder;
    pid_t child = testing::ended_process_id();
    ASSERT_GT(child, 0);
    auto dead = std::to_string(child), alive = std::to_string(::getppid()), own = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool stays;
    };
    const std::vector<Case> cases{
        {".config.json." + dead + ".0.tmp", false},
        {".take.pcm." + dead + ".12.tmp", false},
        {".config.json." + own + ".3.tmp", true},
        {".config.json." + alive + ".0.tmp", true},
        {"config.json", true},
        {"notes." + dead + ".0.tmp", true},
        {".config.json." + dead + ".tmp", true},
        {".config.json." + dead + ".x.tmp", true},
        {"." + dead + ".0.tmp", true},
    };
    for (const auto& [name, stays] : cases) ASSERT_TRUE(write_atomic(folder.path() / name, "x")) << name;
    ASSERT_TRUE(make_folders(folder.path() / (".folder." + dead + ".0.tmp")));

    remove_stale_temporaries(folder.path());

    for (const auto& [name, stays] : cases) EXPECT_EQ(fs::exists(folder.path() / name), stays) << name;
    EXPECT_TRUE(fs::is_directory(folder.path() / (".folder." + dead + ".0.tmp"))) << "a folder is no temporary file";
}

// The writer died and the system gave its process id to another process since: a process that started after the
// temporary file last changed cannot have written it, and the file goes; one written while that process ran stays.
TEST(Files, RemovesATemporaryWhoseWritersIdAnotherProcessTookSince) {
    testing::TempFolder folder;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // Runs until the test closes its end of the pipe.
        ::close(pipe_ends[1]);
        char byte;
        (void)!::read(pipe_ends[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe_ends[0]);
    struct Case {
        std::string name;
        std::chrono::seconds changed_ago;
        bool stays;
    };
    auto pid = std::to_string(child);
    const std::vector<Case> cases{
        {".config.json." + pid + ".0.tmp", std::chrono::hours(1), false},
        {".take.pcm." + pid + ".1.tmp", std::chrono::seconds(10), false},
        {".config.json." + pid + ".2.tmp", std::chrono::seconds(0), true},
    };
    // The child's start, as the file times count it: a file changed then was written while it ran.
    auto started = fs::file_time_type::clock::now();
    for (const auto& [name, changed_ago, stays] : cases) {
        ASSERT_TRUE(write_atomic(folder.path() / name, "x")) << name;
        fs::last_write_time(folder.path() / name, started - changed_ago);
    }

    remove_stale_temporaries(folder.path());

    for (const auto& [name, changed_ago, stays] : cases) EXPECT_EQ(fs::exists(folder.path() / name), stays) << name;
    ::close(pipe_ends[1]);
    ::waitpid(child, nullptr, 0);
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

// A signal that comes while a long line waits for room in the pipe ends the write early with part of the line sent.
TEST(Files, AnAppendCutShortBySignalWritesTheRestOfTheLine) {
    testing::TempFolder folder;
    auto path = folder.path() / "lines";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int room = ::fcntl(reader, F_GETPIPE_SZ);
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};  // Without SA_RESTART: the write returns what it sent so far.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &before), 0);

    const std::string line(static_cast<std::size_t>(room) * 3, 'x');
    Result<void, IoError> appended = {};
    std::thread writer([&] { appended = append_line(path, line); });
    int queued = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         queued < room && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        ::ioctl(reader, FIONREAD, &queued);
    ASSERT_EQ(queued, room);  // Full: the writer waits inside its write.
    ::pthread_kill(writer.native_handle(), SIGUSR1);

    ::fcntl(reader, F_SETFL, 0);
    std::string received;
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) != 0;)
        if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    writer.join();
    ::close(reader);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(appended);
    EXPECT_EQ(received.size(), line.size() + 1);
    EXPECT_TRUE(received == line + "\n");  // The whole line and its line feed, nothing else.
}

}  // namespace
}  // namespace quorvel::files
