#pragma once
// The agent's one log file, "agent.log" in the log folder. Every line reads
// "[2024-05-06][09:30:00][quorvel_agent::modes][INFO] message" in UTC; debug lines are never written, nor the
// information lines of the window toolkit's and the HTTP stack's own targets. When the next line would carry a
// non-empty file past max_log_bytes, the file is emptied and begun afresh: no older file is kept.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/log.hpp"

namespace quorvel::diagnostics {

inline constexpr std::size_t max_log_bytes = 2'000'000;
inline constexpr std::string_view log_file_name = "agent.log";

// Targets of libraries beneath the agent, which write only warnings and errors: the toolkit's own categories
// ("qt.qpa.xcb", "qt.webenginecontext" ...: its window and web view layers), and the HTTP stack. A target counts
// when it is one of them or continues one after "." or "::".
inline constexpr std::string_view quiet_targets[] = {"qt", "quorvel_agent::net", "curl"};

// Whether a line of this level and target goes to the file.
bool written(log::Level level, std::string_view target);

// The file as a sink of the agent's log, for as long as it lives. Lines are on disk when write() returns, so a
// crash loses none. Failures of the file itself are the sink's own; the agent never sees them and goes on.
class LogFile {
public:
    // Opens (or creates, 0600) the file and adds it to the log's sinks; none when it cannot be opened.
    static std::unique_ptr<LogFile> open(const std::filesystem::path& path, std::size_t max_bytes = max_log_bytes);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    struct Sink;

private:
    LogFile(std::filesystem::path path, std::shared_ptr<Sink> sink);

    std::filesystem::path path_;
    std::shared_ptr<Sink> sink_;
    int id_ = 0;
};

// "agent.log" in paths::log_folder(); none without a home folder.
std::optional<std::filesystem::path> log_path();

// The agent's log output: the file alone, nothing on standard error. Without a log folder lines go nowhere.
// Call once, first thing at start-up, and keep the result for the life of the process.
std::unique_ptr<LogFile> plugin();

}  // namespace quorvel::diagnostics
