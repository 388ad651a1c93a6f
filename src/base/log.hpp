#pragma once
// The agent's log. Every line carries the module path as its target ("quorvel_agent::config").
// Never pass a token, code, password or signed address to it.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::log {

enum class Level { debug, info, warn, error };

struct Line {
    Level level;
    std::string target;
    std::string message;
};

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}

// What ends the agent or one of its tasks: the ERROR line "panic: {message}". It reaches the standard error even
// when the log has a file of its own, as the last word of a failing program does.
void write_panic(std::string_view target, std::string_view message);
template <class... Args>
void panic(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write_panic(target, fmt::format(format, std::forward<Args>(args)...));
}

// A destination of log lines. Sinks are called from any thread, one line at a time.
using Sink = std::function<void(const Line&)>;
// Adds a sink; returns a number that remove_sink takes.
int add_sink(Sink sink);
void remove_sink(int id);
// Whether lines also go to standard error (on by default).
void set_stderr(bool on);

// Keeps every line written while it lives, for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // Whether any line's message contains `text`.
    bool contains(std::string_view text) const;
    // Every message joined by line breaks, for searching a whole log.
    std::string text() const;

private:
    int id_;
    struct Store;
    std::shared_ptr<Store> store_;
};

}  // namespace quorvel::log
