#pragma once
// Whether a thread sleeps in the kernel on a lock (a futex), as one does that waits for a mutex held elsewhere: a
// test holds a lock, starts a thread, and acts once that thread has come to wait for it.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace quorvel::testing {

inline bool waits_on_a_lock(pid_t thread) {
    std::ifstream wchan("/proc/self/task/" + std::to_string(thread) + "/wchan");
    std::string where;
    wchan >> where;
    return where.find("futex") != std::string::npos;
}

}  // namespace quorvel::testing
