#pragma once
// base64url (A–Z, a–z, 0–9, "-", "_") without padding: the form of tokens that travel in addresses.
#include <string>
#include <string_view>

namespace quorvel::base64url {

std::string encode(std::string_view bytes);

}  // namespace quorvel::base64url
