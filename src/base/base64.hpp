#pragma once
// Base64 in its two alphabets (RFC 4648): the standard one ("+", "/"), padded with "=", as documents travel in JSON;
// and base64url ("-", "_") without padding, the form of tokens that travel in addresses.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base64 {

// The bytes, or none unless the text is canonical: a length that is a multiple of four, padding only at the end,
// and no bits set beyond the last byte.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvel::base64

namespace quorvel::base64url {

std::string encode(std::string_view bytes);
// The bytes of an unpadded text; none for a character outside the alphabet or a length that no bytes have.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvel::base64url
