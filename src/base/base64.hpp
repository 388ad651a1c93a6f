#pragma once
// Standard base64 (RFC 4648: A–Z, a–z, 0–9, "+", "/", with "=" padding), as documents travel in JSON.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base64 {

// The bytes, or none unless the text is canonical: a length that is a multiple of four, padding only at the end,
// and no bits set beyond the last byte.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvel::base64
