/*
 * Makes and checks the signatures of storage addresses as lower-case hex text. verify signs the
 * same four fields again and compares, so nothing is kept per address and a signature holds only
 * under the key that made it.
 */
#include "standins/server/signing.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorvel::standin {

Signer::Signer() : key_(32, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) != 1)
        throw std::runtime_error("no random bytes for the signing key");
}

std::string Signer::sign(std::string_view method, std::string_view storage_path, std::string_view content_type,
                         std::int64_t expires) const {
    auto message = fmt::format("{}\n{}\n{}\n{}", method, storage_path, content_type, expires);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    std::string hex;
    // Two digits a byte: 0x0a gives "0a", and the 32 bytes of a SHA-256 digest give 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool Signer::verify(std::string_view method, std::string_view storage_path, std::string_view content_type,
                    std::int64_t expires, std::string_view signature) const {
    auto expected = sign(method, storage_path, content_type, expires);
    // The lengths must match first, since CRYPTO_memcmp reads expected.size() bytes from both
    // sides. The expiry counts here as a signed field only; it is not compared with a clock.
    return signature.size() == expected.size() &&
           CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

}  // namespace quorvel::standin
