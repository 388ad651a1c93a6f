#pragma once
// A program started by a test or a benchmark, whose standard output is read line by line on a thread of its own
// (standard error goes to /dev/null). Stopped with SIGTERM and waited for when it goes out of scope.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ChildProcess {
public:
    using Moment = std::chrono::steady_clock::time_point;

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line that holds `part`, with the moment it was read; none after `limit` or at the output's end.
    std::optional<std::pair<std::string, Moment>> next(const std::string& part,
                                                       std::chrono::steady_clock::duration limit);
    // Drops the lines read so far.
    void forget();
    pid_t pid() const { return pid_; }

private:
    void read_lines();

    pid_t pid_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<std::string, Moment>> lines_;
    bool ended_ = false;
};

}  // namespace quorvel::testing
