#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "base/descriptor.hpp"

namespace quorvel::files {
namespace {

IoError error_at(const fs::path& path, int error_number = errno) {
    return IoError{std::error_code(error_number, std::generic_category()), path.string()};
}

Result<void, IoError> write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(error_at(path));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

fs::path temporary_beside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter++);
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The process that wrote a file named as temporary_beside names them; none for any other name.
std::optional<pid_t> writer_of_temporary(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    name.remove_suffix(suffix.size());
    auto count_at = name.rfind('.');
    if (count_at == std::string_view::npos || !all_digits(name.substr(count_at + 1))) return std::nullopt;
    name = name.substr(0, count_at);
    auto pid_at = name.rfind('.');
    if (pid_at == std::string_view::npos || pid_at < 2 || !all_digits(name.substr(pid_at + 1))) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(name.substr(pid_at + 1))));
}

// A process that cannot be signalled for want of the right is running all the same.
bool running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::optional<long long> whole_number(std::string_view digits) {
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || value < 0)
        return std::nullopt;
    return value;
}

// The system's boot in seconds of the wall clock, rounded down: "btime" of /proc/stat.
std::optional<long long> boot_time() {
    auto stat = read("/proc/stat");
    if (!stat) return std::nullopt;
    constexpr std::string_view key = "\nbtime ";
    auto at = stat->find(key);
    if (at == std::string::npos) return std::nullopt;
    auto digits = std::string_view(*stat).substr(at + key.size());
    return whole_number(digits.substr(0, digits.find('\n')));
}

// When the process running under `pid` started, in seconds of the wall clock, rounded down, so never after its true
// start: the boot's time plus its start in clock ticks after the boot, the 22nd field of /proc/{pid}/stat (the
// 20th after the name, which may hold spaces and parentheses itself). None when either cannot be read.
std::optional<long long> start_of(pid_t pid) {
    auto stat = read(fmt::format("/proc/{}/stat", pid));
    auto boot = boot_time();
    long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!stat || !boot || ticks_per_second <= 0) return std::nullopt;
    auto name_end = stat->rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(name_end + 1));
    std::string field;
    for (int read_fields = 0; read_fields < 20; ++read_fields)
        if (!(fields >> field)) return std::nullopt;
    auto ticks = whole_number(field);
    if (!ticks) return std::nullopt;
    return *boot + *ticks / ticks_per_second;
}

// Whether the process under that id now can have written the file: a process that started after the file's last
// change is not its writer, but one that took the id of a writer gone since. A second of leeway covers the coarse
// clock of file times; a start that cannot be read counts as the writer's.
bool may_have_written(pid_t pid, const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return true;
    auto started = start_of(pid);
    return !started || *started <= static_cast<long long>(info.st_mtim.tv_sec) + 1;
}

}  // namespace

std::string IoError::message() const { return fmt::format("{}: {}", path, code.message()); }

Result<std::string, IoError> read(const fs::path& path) { return read_prefix(path, std::string::npos); }

Result<std::string, IoError> read_prefix(const fs::path& path, std::size_t limit) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return fail(error_at(path));
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) return fail(error_at(path, EISDIR));
    std::string content;
    char buffer[65536];
    while (content.size() < limit) {
        std::size_t want = std::min<std::size_t>(sizeof buffer, limit - content.size());
        ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error_at(path));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

Result<void, IoError> make_folders(const fs::path& folder, mode_t mode) {
    if (folder.empty()) return {};
    std::error_code code;
    if (fs::is_directory(folder, code)) return {};
    if (auto parent = folder.parent_path(); parent != folder) TRY(make_folders(parent, mode));
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return fail(error_at(folder));
    return {};
}

Result<void, IoError> sync(const fs::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return fail(error_at(path));
    if (::fsync(fd.get()) != 0) return fail(error_at(path));
    return {};
}

namespace {

// A synced temporary file beside `path` with that content, for one of the two below to put in its place.
Result<fs::path, IoError> write_beside(const fs::path& path, std::string_view content, mode_t mode) {
    TRY(make_folders(path.parent_path()));
    auto temporary = temporary_beside(path);
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.ok()) return fail(error_at(temporary));
    auto written = write_all(fd.get(), content, temporary);
    // The mode given at creation is narrowed by the umask; set it exactly.
    if (written && ::fchmod(fd.get(), mode) != 0) written = fail(error_at(temporary));
    if (written && ::fsync(fd.get()) != 0) written = fail(error_at(temporary));
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(written.error());
    }
    return temporary;
}

// The new name is only as durable as the folder that holds it: synced too, a power cut just after the rename can
// no longer bring back the previous content (a copy's earlier report) or no file at all. The content is in place
// by then, so an error of this last step fails nothing.
void sync_folder_of(const fs::path& path) {
    auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok()) (void)::fsync(fd.get());
}

Result<void, IoError> put_in_place(const fs::path& temporary, const fs::path& path) {
    if (::rename(temporary.c_str(), path.c_str()) == 0) {
        sync_folder_of(path);
        return {};
    }
    auto error = error_at(path);
    ::unlink(temporary.c_str());
    return fail(error);
}

// Swaps the new content in for the file's, in one step that fails when the file is gone: a change of a file that
// somebody removed meanwhile never brings it back. A file system that cannot swap gets a plain replacement.
Result<void, IoError> swap_in_place(const fs::path& temporary, const fs::path& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());  // It holds the previous content now.
        sync_folder_of(path);
        return {};
    }
    if (errno == EINVAL || errno == ENOSYS) return put_in_place(temporary, path);
    auto error = error_at(path);
    ::unlink(temporary.c_str());
    return fail(error);
}

}  // namespace

Result<void, IoError> write_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    auto temporary = TRY(write_beside(path, content, mode));
    return put_in_place(temporary, path);
}

void remove_stale_temporaries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) break;
        auto writer = writer_of_temporary(entry->path().filename().string());
        if (!writer || *writer == ::getpid() || !entry->is_regular_file(error)) continue;
        if (running(*writer) && may_have_written(*writer, entry->path())) continue;
        fs::remove(entry->path(), error);
    }
}

namespace {

// flock on the folder: each open of it is its own lock holder, so threads of this process and other processes wait
// for each other alike. Held until the descriptor closes.
Result<Descriptor, IoError> lock_folder(const fs::path& folder) {
    Descriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.ok()) return fail(error_at(folder));
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(error_at(folder));
    return lock;
}

}  // namespace

Result<void, IoError> with_folder_locked(const fs::path& folder, const std::function<void()>& work) {
    auto lock = TRY(lock_folder(folder));
    work();
    return {};
}

Result<void, IoError> update(const fs::path& path, const Change& change, mode_t mode, Unreadable unreadable) {
    auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    TRY(make_folders(folder));
    auto lock = TRY(lock_folder(folder));

    std::optional<std::string> current;
    if (auto content = read(path)) {
        current = std::move(*content);
    } else if (!content.error().missing() && unreadable == Unreadable::fail) {
        return fail(content.error());
    }
    auto replacement = TRY(change(current));
    auto temporary = TRY(write_beside(path, replacement, mode));
    return current ? swap_in_place(temporary, path) : put_in_place(temporary, path);
}

Result<void, IoError> append_line(const fs::path& path, std::string_view line, mode_t mode) {
    TRY(make_folders(path.parent_path()));
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
    if (!fd.ok()) return fail(error_at(path));
    std::string whole(line);
    whole += '\n';
    // The first write of an O_APPEND file lands whole at the end, so lines of concurrent writers never mix. One cut
    // short by a signal goes on with the rest: given up, it would leave half a line that the next one runs into.
    return write_all(fd.get(), whole, path);
}

}  // namespace quorvel::files
