#include "net/loopback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// A peer that sends a byte now and then, each well within the time-out, never gets to hold the listener past it:
// the limit is the whole head's.
TEST(LoopbackConnection, APeerThatTricklesItsHeadIsCutOffAtTheTimeOut) {
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener);
    int peer = connect_to(*listener->port());
    std::atomic<bool> done = false;
    std::thread trickle([&] {
        while (!done) {
            (void)::send(peer, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(250ms);
        }
    });
    auto accepted = listener->accept(1s);
    ASSERT_TRUE(accepted);
    auto* connection = std::get_if<LoopbackConnection>(&*accepted);
    ASSERT_NE(connection, nullptr);
    auto head = connection->read_head();
    done = true;
    trickle.join();
    ::close(peer);
    // About one byte each 250 ms for 5 s; read on per read, it would go on to 16 KiB, for over an hour.
    EXPECT_LT(head.size(), 100u);
    EXPECT_FALSE(head.empty());
}

}  // namespace
}  // namespace quorvel::net
