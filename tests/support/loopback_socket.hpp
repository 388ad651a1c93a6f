#pragma once
// A listening TCP socket on 127.0.0.1 at a port that the system chooses, for test servers written with plain
// sockets.
#include <cstdint>

namespace quorvel::testing {

struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
};

LoopbackSocket listen_on_loopback(int backlog);

}  // namespace quorvel::testing
