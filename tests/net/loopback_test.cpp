#include "net/loopback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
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

// The browser runs as the doctor, as the agent does: its connection gets through.
TEST(LoopbackListener, AcceptsAConnectionFromItsOwnUser) {
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener);
    int peer = connect_to(*listener->port());
    auto accepted = listener->accept(1s);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(std::holds_alternative<LoopbackConnection>(*accepted));
    ::close(peer);
}

// Another user of the machine who read the request's state off the browser's command line is shut out unanswered,
// and the doctor's own browser still gets through after it.
TEST(LoopbackListener, ClosesAConnectionFromAnotherUserAndGoesOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener);
    auto port = *listener->port();
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The child's verdict is its exit status: 0 when the listener closed on it without a byte.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        constexpr std::string_view request = "GET /callback?code=theirs&state=read HTTP/1.1\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Closed over an unread request, the end comes as a reset rather than an orderly one.
        char reply[64];
        auto got = ::recv(fd, reply, sizeof reply, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1);
    }
    auto refused = listener->accept(5s);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<NoConnectionYet>(*refused));
    int status = -1;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    int own = connect_to(port);
    auto accepted = listener->accept(1s);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(std::holds_alternative<LoopbackConnection>(*accepted));
    ::close(own);
}

}  // namespace
}  // namespace quorvel::net
