#include "base/socket_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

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

}  // namespace
}  // namespace quorvel::sockets
