#include "net/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "base/files.hpp"

namespace quorvel::net {

namespace {

std::string system_reason(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A connection blocks on its reads, each bounded by the read time-out; the listener's non-blocking mode is not
// inherited on Linux, but setting it plainly keeps that true everywhere. Failures leave the defaults.
void make_blocking_with_timeout(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{.tv_sec = LoopbackConnection::read_timeout.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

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

// Whether the socket at the other end of `connection`, which came from `peer`, belongs to this process's user. Its
// line in the kernel's tables has the peer as local end and this connection's own address as remote end.
bool from_own_user(int connection, const sockaddr_storage& peer) {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&own), &length) != 0) return false;
    auto remote = end_of(own);
    auto local = end_of(peer);
    if (!remote || !local) return false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto content = files::read(table);
        if (!content) continue;
        if (auto owner = socket_owner(*content, *local, *remote)) return *owner == ::geteuid();
    }
    return false;
}

}  // namespace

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

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackConnection::~LoopbackConnection() { close_fd(fd_); }

std::string LoopbackConnection::read_head() {
    std::string head;
    char buffer[chunk];
    // One limit for the whole head, not for each read: a peer that trickles a byte at a time would otherwise hold
    // the one listener, and the sign-in it waits for, for hours.
    auto deadline = std::chrono::steady_clock::now() + read_timeout;
    while (head.size() <= largest_head && head.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
        auto got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

bool LoopbackConnection::write_all(std::string_view reply) {
    while (!reply.empty()) {
        auto sent = ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        reply.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

Result<LoopbackListener, std::string> LoopbackListener::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(system_reason("socket"));
    LoopbackListener listener(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(system_reason("bind 127.0.0.1:0"));
    if (::listen(fd, 16) != 0) return fail(system_reason("listen"));
    return listener;
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackListener::~LoopbackListener() { close_fd(fd_); }

std::optional<std::uint16_t> LoopbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin_port);
}

Result<LoopbackListener::Accepted, std::string> LoopbackListener::accept(std::chrono::milliseconds wait) {
    pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fail(system_reason("poll"));
    if (ready <= 0) return Accepted{NoConnectionYet{}};
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    int connection = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return Accepted{NoConnectionYet{}};
        return fail(system_reason("accept"));
    }
    // Anyone on this machine may connect to a loopback port, and the request's state is on the browser's command
    // line for all to read: another user's callback would sign the agent into that user's account.
    if (!from_own_user(connection, peer)) {
        close_fd(connection);
        return Accepted{NoConnectionYet{}};
    }
    make_blocking_with_timeout(connection);
    return Accepted{LoopbackConnection(connection)};
}

}  // namespace quorvel::net
