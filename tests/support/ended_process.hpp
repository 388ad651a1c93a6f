#pragma once
// The id of a process that has ended: a child that exits at once, reaped, so that no process runs under that id
// until the system hands it out again.
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::testing {

inline pid_t ended_process_id() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace quorvel::testing
