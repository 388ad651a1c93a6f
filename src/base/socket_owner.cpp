#include "base/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/descriptor.hpp"
#include "base/files.hpp"

namespace quorvel::sockets {

namespace {

// The words of a line, split at runs of spaces.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        auto end = std::min(line.find_first_of(" \t"), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return words;
}

template <class Number>
std::optional<Number> hex_number(std::string_view digits) {
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "0100007F:1F90" or 32 hex digits and a port. The kernel prints each 32-bit word of the address as it lies in
// memory, so copying the parsed words back as they are gives the address's bytes in network order.
std::optional<SocketEnd> parse_end(std::string_view word) {
    auto colon = word.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto digits = word.substr(0, colon);
    auto port = hex_number<std::uint16_t>(word.substr(colon + 1));
    if (!port || (digits.size() != 8 && digits.size() != 32)) return std::nullopt;
    SocketEnd end{.address = {}, .port = *port};
    std::size_t offset = 0;
    if (digits.size() == 8) {
        end.address[10] = 0xff;
        end.address[11] = 0xff;
        offset = 12;
    }
    for (std::size_t at = 0; at < digits.size(); at += 8, offset += 4) {
        auto part = hex_number<std::uint32_t>(digits.substr(at, 8));
        if (!part) return std::nullopt;
        std::memcpy(end.address.data() + offset, &*part, sizeof *part);
    }
    return end;
}

std::optional<SocketEnd> end_of(const sockaddr_storage& address) {
    SocketEnd end;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.address[10] = 0xff;
        end.address[11] = 0xff;
        std::memcpy(end.address.data() + 12, &v4.sin_addr, sizeof v4.sin_addr);
        end.port = ntohs(v4.sin_port);
        return end;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
        end.port = ntohs(v6.sin6_port);
        return end;
    }
    return std::nullopt;
}

// The address of a socket as the kernel's socket queries take it: four 32-bit words in network order, of which an
// IPv4 address fills the first.
void copy_address(const sockaddr_storage& from, __be32 (&to)[4], __be16& port) {
    if (from.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
        std::memcpy(&to[0], &v4.sin_addr, sizeof v4.sin_addr);
        port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
        std::memcpy(&to[0], &v6.sin6_addr, sizeof v6.sin6_addr);
        port = v6.sin6_port;
    }
}

// The two addresses of a TCP connection over IPv4 or IPv6.
struct Ends {
    sockaddr_storage own{}, peer{};
};

std::optional<Ends> inet_ends(int fd) {
    Ends ends;
    socklen_t own_length = sizeof ends.own, peer_length = sizeof ends.peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.own), &own_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_length) != 0 ||
        ends.own.ss_family != ends.peer.ss_family || (ends.own.ss_family != AF_INET && ends.own.ss_family != AF_INET6))
        return std::nullopt;
    return ends;
}

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

DiagRequest far_end_request(const Ends& ends) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(ends.own.ss_family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The far end's socket has the peer as its source and this socket as its destination.
    copy_address(ends.peer, request.body.id.idiag_src, request.body.id.idiag_sport);
    copy_address(ends.own, request.body.id.idiag_dst, request.body.id.idiag_dport);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// The kernel's answer about the socket of the request, waiting a second at the most.
std::optional<inet_diag_msg> ask_kernel(const DiagRequest& request) {
    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.ok()) return std::nullopt;
    timeval wait{.tv_sec = 1, .tv_usec = 0};
    (void)::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return std::nullopt;
    alignas(nlmsghdr) char reply[8192];
    auto length = ::recv(diag.get(), reply, sizeof reply, 0);
    if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    return *static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
}

}  // namespace

std::optional<unsigned> far_end_owner(int fd) {
    auto ends = inet_ends(fd);
    if (!ends) return std::nullopt;
    auto request = far_end_request(*ends);
    auto socket = ask_kernel(request);
    if (!socket || socket->id.idiag_sport != request.body.id.idiag_sport ||
        socket->id.idiag_dport != request.body.id.idiag_dport)
        return std::nullopt;
    // A connection that its listener holds as a request, or one that ended into a time-wait, is a small socket for
    // which the kernel reports root and no inode: the owner is unknown here, never root for that reason.
    if (socket->idiag_uid == 0 && socket->idiag_inode == 0) return std::nullopt;
    return socket->idiag_uid;
}

std::optional<unsigned> socket_owner(std::string_view table, const SocketEnd& local, const SocketEnd& remote) {
    constexpr std::size_t uid_column = 7;  // sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid
    while (!table.empty()) {
        auto line_end = std::min(table.find('\n'), table.size());
        auto words = words_of(table.substr(0, line_end));
        table.remove_prefix(std::min(line_end + 1, table.size()));
        if (words.size() <= uid_column || parse_end(words[1]) != local || parse_end(words[2]) != remote) continue;
        unsigned owner = 0;
        const auto& uid = words[uid_column];
        auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
        if (error == std::errc{} && end == uid.data() + uid.size()) return owner;
    }
    return std::nullopt;
}

bool far_end_is_own_user(int fd) {
    if (auto owner = far_end_owner(fd)) return *owner == ::geteuid();
    // Without the kernel's socket queries, its tables: they list every socket, several milliseconds to read.
    sockaddr_storage own{}, peer{};
    socklen_t own_length = sizeof own, peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
        return false;
    // The far end's line has the peer as its local end and this socket's own address as its remote end.
    auto local = end_of(peer);
    auto remote = end_of(own);
    if (!local || !remote) return false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto content = files::read(table);
        if (!content) continue;
        if (auto owner = socket_owner(*content, *local, *remote)) return *owner == ::geteuid();
    }
    return false;
}

}  // namespace quorvel::sockets
