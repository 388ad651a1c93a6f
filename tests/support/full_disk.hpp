#pragma once
// A disk that fills for this process, made real by a file size limit: a write that would take a file past `bytes`
// fails as on a full disk instead of stopping the process. For the child process of a death test, since every
// thread of the process sees the same limit.
#include <sys/resource.h>

#include <csignal>

namespace quorvel::testing {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &room_);
        auto full = room_;
        full.rlim_cur = bytes;
        std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDisk() { make_room(); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // The disk has room again.
    void make_room() { ::setrlimit(RLIMIT_FSIZE, &room_); }

private:
    struct rlimit room_ {};
};

}  // namespace quorvel::testing
