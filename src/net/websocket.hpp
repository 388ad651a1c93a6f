#pragma once
// A websocket client over Boost.Beast: "ws://" in the clear, "wss://" over TLS with the peer's certificate
// checked against the system's roots and its name. Opening (name lookup, TCP, TLS and the opening handshake)
// is limited to ten seconds on the given clock.
//
// The address may carry a credential in its query, so it never appears in an error text: errors name the
// host and port alone.
//
// One thread may read while another sends; reads, and sends, are each one at a time. Destroying the socket
// drops the connection without a closing handshake; close() is the polite end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quorvel::net {

// Opening a connection is given up after this long.
constexpr Duration websocket_connect_limit = std::chrono::seconds(10);

struct WebSocketError {
    enum class Kind { address, connect, tls, refused, timeout, io };
    Kind kind = Kind::io;
    std::string text;
};

// What one read gives, in the order the peer sent it. Pings and pongs are answered inside and never show.
namespace frame {
struct Text {
    std::string text;
};
struct Binary {
    std::string bytes;
};
// The peer closed; `reason` is absent when its close frame carried no status code.
struct Close {
    std::optional<std::string> reason;
};
// The connection ended without a close frame.
struct Ended {};
struct Failure {
    std::string text;
};
}  // namespace frame
using Incoming = std::variant<frame::Text, frame::Binary, frame::Close, frame::Ended, frame::Failure>;

struct WebSocketOptions {
    Clock* clock = nullptr;  // The real clock when null; only the opening limit reads it.
    Duration connect_limit = websocket_connect_limit;
};

class WebSocket {
public:
    // Blocks until the connection is open or has failed.
    static Result<std::unique_ptr<WebSocket>, WebSocketError> connect(std::string_view url,
                                                                      WebSocketOptions options = {});
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Sends one text frame and blocks until it is written.
    Result<void, WebSocketError> send_text(std::string_view text);
    // Blocks until the next frame, the end of the connection or an error.
    Incoming read();
    // Sends a close frame (normal closure) and waits for the peer's answer or a short limit; a pending read then
    // ends. The result is of no use to anyone, so there is none.
    void close();
    // Drops the connection at once, from any thread; a pending read or send ends.
    void abort();

    struct Impl;
    explicit WebSocket(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// "host:port" of a websocket address, for error texts; never its path or query.
std::string websocket_peer(std::string_view url);

}  // namespace quorvel::net
