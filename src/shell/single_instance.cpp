#include "shell/single_instance.hpp"

#include "base/descriptor.hpp"
#include "base/log.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace quorvel::instance {

namespace {

constexpr std::string_view log_target = "quorvel_agent::instance";
// A launch that stalls while handing over must not block the listener, nor the other way round.
constexpr timeval exchange_timeout{5, 0};
constexpr int bind_attempts = 5;

std::pair<sockaddr_un, socklen_t> address_of(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace.
    auto length = std::min(name.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

bool same_user(int socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void set_timeouts(int socket) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &exchange_timeout, sizeof(exchange_timeout));
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &exchange_timeout, sizeof(exchange_timeout));
}

bool send_all(int socket, std::string_view data) {
    while (!data.empty()) {
        auto sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the first line feed; none when the peer closes first or sends more than `limit`.
std::optional<std::string> read_line(int socket, std::size_t limit) {
    std::string line;
    char c = 0;
    while (line.size() <= limit) {
        if (::recv(socket, &c, 1, 0) != 1) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// Connected to a running instance: hands the URL over. None when nobody listens under the name.
std::optional<Result<Claim, std::string>> hand_over(const std::string& name, const std::string& url) {
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.ok()) return fail(std::string("socket: ") + std::strerror(errno));
    auto [address, length] = address_of(name);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return std::nullopt;
    if (!same_user(socket.get())) return fail(std::string("the agent's socket is held by another user"));
    set_timeouts(socket.get());
    // The hand-over is one line; a URL cannot hold a line break.
    const std::string line = url.find('\n') == std::string::npos ? url : std::string();
    if (!send_all(socket.get(), line + "\n")) return fail(std::string("the running agent did not take the hand-over"));
    auto answer = read_line(socket.get(), 16);
    if (answer == "refused") return fail(std::string(refused_text));
    if (answer != "ok") return fail(std::string("the running agent did not take the hand-over"));
    return Claim{HandedOver{}};
}

std::optional<Descriptor> listen_on(const std::string& name) {
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.ok()) return std::nullopt;
    auto [address, length] = address_of(name);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return std::nullopt;
    if (::listen(socket.get(), 8) != 0) return std::nullopt;
    return socket;
}

}  // namespace

struct Listener::State {
    Descriptor socket;
    OnHandOver on_hand_over;
    Descriptor stop_read;
    Descriptor stop_write;
    std::thread thread;
};

namespace {

void serve(int socket, const OnHandOver& on_hand_over) {
    Descriptor peer(::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.ok()) return;
    if (!same_user(peer.get())) {
        log::warn(log_target, "a launch of another user was refused");
        return;
    }
    set_timeouts(peer.get());
    auto url = read_line(peer.get(), largest_url);
    if (!url) return;
    // Answered once the agent has taken the URL or refused it, so that a refused link is never lost unnoticed.
    send_all(peer.get(), on_hand_over(std::move(*url)) ? "ok\n" : "refused\n");
}

}  // namespace

Listener::Listener(int socket, OnHandOver on_hand_over) : state_(std::make_shared<State>()) {
    state_->socket = Descriptor(socket);
    state_->on_hand_over = std::move(on_hand_over);
    int stop[2] = {-1, -1};
    if (::pipe2(stop, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    state_->stop_read = Descriptor(stop[0]);
    state_->stop_write = Descriptor(stop[1]);
    state_->thread = std::thread([state = state_.get()] {
        while (true) {
            std::array<pollfd, 2> waits{{{state->socket.get(), POLLIN, 0}, {state->stop_read.get(), POLLIN, 0}}};
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;  // The destructor asks to stop.
            if (waits[0].revents & POLLIN) serve(state->socket.get(), state->on_hand_over);
        }
    });
}

Listener::~Listener() {
    state_->stop_write.reset();
    state_->thread.join();
}

std::string default_name() {
    // Journeys that run side by side, each on its own display, name an instance of their own.
    if (const char* name = std::getenv("QUORVEL_INSTANCE"); name && *name) return name;
    return "quorvel-agent." + std::to_string(::getuid());
}

Result<Claim, std::string> claim(const std::string& name, const std::string& url, OnHandOver on_hand_over) {
    // Two launches at once: the one that loses the bind finds the winner on its next try.
    for (int attempt = 0; attempt < bind_attempts; ++attempt) {
        if (auto handed = hand_over(name, url)) return std::move(*handed);
        if (auto socket = listen_on(name))
            return Claim{std::make_unique<Listener>(socket->release(), std::move(on_hand_over))};
        if (errno != EADDRINUSE) return fail(std::string("listen: ") + std::strerror(errno));
    }
    return fail(std::string("the agent's socket is taken but nobody answers on it"));
}

}  // namespace quorvel::instance
