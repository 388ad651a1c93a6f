#pragma once
// Signatures of update packages in the minisign format: an Ed25519 key, and a signature of the package (or of its
// BLAKE2b-512 hash) followed by a signature of the trusted comment. Nothing of a package is used before both of
// them verify against the public key that the build carries.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::update {

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The key as the build setting holds it: the base64 of a whole minisign public-key file, or the file itself, or
// only its key line.
Result<PublicKey, std::string> read_public_key(std::string_view text);

// Checks `message` against the text of a ".minisig" file.
Result<void, std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view message);

}  // namespace quorvel::update
