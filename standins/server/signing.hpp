#pragma once
// Signed storage addresses: an HMAC-SHA256, under a key drawn anew for each server, of the method, the storage
// path, the content type and the expiry. The PUT or GET that carries a valid one needs no bearer token.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::standin {

class Signer {
public:
    Signer();

    std::string sign(std::string_view method, std::string_view storage_path, std::string_view content_type,
                     std::int64_t expires) const;
    // Compares in constant time.
    bool verify(std::string_view method, std::string_view storage_path, std::string_view content_type,
                std::int64_t expires, std::string_view signature) const;

private:
    std::string key_;
};

}  // namespace quorvel::standin
