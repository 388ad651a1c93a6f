/*
 * Gives each kind of bridge error its text for display, fixed or carried by the error.
 */
#include "bridge/error.hpp"

namespace quorvel::web_bridge {

std::string BridgeError::display() const {
    switch (kind) {
        case Kind::NotConnected: return "the browser extension is not connected";
        case Kind::Disconnected: return "the browser extension disconnected";
        case Kind::Timeout: return "the browser extension did not answer in time";
        case Kind::Rejected:
        case Kind::Protocol: return text;
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new kind is not handled.
    return text;
}

}  // namespace quorvel::web_bridge
