#pragma once
// One message on the wire, in both directions and on both legs of the host program: a 32-bit little-endian
// length N (1 to 16 MiB), then N bytes of JSON text. No terminator, no padding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::web_bridge::frame {

constexpr std::size_t max_length = 16 * 1024 * 1024;

struct FrameError {
    enum class Kind { BadLength, TooLarge, EndOfStream, Io };
    Kind kind = Kind::Io;
    std::string text;  // "bad frame length", "frame too large", "failed to fill whole buffer", or the system's.
};

// Reads exactly one frame from a socket or pipe, blocking; a split frame is gathered, a joined one left whole.
Result<std::string, FrameError> read_frame(int fd);

// Writes the header and body in one gathered write, so that the body is never copied. On a socket the write never
// raises SIGPIPE: a vanished peer is an error like any other.
Result<void, FrameError> write_frame(int fd, std::string_view body);

// The four header bytes of a body of `length` bytes.
std::array<unsigned char, 4> header(std::uint32_t length);

}  // namespace quorvel::web_bridge::frame
