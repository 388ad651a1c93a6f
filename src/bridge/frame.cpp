/*
 * Moves whole length-prefixed messages over a blocking descriptor. A read takes the four header
 * bytes first and sizes the body from them; a write hands header and body to the system together
 * and resumes after a partial send. Both retry when a signal interrupts them and return other
 * failures as a FrameError. Nothing here locks, so callers must keep two threads from reading, or
 * writing, the same descriptor at once.
 */
#include "bridge/frame.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::web_bridge::frame {
namespace {

FrameError system_error(int code) { return {FrameError::Kind::Io, std::strerror(code)}; }

// Reads exactly `size` bytes; an end of stream inside them is an error, as it cuts a frame.
Result<void, FrameError> read_exactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::read(fd, data, size);
        // A peer that closes between two frames ends here too, at the first header byte, with the
        // same error as a cut frame.
        if (got == 0) return fail(FrameError{FrameError::Kind::EndOfStream, "failed to fill whole buffer"});
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        // A read may return less than asked: with 10 bytes wanted and 4 received, the next pass
        // asks for 6, placed after those 4.
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

// sendmsg keeps MSG_NOSIGNAL on sockets; pipes (the host's standard output) fall back to writev.
ssize_t gathered_write(int fd, iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    // ENOTSOCK means that nothing was sent, so offering the same parts again cannot duplicate
    // bytes.
    if (sent < 0 && errno == ENOTSOCK) sent = ::writev(fd, parts, count);
    return sent;
}

}  // namespace

// Shifts give the same order on every host: a length of 300 becomes 44, 1, 0, 0.
std::array<unsigned char, 4> header(std::uint32_t length) {
    return {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
}

Result<std::string, FrameError> read_frame(int fd) {
    unsigned char bytes[4];
    TRY(read_exactly(fd, reinterpret_cast<char*>(bytes), sizeof bytes));
    // The top byte is widened first, as 128 or more shifted by 24 would not fit the int it
    // promotes to.
    std::uint32_t length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
    // Checked before the allocation, so a corrupt header cannot ask for gigabytes. The body stays
    // unread, so the stream is no longer at a frame boundary.
    if (length == 0 || length > max_length) return fail(FrameError{FrameError::Kind::BadLength, "bad frame length"});
    std::string body(length, '\0');
    TRY(read_exactly(fd, body.data(), body.size()));
    return body;
}

Result<void, FrameError> write_frame(int fd, std::string_view body) {
    if (body.size() > max_length) return fail(FrameError{FrameError::Kind::TooLarge, "frame too large"});
    auto head = header(static_cast<std::uint32_t>(body.size()));
    // iovec has no const form; the cast is sound because sending only reads the bytes.
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    int first = 0;
    while (first < 2) {
        ssize_t sent = gathered_write(fd, parts + first, 2 - first);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        // If 6 bytes of a 4-byte header and 10-byte body went out, the header is passed over, 2
        // remain, and the body resumes at offset 2 with 8 to go.
        auto left = static_cast<std::size_t>(sent);
        while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return {};
}

}  // namespace quorvel::web_bridge::frame
