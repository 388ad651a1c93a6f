#pragma once
// Whether a thread sleeps in the kernel on a lock, as one does that waits for a mutex (a futex) or a file lock
// held elsewhere: a test holds a lock, starts a thread, and acts once that thread has come to wait for it.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "base/log.hpp"

namespace quorvel::testing {

inline std::string kernel_wait_of(pid_t thread) {
    std::ifstream wchan("/proc/self/task/" + std::to_string(thread) + "/wchan");
    std::string where;
    wchan >> where;
    return where;
}

inline bool waits_on_a_lock(pid_t thread) { return kernel_wait_of(thread).find("futex") != std::string::npos; }

// flock(2), as files::update takes it.
inline bool waits_on_a_file_lock(pid_t thread) { return kernel_wait_of(thread).starts_with("locks_"); }

// The thread that writes the first log line beginning with `start`, from then on; for a test that acts once that
// thread has come to wait for a lock after the line.
class LoggingThread {
public:
    explicit LoggingThread(std::string start)
        : sink_(log::add_sink([this, start = std::move(start)](const log::Line& line) {
              pid_t none = 0;
              if (line.message.starts_with(start)) tid_.compare_exchange_strong(none, ::gettid());
          })) {}
    LoggingThread(const LoggingThread&) = delete;
    LoggingThread& operator=(const LoggingThread&) = delete;
    ~LoggingThread() { log::remove_sink(sink_); }

    bool waits_on_a_lock() const {
        auto tid = tid_.load();
        return tid != 0 && testing::waits_on_a_lock(tid);
    }
    bool waits_on_a_file_lock() const {
        auto tid = tid_.load();
        return tid != 0 && testing::waits_on_a_file_lock(tid);
    }

private:
    std::atomic<pid_t> tid_{0};
    int sink_;
};

}  // namespace quorvel::testing
