/*
 * Opens a TCP listener that only this computer can reach and hands its descriptor to the caller,
 * who has to close it.
 */
#include "support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvel::testing {

LoopbackSocket listen_on_loopback(int backlog) {
    LoopbackSocket listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for a free one; getsockname() then writes the chosen port
    // into this same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A test server that could not listen fails its test here, not later as a refused connection.
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, backlog) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, since close() may overwrite errno.
        std::error_code error(errno, std::generic_category());
        if (listener.fd >= 0) ::close(listener.fd);
        throw std::system_error(error, "listening on the loopback");
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

}  // namespace quorvel::testing
