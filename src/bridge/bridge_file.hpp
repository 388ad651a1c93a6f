#pragma once
// "web-bridge.json": where the agent listens and the secret a host program must present. Written by the agent at
// each start of its bridge with a new port and token, owner-only; read by the host program at each dial.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "bridge/error.hpp"

namespace quorvel::web_bridge {

struct BridgeFile {
    std::uint16_t port = 0;
    std::string token;
};

constexpr auto json_record(std::type_identity<BridgeFile>) {
    return json::record("BridgeFile", json::field("port", &BridgeFile::port, json::required),
                        json::field("token", &BridgeFile::token, json::required));
}

namespace server {

// $XDG_CONFIG_HOME/QuorvelAgent/web-bridge.json; none without a configuration folder.
std::optional<std::filesystem::path> bridge_path();

// NotConnected when the file cannot be read, Protocol with the reader's message when it is not a BridgeFile.
BridgeResult<BridgeFile> load_bridge(const std::filesystem::path& path);

// Pretty-printed, "port" then "token"; the file is 0600 before it holds anything, and replaced whole.
BridgeResult<void> write_bridge(const std::filesystem::path& path, const BridgeFile& file);

// 32 bytes of the system's random source as 64 lowercase hexadecimal characters.
std::string new_token();

// Compares in time that depends only on the lengths, so that a wrong guess tells nothing about the token.
bool tokens_equal(std::string_view presented, std::string_view token);

}  // namespace server
}  // namespace quorvel::web_bridge
