// Base64 from outside: an exam's request files from the browser (the standard alphabet) and the payload of a token
// from the server (base64url). Neither decoder may read past its input, and base64url gives back any bytes it
// encoded.
#include <cstdlib>

#include "base/base64.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto text = fuzzing::as_text(data, size);
    (void)base64::decode(text);
    (void)base64url::decode(text);
    if (base64url::decode(base64url::encode(text)) != std::string(text)) std::abort();
    return 0;
}
