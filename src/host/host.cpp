#include "host/host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/socket_owner.hpp"
#include "bridge/frame.hpp"
#include "host/frame_queue.hpp"

extern char** environ;

namespace quorvel::host {
namespace {

namespace fs = std::filesystem;
using web_bridge::BridgeError;
using web_bridge::BridgeFile;
namespace frame = web_bridge::frame;

constexpr int browser_in = 0;
constexpr int browser_out = 1;

// Every thread may end the program; no cleanup runs, so nothing half-done is flushed by another thread.
[[noreturn]] void end(int status) { std::_Exit(status); }

[[noreturn]] void fail_with(const std::string& text) {
    std::string line = "quorvel-web-host: " + text + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    end(1);
}

bool connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (done != 0 && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        done = ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                   ? 0
                   : -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return done == 0;
}

// Any user of the machine may listen on the port of a bridge file left by an agent that has quit; the host hands
// the browser only to a listener of its own user, never to another's program that would then read and write pages.
std::optional<int> connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (connect_within(fd, port, connect_timeout) && sockets::far_end_is_own_user(fd)) return fd;
    ::close(fd);
    return std::nullopt;
}

bool is_launch_request(const std::string& body) {
    auto message = json::parse(body);
    return message && message->is_object() && json::string_at(*message, "op") == "launch";
}

[[noreturn]] void answer_launch(const fs::path& bridge_file) {
    bool launched = false;
    if (auto probe = dial(bridge_file, probe_timeout)) {
        ::close(probe->second);  // The agent runs: no hello, the probe just closes.
    } else if (auto bundle = own_bundle()) {
        launched = launch_agent(*bundle);
        std::string line = "quorvel-web-host: agent " + std::string(launched ? "launched" : "not launched") + " (" +
                           bundle->string() + ")\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    auto reply = launched ? R"({"launched":true,"ok":true})" : R"({"launched":false,"ok":true})";
    if (auto sent = frame::write_frame(browser_out, reply); !sent) fail_with(sent.error().text);
    end(0);
}

void handshake(int agent, const BridgeFile& file) {
    // The browser that started this host is its parent: the agent writes into a page only while that browser is
    // the program in front, never into another browser's page behind it.
    json::OrderedJson hello = {{"browserPid", ::getppid()}, {"op", "hello"}, {"token", file.token}};
    if (auto sent = frame::write_frame(agent, json::dump(hello)); !sent) fail_with(sent.error().text);
    auto answer = frame::read_frame(agent);
    if (!answer) fail_with(answer.error().text);
    auto message = json::read<json::Json>(*answer);
    if (!message) fail_with(message.error().message);
    if (!message->is_object() || json::bool_at(*message, "ok") != true)
        fail_with(BridgeError::rejected("agent refused the connection").display());
}

// Browser -> queue. The browser closing its pipe, or a bad length, ends the program quietly.
void read_browser(FrameQueue& queue) {
    while (auto body = frame::read_frame(browser_in)) queue.push(std::move(*body));
    end(0);
}

// Queue -> agent, the pending first frame first.
void write_agent(FrameQueue& queue, std::optional<std::string> pending, int agent) {
    if (pending && !frame::write_frame(agent, *pending)) {
        ::shutdown(agent, SHUT_RDWR);
        end(0);
    }
    while (auto body = queue.pop())
        if (!frame::write_frame(agent, *body)) break;
    ::shutdown(agent, SHUT_RDWR);
    end(0);
}

// Agent -> browser, on the main thread until either side fails.
[[noreturn]] void relay_agent(int agent) {
    while (true) {
        auto body = frame::read_frame(agent);
        if (!body) fail_with(body.error().text);
        if (auto written = frame::write_frame(browser_out, *body); !written) fail_with(written.error().text);
    }
}

}  // namespace

web_bridge::BridgeResult<std::pair<BridgeFile, int>> dial(const fs::path& bridge_file,
                                                          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto file = web_bridge::server::load_bridge(bridge_file))
            if (auto fd = connect_to(file->port)) return std::pair{std::move(*file), *fd};
        if (std::chrono::steady_clock::now() >= deadline) return fail(BridgeError::not_connected());
        std::this_thread::sleep_for(dial_pause);
    }
}

std::optional<fs::path> own_bundle() {
    std::error_code error;
    auto self = fs::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    auto bundle = self.parent_path().parent_path().parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    return bundle;
}

bool launch_agent(const fs::path& bundle) {
    auto agent = (bundle / "Contents" / "bin" / "quorvel-agent").string();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);  // The agent must not inherit the ignored SIGPIPE.
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = 0;
    char* argv[] = {agent.data(), nullptr};
    int started = posix_spawn(&pid, agent.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started == 0;
}

int run() {
    std::signal(SIGPIPE, SIG_IGN);  // A vanished browser or agent is a write error, never a signal.
    auto bridge_file = web_bridge::server::bridge_path();
    if (!bridge_file) fail_with("no config directory");
    static FrameQueue queue;
    std::thread(read_browser, std::ref(queue)).detach();
    auto first = queue.pop_for(launch_window);
    if (first && is_launch_request(*first)) answer_launch(*bridge_file);
    auto linked = dial(*bridge_file, dial_timeout);
    if (!linked) fail_with(linked.error().display());
    auto [file, agent] = std::move(*linked);
    int on = 1;
    ::setsockopt(agent, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    handshake(agent, file);
    if (auto notice = frame::write_frame(browser_out, R"({"op":"linked"})"); !notice) fail_with(notice.error().text);
    std::thread(write_agent, std::ref(queue), std::move(first), agent).detach();
    relay_agent(agent);
}

}  // namespace quorvel::host
