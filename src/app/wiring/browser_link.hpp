#pragma once
// The dictation road's browser link over the real bridge. The road's platform is fixed before the bridge starts,
// so the link looks up the running bridge at every call: before it starts, and when it could not start, the link
// is simply not connected and the road pastes through the clipboard.
#include <memory>

#include "app/flow/platform.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Reads the App's Browser state at each call; any thread, and every call but connected() blocks on the bridge.
std::shared_ptr<flow::BrowserLink> bridge_link(App& app);

// Tells the running bridge how to know that a Chromium-family browser is in front: from the road's paste layer.
// After the bridge started; nothing without a bridge or a paste layer.
void connect_front_check(App& app);

}  // namespace quorvel::wiring
