#include "base/socket_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

TEST(SocketOwner, NothingIsNamedForASocketWithoutAFarEnd) {
    int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(far_end_owner(unconnected), std::nullopt);
    EXPECT_FALSE(far_end_is_own_user(unconnected));
    ::close(unconnected);
    EXPECT_EQ(far_end_owner(-1), std::nullopt);
}

}  // namespace
}  // namespace quorvel::sockets
