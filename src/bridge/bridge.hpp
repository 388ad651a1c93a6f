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
    // Listens on 127.0.0.1 at a port the system picks; Protocol with the system's text when the socket cannot be
    // made. Port and token go to `bridge_file` from the accept thread, since its fsync can take a loaded disk
    // hundreds of milliseconds: the caller, often the main thread, does not wait for it. Links are taken only
    // once the file is written; a file that cannot be written is logged as "web bridge not started" and none is.
    static BridgeResult<Bridge> start_at(const std::filesystem::path& bridge_file, Clock& clock = real_clock());
    // start_at the bridge path of this user; Protocol "no config directory" without one.
    static BridgeResult<Bridge> install(Clock& clock = real_clock());

    Bridge(Bridge&&) noexcept = default;
    Bridge& operator=(Bridge&&) noexcept = delete;
    ~Bridge();

    // Waits until the bridge file is written, or could not be (Protocol with the system's text). Never on the
    // main thread.
    BridgeResult<void> await_file() const;

    BridgeHandle handle() const { return BridgeHandle(inner_); }
    std::uint16_t port() const;

private:
    explicit Bridge(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace quorvel::web_bridge
