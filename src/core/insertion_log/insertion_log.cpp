/*
 * Builds log entries, finds the log's place and writes to it; prepare can create the file ahead of
 * time, but append does not depend on it.
 */
#include "core/insertion_log/insertion_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.hpp"
#include "base/utc_time.hpp"

namespace quorvel {

InsertionLogEntry InsertionLogEntry::make(InsertionOutcome outcome, std::string_view validation_level, WallTime now) {
    InsertionLogEntry entry;
    entry.ts = utc_seconds(now);
    entry.validation_level = std::string(validation_level);
    entry.outcome = outcome;
    return entry;
}

std::optional<InsertionLog> InsertionLog::default_location() {
    auto folder = paths::log_folder();
    if (!folder) return std::nullopt;
    return InsertionLog{*folder / "insertions.jsonl"};
}

Result<void, files::IoError> InsertionLog::prepare() const {
    TRY(files::make_folders(path.parent_path()));
    // Without O_TRUNC, lines already in the file survive, so this can run at every start. The mode
    // applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, files::private_file);
    // errno is read first, before path.string() could change it: braces evaluate their items from
    // left to right.
    if (fd < 0) return fail(files::IoError{std::error_code(errno, std::generic_category()), path.string()});
    ::close(fd);
    return {};
}

Result<void, files::IoError> InsertionLog::append(const InsertionLogEntry& entry) const {
    // append_line creates the folders and the file itself, and writes the line with its line feed at once.
    return files::append_line(path, json::write(entry), files::private_file);
}

}  // namespace quorvel
