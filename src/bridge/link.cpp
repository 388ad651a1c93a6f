#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/log.hpp"
#include "bridge/bridge.hpp"
#include "bridge/bridge_file.hpp"
#include "bridge/frame.hpp"
#include "bridge/link_state.hpp"

namespace quorvel::web_bridge {
namespace {

constexpr std::string_view target = "quorvel_agent_web_bridge::server";
// How often a handshake in progress looks at the clock and at a stop of the bridge.
constexpr auto handshake_slice = std::chrono::milliseconds(20);

std::string system_text() { return std::strerror(errno); }

BridgeResult<std::pair<int, std::uint16_t>> listen_on_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(BridgeError::protocol(system_text()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        auto error = BridgeError::protocol(system_text());
        ::close(fd);
        return fail(error);
    }
    return std::pair{fd, ntohs(address.sin_port)};
}

// Waits until `fd` has bytes, the deadline passes on the bridge's clock, or the bridge stops.
bool await_bytes(Inner& inner, int fd, TimePoint deadline) {
    while (!inner.stopping) {
        if (inner.clock.now() >= deadline) return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(handshake_slice.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// Reads the first frame within the handshake limit, never a byte beyond it.
std::optional<std::string> first_frame(Inner& inner, int fd) {
    auto deadline = inner.clock.now() + handshake_limit;
    std::string bytes;
    std::size_t need = 4;
    while (bytes.size() < need) {
        if (!await_bytes(inner, fd, deadline)) return std::nullopt;
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, need - bytes.size()), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
        if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
        if (need == 4 && bytes.size() == 4) {
            auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
            std::uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t{head[3]} << 24);
            if (length == 0 || length > frame::max_length) return std::nullopt;
            need += length;
        }
    }
    return bytes.substr(4);
}

struct Hello {
    std::optional<std::int32_t> browser_pid;
};

// A hello with the right token; the browser's process id is kept only when it is a plausible one.
std::optional<Hello> hello_of(const Inner& inner, const std::string& body) {
    auto message = json::parse(body);
    if (!message || !message->is_object()) return std::nullopt;
    auto op = message->find("op");
    auto token = message->find("token");
    if (op == message->end() || *op != "hello" || token == message->end() || !token->is_string() ||
        !server::tokens_equal(token->get_ref<const std::string&>(), inner.token))
        return std::nullopt;
    Hello hello;
    if (auto pid = message->find("browserPid"); pid != message->end() && pid->is_number_integer()) {
        auto value = pid->get<std::int64_t>();
        if (value > 0 && value <= std::numeric_limits<std::int32_t>::max())
            hello.browser_pid = static_cast<std::int32_t>(value);
    }
    return hello;
}

void read_loop(const std::shared_ptr<Inner>& inner, const std::shared_ptr<Live>& live);

// Linked before the hello answer goes out, and under the writer lock, so that the browser that reads the answer
// finds itself linked and no request can overtake the answer.
void adopt(const std::shared_ptr<Inner>& inner, int fd, const Hello& hello) {
    auto live = std::make_shared<Live>(fd, hello.browser_pid);
    std::unique_lock writer(live->writer);
    inner->connections.with([&](auto& list) { list.push_back(live); });
    inner->connected = true;
    if (!frame::write_frame(fd, R"({"ok":true,"op":"hello"})")) {
        live->shut = true;
        writer.unlock();
        inner->connections.with([&](auto& list) {
            std::erase(list, live);
            inner->connected = !list.empty();
        });
        return;
    }
    {
        std::lock_guard lock(inner->readers_mutex);
        ++inner->readers;
    }
    writer.unlock();
    spawn("quorvel-web-bridge-read", [inner, live](std::stop_token) { read_loop(inner, live); });
}

// A connection is linked only after a whole, valid hello; before that nothing is ever written to it.
void handshake(const std::shared_ptr<Inner>& inner, int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto body = first_frame(*inner, fd);
    auto hello = body ? hello_of(*inner, *body) : std::nullopt;
    if (!hello) {
        ::close(fd);
        return;
    }
    adopt(inner, fd, *hello);
}

// The file goes out before the first accept, so a host that read it finds the listener; write_atomic replaces it
// whole, so a host that reads it meanwhile sees the last run's file, never half of this one.
BridgeResult<void> publish(Inner& inner) {
    auto written = server::write_bridge(inner.file, {inner.port, inner.token});
    if (!written) {
        log::warn(target, "web bridge not started: {}", written.error());
        return written;
    }
    log::info(target, "web bridge listening on 127.0.0.1:{}", inner.port);
    return {};
}

void accept_loop(const std::shared_ptr<Inner>& inner, std::promise<BridgeResult<void>> file_written) {
    auto published = publish(*inner);
    file_written.set_value(published);
    if (!published) return;
    while (!inner->stopping) {
        int fd = ::accept4(inner->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);  // Let descriptors free up.
            continue;
        }
        handshake(inner, fd);
    }
}

void dispatch(Inner& inner, Live& live, json::Json message) {
    if (auto id = message.find("id"); id != message.end() && id->is_string()) {
        auto slot = take_pending(live, id->get_ref<const std::string&>());
        if (slot) slot->deliver(std::move(message));  // A late or unknown id is dropped.
        return;
    }
    if (!message.contains("event")) return;
    auto handler = inner.handler.get();
    if (handler) (*handler)(message);
}

void unlink(Inner& inner, const std::shared_ptr<Live>& live) {
    auto waiting = live->pending.with([](Pending& pending) {
        pending.closed = true;
        return std::exchange(pending.slots, {});
    });
    for (auto& [id, slot] : waiting) slot->deliver(fail(BridgeError::disconnected()));
    {
        std::lock_guard lock(live->writer);
        live->shut = true;
        ::shutdown(live->fd, SHUT_RDWR);
    }
    inner.connections.with([&](auto& list) {
        std::erase(list, live);
        inner.connected = !list.empty();
    });
}

void read_loop(const std::shared_ptr<Inner>& inner, const std::shared_ptr<Live>& live) {
    while (auto body = frame::read_frame(live->fd)) {
        auto message = json::parse(*body);
        if (message && message->is_object()) dispatch(*inner, *live, std::move(*message));
    }
    unlink(*inner, live);
    std::lock_guard lock(inner->readers_mutex);
    --inner->readers;
    inner->readers_done.notify_all();
}

}  // namespace

Live::~Live() { ::close(fd); }

Inner::~Inner() { ::close(listener); }

BridgeResult<Bridge> Bridge::start_at(const std::filesystem::path& bridge_file, Clock& clock) {
    auto [listener, port] = TRY(listen_on_loopback());
    auto inner = std::make_shared<Inner>(clock, server::new_token(), port, listener, bridge_file);
    std::promise<BridgeResult<void>> file_written;
    inner->file_written = file_written.get_future().share();
    inner->accept_task =
        spawn("quorvel-web-bridge", [inner, written = std::move(file_written)](std::stop_token) mutable {
            accept_loop(inner, std::move(written));
        });
    return Bridge(std::move(inner));
}

BridgeResult<void> Bridge::await_file() const { return inner_->file_written.get(); }

BridgeResult<Bridge> Bridge::install(Clock& clock) {
    auto path = server::bridge_path();
    if (!path) return fail(BridgeError::protocol("no config directory"));
    return start_at(*path, clock);
}

std::uint16_t Bridge::port() const { return inner_->port; }

Bridge::~Bridge() {
    if (!inner_) return;
    inner_->stopping = true;
    ::shutdown(inner_->listener, SHUT_RDWR);  // Wakes the accept thread.
    inner_->accept_task.wait();
    for (auto& live : inner_->connections.get()) {
        std::lock_guard lock(live->writer);
        live->shut = true;
        ::shutdown(live->fd, SHUT_RDWR);  // Ends its reader, which unlinks it.
    }
    std::unique_lock lock(inner_->readers_mutex);
    inner_->readers_done.wait(lock, [&] { return inner_->readers == 0; });
}

}  // namespace quorvel::web_bridge
