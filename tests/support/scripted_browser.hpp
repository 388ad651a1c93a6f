#pragma once
// A browser extension that follows a script, on the real loopback socket of a bridge: it says hello with the
// token of the bridge file, records every request, and answers each as the test says.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace quorvel::testing {

// A connected loopback socket (close-on-exec), or -1.
int connect_loopback(std::uint16_t port);
// The bytes of one frame: the little-endian length, then the body.
std::string frame_bytes(std::string_view body);
// Writes all of `bytes`; false when the peer is gone.
bool send_bytes(int fd, std::string_view bytes);
// The next frame's body, or none at the end of the stream (or after `limit`).
std::optional<std::string> read_frame_within(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Whether the peer closed the connection within `limit`, without sending anything first.
bool closed_without_reply(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5));

class ScriptedBrowser {
public:
    // Given a request, the reply's members ("id" is added), or none to stay silent.
    using Script = std::function<std::optional<json::Json>(const json::Json& request)>;

    // Dials the bridge that wrote `bridge_file` and shakes hands, naming `browser_pid` as its browser when given, as
    // the host does; none when the hello is not answered.
    static std::unique_ptr<ScriptedBrowser> link(const std::filesystem::path& bridge_file, Script script = {},
                                                 std::optional<std::int32_t> browser_pid = std::nullopt);
    ~ScriptedBrowser();

    void set_script(Script script);
    // Every request received, in order, pings included.
    std::vector<json::Json> requests() const;
    // Requests other than "ping" and "widgetFrame".
    std::vector<json::Json> operations() const;
    // Blocks until `count` messages arrived (at most 5 s of real time).
    bool await_messages(std::size_t count) const;
    void send(const json::Json& message) const;
    void send_raw(std::string_view bytes) const;
    // Closes the connection, as a browser does when it quits.
    void close();
    int fd() const { return fd_; }

private:
    explicit ScriptedBrowser(int fd, Script script);
    void serve();

    int fd_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<json::Json> received_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace quorvel::testing
