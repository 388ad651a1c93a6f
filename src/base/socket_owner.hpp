#pragma once
// Who owns the other end of a loopback TCP connection. Any user of the machine may connect to a loopback port, or
// listen on one that a program of ours left; the kernel names the owner of each end.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::sockets {

// One end of a TCP connection: an IPv6 address (an IPv4 one in its mapped form ::ffff:a.b.c.d) and a port.
struct SocketEnd {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const SocketEnd&) const = default;
};

// The owner (column "uid") of the socket that `table`, in the form of /proc/net/tcp or /proc/net/tcp6, lists with
// the local end `local` and the remote end `remote`; none when no line has both.
std::optional<unsigned> socket_owner(std::string_view table, const SocketEnd& local, const SocketEnd& remote);

// The owner of the socket at the other end of the connected `fd`, as the kernel's socket query finds it by its two
// ends, in microseconds; none when the query is not answered, or answers for a request not yet taken by its
// listener or a time-wait, whose owner it does not report (the tables name a request's listener).
std::optional<unsigned> far_end_owner(int fd);

// Whether the socket at the other end of the connected `fd` belongs to this process's user; false when the
// tables do not say.
bool far_end_is_own_user(int fd);

}  // namespace quorvel::sockets
