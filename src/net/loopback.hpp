#pragma once
// A small HTTP listener on 127.0.0.1, for the browser to hand a one-time answer back to the agent (the sign-in
// callback). It reads one request head a connection and writes one whole reply; it is no web server. Never
// reachable from another machine: it binds the loopback address only; and other users of this machine, who can read
// the request off the browser's command line, are not let in either.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/descriptor.hpp"
#include "base/result.hpp"

namespace quorvel::net {

// One accepted connection. Closed when destroyed.
class LoopbackConnection {
public:
    // Reads of at most this many bytes at a time; the whole head waits at most read_timeout.
    static constexpr std::size_t chunk = 2048;
    static constexpr std::chrono::seconds read_timeout{5};
    // A head is read until its blank line, or until more than this many bytes came.
    static constexpr std::size_t largest_head = 16383;

    explicit LoopbackConnection(Descriptor fd) : fd_(std::move(fd)) {}

    // The bytes of the request head as they came, possibly cut short by a failed read, a time-out or the peer's
    // end: the caller decides what it is.
    std::string read_head();
    // Writes the whole reply; false when the peer went away first.
    bool write_all(std::string_view reply);
    // Ends the connection now: the peer reads its end.
    void close() { fd_.reset(); }

private:
    Descriptor fd_;
};

// What one wait for a connection gave.
struct NoConnectionYet {};

class LoopbackListener {
public:
    // Binds 127.0.0.1 on a port that the system picks.
    static Result<LoopbackListener, std::string> bind();

    // The bound port; none when the system would not tell it.
    std::optional<std::uint16_t> port() const;

    // Waits at most `wait` for a connection. NoConnectionYet when none came, and when the peer's socket is not
    // this process's user's (or its owner cannot be found): that connection is closed unanswered, and the listener
    // goes on. An error when accepting failed for another reason, after which the listener is of no further use.
    using Accepted = std::variant<LoopbackConnection, NoConnectionYet>;
    Result<Accepted, std::string> accept(std::chrono::milliseconds wait);

private:
    explicit LoopbackListener(Descriptor fd) : fd_(std::move(fd)) {}
    Descriptor fd_;
};

}  // namespace quorvel::net
