// The tolerant JSON reader, which every cache, state file and server reply goes through: what it reads is written
// back and must read again the same.
#include "base/json.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto text = fuzzing::as_text(data, size);
    if (auto value = json::parse(text)) {
        auto again = json::parse(json::dump(*value));
        if (!again || *again != *value) __builtin_trap();
    }
    return 0;
}
