#pragma once
// Where the pill sits on screen, for the browser extension, which places its own panel beside the widget. A thread
// of its own tells every linked browser whenever the pill moved, so that moving the widget never waits on the
// bridge: moves that come quicker than the bridge takes them make one send, of the latest frame.
#include <functional>
#include <optional>

#include "bridge/handle.hpp"

namespace quorvel {
class App;
}

namespace quorvel::widget {

// The running bridge; none without one.
using BridgeSource = std::function<std::optional<web_bridge::BridgeHandle>()>;

// Tells every linked browser where the pill is (null before the first apply). Writes to the bridge's sockets:
// never on the main thread.
void send_frame(App& app, const web_bridge::BridgeHandle& bridge);

// Starts the frame thread, which sends only while a browser is linked. Once, before the event loop.
void send_frames(App& app, BridgeSource bridge);
// Any thread: the pill moved. Nothing without a frame thread.
void frame_moved(App& app);
// Ends the frame thread and waits for it; before the bridge goes. Nothing without one.
void stop_frames(App& app);

}  // namespace quorvel::widget
