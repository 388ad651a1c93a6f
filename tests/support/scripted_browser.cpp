/*
 * Speaks a length-prefixed JSON protocol over a loopback socket, in the place of a real browser
 * extension. link() waits for the bridge file, connects, exchanges the hello synchronously, and
 * only then creates the object, whose reader thread takes over all reading. That thread records
 * each request, wakes the waiting test, runs the script and sends the reply under the request's
 * id. The mutex guards the script, the records and the closed flag, which the test thread shares
 * with the reader.
 */
#include "support/scripted_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.hpp"

namespace quorvel::testing {

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Small frames leave at once instead of being held back until earlier data is acknowledged.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::string frame_bytes(std::string_view body) {
    auto length = static_cast<std::uint32_t>(body.size());
    // Lowest byte first: a body of 300 bytes gets the head 2C 01 00 00.
    std::string bytes{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 24)};
    bytes.append(body);
    return bytes;
}

bool send_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return; otherwise SIGPIPE could end the whole test process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

namespace {
// The limit applies to each wait for bytes, not to the whole read. After a false return some bytes
// may already be consumed, so the stream no longer stands at the start of a frame.
bool read_exactly(int fd, char* data, std::size_t size, std::chrono::milliseconds limit) {
    while (size > 0) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
        ssize_t got = ::read(fd, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
}  // namespace

std::optional<std::string> read_frame_within(int fd, std::chrono::milliseconds limit) {
    unsigned char head[4];
    if (!read_exactly(fd, reinterpret_cast<char*>(head), 4, limit)) return std::nullopt;
    // The top byte is widened to unsigned before its shift, as 128 or more shifted by 24 does not
    // fit an int. The head 2C 01 00 00 gives 44 + 256 = 300.
    std::uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t{head[3]} << 24);
    std::string body(length, '\0');
    if (!read_exactly(fd, body.data(), length, limit)) return std::nullopt;
    return body;
}

bool closed_without_reply(int fd, std::chrono::milliseconds limit) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte;
    // Zero means an orderly end of stream; a byte received or a read error both give false.
    return ::read(fd, &byte, 1) == 0;
}

namespace {

// The bridge file, once the agent's bridge has written it: the agent writes it off its main thread, so a test that
// links at once may come before it (a few seconds at most).
std::optional<json::Json> bridge_file_of(const std::filesystem::path& bridge_file) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        if (auto text = files::read(bridge_file))
            if (auto file = json::parse(*text); file && file->contains("port")) return file;
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::unique_ptr<ScriptedBrowser> ScriptedBrowser::link(const std::filesystem::path& bridge_file, Script script,
                                                       std::optional<std::int32_t> browser_pid) {
    auto file = bridge_file_of(bridge_file);
    if (!file) return nullptr;
    int fd = connect_loopback((*file)["port"].get<std::uint16_t>());
    if (fd < 0) return nullptr;
    json::Json hello = {{"op", "hello"}, {"token", (*file)["token"]}};
    if (browser_pid) hello["browserPid"] = *browser_pid;
    send_bytes(fd, frame_bytes(json::dump(hello)));
    auto answer = read_frame_within(fd);
    // An absent answer compares unequal to the text, so a timeout or a closed connection ends here
    // too. The match is exact, key order and spacing included.
    if (answer != R"({"ok":true,"op":"hello"})") {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ScriptedBrowser>(new ScriptedBrowser(fd, std::move(script)));
}

ScriptedBrowser::ScriptedBrowser(int fd, Script script) : fd_(fd), script_(std::move(script)) {
    // Started in the body, once every member that serve() uses is initialised.
    reader_ = std::thread([this] { serve(); });
}

// The order matters: the shutdown wakes the reader from its poll, the join waits for it, and only
// then is the descriptor released, so its number cannot be reused while the reader still holds it.
ScriptedBrowser::~ScriptedBrowser() {
    close();
    reader_.join();
    ::close(fd_);
}

void ScriptedBrowser::serve() {
    while (auto body = read_frame_within(fd_, std::chrono::hours(1))) {
        auto request = json::parse(*body).value_or(json::Json());
        Script script;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
            // The script is copied so that it runs without the lock: it may take its time, or call
            // requests() or set_script() itself.
            script = script_;
        }
        // Waiters wake before the reply is sent, so await_messages() proves arrival, not an
        // answer.
        changed_.notify_all();
        if (!request.contains("id")) continue;
        std::optional<json::Json> reply = script ? script(request) : json::Json{{"ok", true}};
        if (!reply) continue;
        (*reply)["id"] = request["id"];
        send(*reply);
    }
}

void ScriptedBrowser::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<json::Json> ScriptedBrowser::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<json::Json> ScriptedBrowser::operations() const {
    std::vector<json::Json> kept;
    // requests() takes the lock and returns a copy; locking here as well would deadlock.
    for (auto& request : requests())
        if (request.value("op", "") != "ping" && request.value("op", "") != "widgetFrame") kept.push_back(request);
    return kept;
}

bool ScriptedBrowser::await_messages(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The count runs from the start of the link: after three messages, waiting for one more takes
    // 4.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
}

void ScriptedBrowser::send(const json::Json& message) const { send_raw(frame_bytes(json::dump(message))); }

void ScriptedBrowser::send_raw(std::string_view bytes) const { send_bytes(fd_, bytes); }

void ScriptedBrowser::close() {
    std::lock_guard lock(mutex_);
    // Only a shutdown: the descriptor stays valid for the reader until the destructor closes it.
    if (!closed_) ::shutdown(fd_, SHUT_RDWR);
    closed_ = true;
}

}  // namespace quorvel::testing
