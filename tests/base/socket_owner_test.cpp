#include "base/socket_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace quorvel::sockets {
namespace {

SocketEnd end_at(const char* address, std::uint16_t port) {
    SocketEnd end{.address = {}, .port = port};
    in6_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET6, address, &parsed), 1) << address;
    std::memcpy(end.address.data(), &parsed, sizeof parsed);
    return end;
}

// As a little-endian machine prints it: the listener on 127.0.0.1:54321 (0xD431), the socket it accepted, and the
// sockets of three peers, one of them through an IPv6 socket.
constexpr std::string_view tcp_table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:D431 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4101 1\n"
    "   1: 0100007F:D431 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 4102 1\n"
    "   2: 0100007F:A1B2 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 4103 1\n"
    "   3: 0100007F:A1B3 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 4104 1\n";
constexpr std::string_view tcp6_table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:A1B4 0000000000000000FFFF00000100007F:D431 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 4105 1\n";

TEST(SocketOwner, IsTheUidOfTheLineFromThePeerToTheListener) {
    auto listener = end_at("::ffff:127.0.0.1", 0xD431);
    struct Case {
        std::string_view table;
        std::uint16_t peer_port;
        std::optional<unsigned> owner;
    };
    for (const auto& [table, peer_port, owner] : {
             Case{tcp_table, 0xA1B2, 1000},          // ours; the accepted socket's line, reversed, does not count
             Case{tcp_table, 0xA1B3, 1001},          // another user's
             Case{tcp_table, 0xA1B5, std::nullopt},  // no such line
             Case{tcp6_table, 0xA1B4, 1002},         // an IPv6 socket that reached the IPv4 listener
             Case{tcp6_table, 0xA1B2, std::nullopt},
         })
        EXPECT_EQ(socket_owner(table, end_at("::ffff:127.0.0.1", peer_port), listener), owner) << peer_port;
    EXPECT_EQ(socket_owner(tcp_table, listener, end_at("::ffff:127.0.0.1", 0xA1B2)), 1000u);
}

// A connected pair on the loopback of `family`: the connecting socket and the one the listener accepted.
struct Pair {
    int connecting = -1;
    int accepted = -1;
    ~Pair() {
        for (int fd : {connecting, accepted})
            if (fd >= 0) ::close(fd);
    }
};

bool connect_pair(int family, Pair& pair) {
    int listener = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    }
    bool made = ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (made) {
        pair.connecting = ::socket(family, SOCK_STREAM, 0);
        made = ::connect(pair.connecting, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
               (pair.accepted = ::accept(listener, nullptr, nullptr)) >= 0;
    }
    ::close(listener);
    return made;
}

TEST(SocketOwner, TheKernelNamesUsAsTheOwnerOfBothEndsOfOurOwnConnection) {
    for (int family : {AF_INET, AF_INET6}) {
        Pair pair;
        if (!connect_pair(family, pair)) {
            EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";  // A machine may have no IPv6 loopback.
            continue;
        }
        for (int fd : {pair.connecting, pair.accepted}) {
            EXPECT_EQ(far_end_owner(fd), ::geteuid()) << family;
            EXPECT_TRUE(far_end_is_own_user(fd)) << family;
        }
    }
}

// An IPv6 socket speaking IPv4, at either end: the query for the far end is made in this socket's family, with
// mapped addresses on the IPv6 side, and the kernel still answers it, without the tables.
TEST(SocketOwner, TheKernelNamesTheOwnerAcrossAnIPv6SocketSpeakingIPv4) {
    for (bool listener_v6 : {true, false}) {
        int listener = ::socket(listener_v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int connecting = ::socket(listener_v6 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
        sockaddr_storage bound{}, target{};
        socklen_t length = sizeof bound;
        if (listener_v6) {
            int dual = 0;
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
            reinterpret_cast<sockaddr_in6&>(bound) = {.sin6_family = AF_INET6, .sin6_addr = in6addr_any};
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        if (::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            EXPECT_FALSE(listener_v6) << "no IPv4 loopback";  // A machine may have no IPv6 at all.
            for (int fd : {listener, connecting}) ::close(fd);
            continue;
        }
        if (listener_v6) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(target);
            v4.sin_family = AF_INET;
            v4.sin_port = reinterpret_cast<sockaddr_in6&>(bound).sin6_port;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = reinterpret_cast<sockaddr_in&>(bound).sin_port;
            ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr), 1);
        }
        ASSERT_EQ(::connect(connecting, reinterpret_cast<sockaddr*>(&target), sizeof target), 0) << listener_v6;
        int accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        for (int fd : {connecting, accepted}) EXPECT_EQ(far_end_owner(fd), ::geteuid()) << listener_v6;
        for (int fd : {listener, connecting, accepted}) ::close(fd);
    }
}

// A loopback listener of the user `uid` that keeps each connection half-open, as a request, until its first
// bytes come: the kernel's socket query names no owner for such a request. Runs in a child process, which ends
// when `done` is written to.
struct DeferringListener {
    pid_t child = -1;
    std::uint16_t port = 0;
    int done = -1;
    ~DeferringListener() {
        if (done >= 0) ::close(done);
        if (child > 0) ::waitpid(child, nullptr, 0);
    }
};

bool listen_deferring(uid_t uid, DeferringListener& listener) {
    int ready[2], finished[2];
    if (::pipe(ready) != 0 || ::pipe(finished) != 0) return false;
    listener.child = ::fork();
    if (listener.child == 0) {
        ::close(ready[0]);
        ::close(finished[1]);
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int seconds = 30;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(3);
        std::uint16_t port = ntohs(address.sin_port);
        if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(4);
        char byte;
        (void)::read(finished[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(finished[0]);
    listener.done = finished[1];
    bool made = listener.child > 0 && ::read(ready[0], &listener.port, sizeof listener.port) == sizeof listener.port;
    ::close(ready[0]);
    return made;
}

// Until its first bytes, the far end of a connection is a request that the kernel's query reports as root's: its
// owner is the listener's, ours or another user's, never root for that reason alone.
TEST(SocketOwner, AConnectionNotYetTakenByItsListenerIsTheListenersOwners) {
    struct Case {
        uid_t listener_uid;
        bool own;
    };
    for (auto [listener_uid, own] : {Case{::geteuid(), true}, Case{65534, false}}) {
        if (listener_uid != ::geteuid() && ::geteuid() != 0) continue;  // Taking on another user needs root.
        DeferringListener listener;
        ASSERT_TRUE(listen_deferring(listener_uid, listener)) << listener_uid;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(far_end_is_own_user(fd), own) << listener_uid;
        ::close(fd);
    }
}

TEST(SocketOwner, NothingIsNamedForASocketWithoutAFarEnd) {
    int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(far_end_owner(unconnected), std::nullopt);
    EXPECT_FALSE(far_end_is_own_user(unconnected));
    ::close(unconnected);
    EXPECT_EQ(far_end_owner(-1), std::nullopt);
}

}  // namespace
}  // namespace quorvel::sockets
