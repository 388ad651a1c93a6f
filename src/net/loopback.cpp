#include "net/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/socket_owner.hpp"

namespace quorvel::net {

namespace {

std::string system_reason(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A connection blocks on its reads, each bounded by the read time-out; the listener's non-blocking mode is not
// inherited on Linux, but setting it plainly keeps that true everywhere. Failures leave the defaults.
void make_blocking_with_timeout(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{.tv_sec = LoopbackConnection::read_timeout.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

std::string LoopbackConnection::read_head() {
    std::string head;
    char buffer[chunk];
    // One limit for the whole head, not for each read: a peer that trickles a byte at a time would otherwise hold
    // the one listener, and the sign-in it waits for, for hours.
    auto deadline = std::chrono::steady_clock::now() + read_timeout;
    while (head.size() <= largest_head && head.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = fd_.get(), .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
        auto got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

bool LoopbackConnection::write_all(std::string_view reply) {
    while (!reply.empty()) {
        auto sent = ::send(fd_.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        reply.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

Result<LoopbackListener, std::string> LoopbackListener::bind() {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) return fail(system_reason("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(system_reason("bind 127.0.0.1:0"));
    if (::listen(fd.get(), 16) != 0) return fail(system_reason("listen"));
    return LoopbackListener(std::move(fd));
}

std::optional<std::uint16_t> LoopbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin_port);
}

Result<LoopbackListener::Accepted, std::string> LoopbackListener::accept(std::chrono::milliseconds wait) {
    pollfd waiting{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fail(system_reason("poll"));
    if (ready <= 0) return Accepted{NoConnectionYet{}};
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    Descriptor connection(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (!connection.ok()) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return Accepted{NoConnectionYet{}};
        return fail(system_reason("accept"));
    }
    // Anyone on this machine may connect to a loopback port, and the request's state is on the browser's command
    // line for all to read: another user's callback would sign the agent into that user's account.
    if (!sockets::far_end_is_own_user(connection.get())) return Accepted{NoConnectionYet{}};
    make_blocking_with_timeout(connection.get());
    return Accepted{LoopbackConnection(std::move(connection))};
}

}  // namespace quorvel::net
