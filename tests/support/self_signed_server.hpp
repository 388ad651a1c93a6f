#pragma once
// A TLS server on loopback whose self-made certificate names 127.0.0.1 correctly but that no system root signed:
// what a client must refuse. It takes one connection, shakes hands and, when that succeeds, sends `reply`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::testing {

class SelfSignedServer {
public:
    SelfSignedServer(const std::filesystem::path& folder, std::string reply = {});
    ~SelfSignedServer();
    SelfSignedServer(const SelfSignedServer&) = delete;
    SelfSignedServer& operator=(const SelfSignedServer&) = delete;

    // Makes the key and the certificate with openssl; false where openssl cannot.
    bool make_certificate() const;
    // Starts answering; the port to connect to.
    std::uint16_t start();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorvel::testing
