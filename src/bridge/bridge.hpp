#pragma once
// Starting the bridge: a loopback listener, the bridge file with a new token, an accept thread, and one reader
// thread a linked browser. The Bridge owns all of it; dropping it closes the listener and every link (the
// bridge file stays, and goes stale).
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/clock.hpp"
#include "bridge/error.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {

// A host that dials and sends nothing, or not the right hello, is closed after this long without a reply.
constexpr Duration handshake_limit = std::chrono::seconds(5);
// With several browsers linked, how long each may take to say whether it is focused.
constexpr Duration ping_timeout = std::chrono::milliseconds(400);

class Bridge {
public:
    // Listens on 127.0.0.1 at a port the system picks and writes port and token to `bridge_file`. Protocol with
    // the system's text when the socket, the folder or the file cannot be made.
    static BridgeResult<Bridge> start_at(const std::filesystem::path& bridge_file, Clock& clock = real_clock());
    // start_at the bridge path of this user; Protocol "no config directory" without one.
    static BridgeResult<Bridge> install(Clock& clock = real_clock());

    Bridge(Bridge&&) noexcept = default;
    Bridge& operator=(Bridge&&) noexcept = delete;
    ~Bridge();

    BridgeHandle handle() const { return BridgeHandle(inner_); }
    std::uint16_t port() const;

private:
    explicit Bridge(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace quorvel::web_bridge
