// What the update server sends: a manifest's version, and a minisign signature file over a package. The input is
// "key NUL signature file NUL package" or "candidate NUL running".
#include "core/update/minisign.hpp"
#include "core/update/version.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto [key_text, signature, package] = fuzzing::split<3>(fuzzing::as_text(data, size));
    (void)update::newer(key_text, signature);
    auto key = update::read_public_key(key_text);
    (void)update::verify(key ? *key : update::PublicKey{}, signature, package);
    return 0;
}
