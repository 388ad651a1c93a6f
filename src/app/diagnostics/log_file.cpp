/*
 * Filters, formats and writes the agent's log lines to one size-limited file. plugin() settles the
 * path and calls LogFile::open(), whose constructor registers a callback with the log; from then
 * on a line reaches Sink::write() through that callback, and written() decides whether it is kept.
 * The callback and the LogFile share the Sink, and destroying the LogFile removes the callback.
 */
#include "app/diagnostics/log_file.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::diagnostics {

namespace {

std::string_view level_name(log::Level level) {
    switch (level) {
        case log::Level::debug: return "DEBUG";
        case log::Level::info: return "INFO";
        case log::Level::warn: return "WARN";
        case log::Level::error: return "ERROR";
    }
    // Reached only by a value outside the enumerators above.
    return "INFO";
}

bool within(std::string_view target, std::string_view quiet) {
    if (!target.starts_with(quiet)) return false;
    auto rest = target.substr(quiet.size());
    // The prefix must end at a separator: "qt.qpa.xcb" is within "qt", but "qtile" is not.
    return rest.empty() || rest.starts_with(".") || rest.starts_with("::");
}

bool is_quiet(std::string_view target) {
    for (auto quiet : quiet_targets)
        if (within(target, quiet)) return true;
    return false;
}

spdlog::file_event_handlers private_file() {
    spdlog::file_event_handlers handlers;
    // Runs at each opening, also the one after the file is emptied. Setting the mode on the
    // descriptor covers a file that already existed, whose mode opening leaves unchanged.
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        ::fchmod(::fileno(file), files::private_file);
    };
    return handlers;
}

}  // namespace

bool written(log::Level level, std::string_view target) {
    if (level == log::Level::debug) return false;
    return level != log::Level::info || !is_quiet(target);
}

struct LogFile::Sink {
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;

    void write(const log::Line& line) {
        if (!written(line.level, line.target)) return;
        auto text = fmt::format("[{}][{}] {}", line.target, level_name(line.level), line.message);
        try {
            // The level given here is not printed: the pattern has no level field, and the line's
            // real level is already in the text.
            file->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info, text));
            file->flush();
        } catch (const std::exception&) {
            // A full disk or a removed folder must not stop the line's writer; the line is lost.
        }
    }
};

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& path, std::size_t max_bytes) {
    try {
        // Keep no older file: the one file is emptied when it would grow past its size.
        auto file =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_bytes, 0, false, private_file());
        // The time is added here and everything after it comes from write() as %v.
        file->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc));
        // make_unique cannot reach the private constructor.
        return std::unique_ptr<LogFile>(new LogFile(path, std::make_shared<Sink>(Sink{std::move(file)})));
    } catch (const std::exception&) {
        return nullptr;
    }
}

LogFile::LogFile(std::filesystem::path path, std::shared_ptr<Sink> sink)
    : path_(std::move(path)), sink_(std::move(sink)) {
    // The callback holds its own reference to the sink and none to this object.
    id_ = log::add_sink([sink = sink_](const log::Line& line) { sink->write(line); });
}

LogFile::~LogFile() { log::remove_sink(id_); }

std::optional<std::filesystem::path> log_path() {
    auto folder = paths::log_folder();
    if (!folder) return std::nullopt;
    return *folder / log_file_name;
}

std::unique_ptr<LogFile> plugin() {
    log::set_stderr(false);
    auto path = log_path();
    if (!path) return nullptr;
    (void)files::make_folders(path->parent_path());
    // A folder that could not be made shows up here, as a file that does not open.
    return LogFile::open(*path);
}

}  // namespace quorvel::diagnostics
