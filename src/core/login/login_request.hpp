#pragma once
// One browser sign-in attempt and the pure rules around it: the proof key (PKCE, method S256), the sign-in page's
// address, and which callback addresses belong to the attempt. No state, no network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::auth {

// The agent's own callback address; the browser or the loopback listener brings its query back.
inline constexpr std::string_view callback_prefix = "quorvel-agent://auth/callback";

// A plain value, copied freely. `verifier` and `state` are never logged: either lets someone else finish the
// sign-in in the doctor's name.
struct LoginRequest {
    std::string verifier;               // 32 random bytes, base64url without padding: 43 characters.
    std::string state;                  // 32 other random bytes, written the same way; the callback must echo it.
    std::optional<std::uint16_t> port;  // The loopback listener's, when one runs.

    // Fresh verifier and state from the system's secure random source; an error when it failed.
    static Result<LoginRequest, std::string> make();

    // "{web app}/desktop-login?challenge=…&state=…[&port=…]", the web app's trailing "/" removed.
    std::string url(std::string_view web_app) const;
    // The code of a callback address that belongs to this request: the right prefix, a well-formed query and
    // this request's state. None otherwise, and none when it carries no code.
    std::optional<std::string> code_from(std::string_view url) const;
};

// base64url without padding of the SHA-256 digest of the verifier's bytes.
std::string challenge_of(std::string_view verifier);

// "%" and two hexadecimal digits become that byte; any other "%" and "+" stay; the result is valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace quorvel::auth
