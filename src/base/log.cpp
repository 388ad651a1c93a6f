/*
 * Prints each log line to standard error and hands it to the registered sinks. Both write and
 * write_panic end in deliver, which holds one mutex over the sink table and the standard error
 * switch while it prints and calls the sinks. A Capture is itself a sink: it registers when built,
 * gathers lines in a store shared with the registered function, and unregisters when destroyed.
 */
#include "base/log.hpp"

#include <fmt/chrono.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel::log {
namespace {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "INFO";
}

struct Sinks {
    std::mutex mutex;
    std::map<int, Sink> sinks;
    int next_id = 1;
    bool to_stderr = true;
};

// Constructed on first use and never destroyed, so that threads still running at exit can log.
Sinks& sinks() {
    static auto* instance = new Sinks;
    return *instance;
}

// Sinks run with the mutex held, so they see lines whole and in one order. A sink must therefore
// not log, add or remove sinks: it would lock the same non-recursive mutex again.
void deliver(const Line& line, bool to_stderr) {
    auto& all = sinks();
    std::lock_guard lock(all.mutex);
    if (to_stderr || all.to_stderr) {
        // A time point given to the formatting library is read in the local zone: the line says UTC.
        auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        fmt::print(stderr, "{:%Y-%m-%dT%H:%M:%S}Z {} {}: {}\n", fmt::gmtime(now), level_name(line.level), line.target,
                   line.message);
    }
    for (auto& [id, sink] : all.sinks) sink(line);
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
    deliver({level, std::string(target), std::string(message)}, false);
}

void write_panic(std::string_view target, std::string_view message) {
    deliver({Level::error, std::string(target), fmt::format("panic: {}", message)}, true);
}

int add_sink(Sink sink) {
    auto& all = sinks();
    std::lock_guard lock(all.mutex);
    // Numbers count up and are not reused after a removal, so an old number cannot remove a later
    // sink.
    int id = all.next_id++;
    all.sinks.emplace(id, std::move(sink));
    return id;
}

void remove_sink(int id) {
    auto& all = sinks();
    std::lock_guard lock(all.mutex);
    all.sinks.erase(id);
}

void set_stderr(bool on) {
    auto& all = sinks();
    std::lock_guard lock(all.mutex);
    all.to_stderr = on;
}

struct Capture::Store {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

Capture::Capture() : store_(std::make_shared<Store>()) {
    // The sink holds its own reference to the store and not to the Capture. The store's mutex is
    // taken inside the log's; readers take the store's alone.
    id_ = add_sink([store = store_](const Line& line) {
        std::lock_guard lock(store->mutex);
        store->lines.push_back(line);
    });
}

Capture::~Capture() { remove_sink(id_); }

std::vector<Line> Capture::lines() const {
    std::lock_guard lock(store_->mutex);
    return store_->lines;
}

bool Capture::contains(std::string_view text) const {
    std::lock_guard lock(store_->mutex);
    for (const auto& line : store_->lines)
        if (line.message.find(text) != std::string::npos) return true;
    return false;
}

std::string Capture::text() const {
    std::lock_guard lock(store_->mutex);
    std::string all;
    // The last message gets a line break too: "a" and "b" give "a\nb\n".
    for (const auto& line : store_->lines) all += line.message + '\n';
    return all;
}

}  // namespace quorvel::log
