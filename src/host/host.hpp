#pragma once
// quorvel-web-host: the native-messaging host that a Chromium-family browser starts for the companion extension,
// with its pipe on standard input and output. It links the extension to the running agent over loopback TCP,
// relays frames whole in both directions without looking into them, and starts the agent when asked before
// linking. Its only messages are single lines on standard error.
#include <chrono>
#include <filesystem>
#include <utility>

#include "bridge/bridge_file.hpp"
#include "bridge/error.hpp"

namespace quorvel::host {

// How long the browser has to ask for a launch before the host dials.
constexpr auto launch_window = std::chrono::milliseconds(300);
constexpr auto dial_timeout = std::chrono::seconds(8);
constexpr auto probe_timeout = std::chrono::milliseconds(300);
constexpr auto connect_timeout = std::chrono::milliseconds(500);
constexpr auto dial_pause = std::chrono::milliseconds(200);

// The bridge file read again at every attempt, and a connected socket; NotConnected once the time-out passed.
web_bridge::BridgeResult<std::pair<web_bridge::BridgeFile, int>> dial(const std::filesystem::path& bridge_file,
                                                                      std::chrono::milliseconds timeout);

// Starts the agent of the bundle that holds this program, detached: its own session, no shell, standard streams
// on /dev/null and no other descriptor, so that the browser's pipe still ends when this program does.
// The bundle, or none when this program is not inside one.
std::optional<std::filesystem::path> own_bundle();
bool launch_agent(const std::filesystem::path& bundle);

// The whole program; returns only an exit status, though any of its threads may end the process first.
int run();

}  // namespace quorvel::host
