#pragma once
// Whether a thread sleeps in the kernel on a lock, as one does that waits for a mutex (a futex) or a file lock
// held elsewhere: a test holds a lock, starts a thread, and acts once that thread has come to wait for it.
#include <sys/types.h>

#include <fstream>
#include <string>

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

}  // namespace quorvel::testing
