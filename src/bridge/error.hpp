#pragma once
// The error of every bridge operation, and of the host program when it cannot reach the agent.
#include <fmt/format.h>

#include <string>

#include "base/result.hpp"

namespace quorvel::web_bridge {

struct BridgeError {
    enum class Kind { NotConnected, Disconnected, Timeout, Rejected, Protocol };
    Kind kind = Kind::Protocol;
    std::string text;  // Only Rejected and Protocol carry one.

    static BridgeError not_connected() { return {Kind::NotConnected, {}}; }
    static BridgeError disconnected() { return {Kind::Disconnected, {}}; }
    static BridgeError timeout() { return {Kind::Timeout, {}}; }
    static BridgeError rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }
    static BridgeError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }

    // "the browser extension is not connected", ..., or the carried text.
    std::string display() const;
    // Whether the request may have reached the page and done its work there: only one that was never sent, and
    // one that the page refused outright, surely did nothing. After any other error, writing the same text again
    // by another road could put it twice in the page.
    bool may_have_reached_page() const { return kind != Kind::NotConnected && kind != Kind::Rejected; }
    bool operator==(const BridgeError&) const = default;
};

template <class T>
using BridgeResult = Result<T, BridgeError>;

}  // namespace quorvel::web_bridge

template <>
struct fmt::formatter<quorvel::web_bridge::BridgeError> : fmt::formatter<std::string_view> {
    auto format(const quorvel::web_bridge::BridgeError& error, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(error.display(), context);
    }
};
