#pragma once
// base64url (A–Z, a–z, 0–9, "-", "_") without padding: the form of tokens that travel in addresses.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base64url {

std::string encode(std::string_view bytes);
// The bytes of an unpadded text; none for a character outside the alphabet or a length that no bytes have.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvel::base64url
