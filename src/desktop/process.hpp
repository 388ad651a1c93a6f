#pragma once
// Running other programs by argument vector, never through a shell command line, so that no path or text can
// change what runs.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::desktop {

// Runs `program` (looked up on PATH) and waits. Fails with "{program} : {reason}" when it cannot start, or with
// its standard error, trimmed, when its exit status is not 0.
Result<void, std::string> run_program(const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` in a session of its own and does not wait for it.
Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

// A program that answers in lines: its standard input and output are joined to this object, its standard error is
// the agent's. The link is a socket pair rather than two pipes, so that writing to a program that died is an error
// here and never a SIGPIPE for the whole agent. One thread at a time.
class LineProcess {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    // Why no line came.
    enum class NoLine { closed, late, too_long };

    // A line longer than this is refused, so that a program that never ends its line cannot fill the memory.
    static constexpr std::size_t longest_line = 64 * 1024 * 1024;

    // Starts `program` (a path, not looked up on PATH). Fails with "{program} : {reason}".
    static Result<std::unique_ptr<LineProcess>, std::string> start(const std::string& program,
                                                                   const std::vector<std::string>& arguments);
    // Kills the program and waits for it.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // Writes `line` and a line break; false when the program has gone or does not read before `deadline`.
    bool write_line(std::string_view line, Deadline deadline);
    // The next line, without its line break.
    Result<std::string, NoLine> read_line(Deadline deadline);
    pid_t pid() const { return pid_; }

private:
    LineProcess(pid_t pid, int socket) : pid_(pid), socket_(socket) {}
    // Waits until the socket is ready for `events`; false once `deadline` passes.
    bool ready(short events, Deadline deadline) const;

    pid_t pid_;
    int socket_;
    std::string buffer_;  // Read, not yet handed out.
};

}  // namespace quorvel::desktop
