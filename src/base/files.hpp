#pragma once
// Reading and rewriting files. Every file that is rewritten goes through write_atomic or update: a temporary
// file beside it, fsync, rename, fsync of the folder, so that a reader never sees half a file and a crash never
// leaves one.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace quorvel::files {

namespace fs = std::filesystem;

struct IoError {
    std::error_code code;
    std::string path;

    bool missing() const { return code == std::errc::no_such_file_or_directory; }
    // "{what failed} {path}: {reason}" with the system's own reason.
    std::string message() const;
};

// Owner-only modes: the agent's files hold patient data and the session.
constexpr mode_t private_file = 0600;
constexpr mode_t private_folder = 0700;

Result<std::string, IoError> read(const fs::path& path);
// Reads at most `limit` bytes, so that a size check never loads a huge file whole.
Result<std::string, IoError> read_prefix(const fs::path& path, std::size_t limit);

// Creates the folder and its missing parents with `mode`.
Result<void, IoError> make_folders(const fs::path& folder, mode_t mode = private_folder);

// Writes what the system holds of an existing file through to the disk (fsync), whoever wrote it.
Result<void, IoError> sync(const fs::path& path);

// Replaces the file's whole content atomically; creates missing parent folders (0700).
Result<void, IoError> write_atomic(const fs::path& path, std::string_view content, mode_t mode = private_file);

// Deletes the temporary files of write_atomic and update that a process left in `folder` when it died before it
// put them in place: ".{name}.{process id}.{count}.tmp" of a process that is gone. Those of a process still running
// (this one among them) are rewrites under way and stay; so does every other file.
void remove_stale_temporaries(const fs::path& folder);

// What an update does with a file that is there but cannot be read: fail, or replace it as if it were missing.
enum class Unreadable { fail, replace };

// Read-modify-write under a lock that serialises every writer of the folder, in this process and in others.
// `change` gets the current content (none when the file is missing) and returns the new content. A read error
// other than "missing" fails the update before `change` runs, unless `unreadable` says to replace the file. A file
// that was there and that a writer outside the lock removed while `change` ran stays removed: the update fails as
// "missing".
using Change = std::function<Result<std::string, IoError>(const std::optional<std::string>& current)>;
Result<void, IoError> update(const fs::path& path, const Change& change, mode_t mode = private_file,
                             Unreadable unreadable = Unreadable::fail);

// Runs `work` under the lock that update() takes on `folder`: no update of a file in it, from this process or
// another, runs meanwhile. Fails, without running `work`, when the folder cannot be opened.
Result<void, IoError> with_folder_locked(const fs::path& folder, const std::function<void()>& work);

// Appends `line` and a line break in one write, so that concurrent writers never interleave within a line; a write
// that a signal interrupts or cuts short goes on with the remainder.
Result<void, IoError> append_line(const fs::path& path, std::string_view line, mode_t mode = private_file);

}  // namespace quorvel::files
