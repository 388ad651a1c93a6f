// Text from outside in any encoding: invalid UTF-8 and lone surrogates must never throw.
#include "base/text.hpp"
#include "base/text_properties.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto input = fuzzing::as_text(data, size);
    (void)text::trim(input);
    (void)text::to_upper(input);
    (void)text::to_lower(input);
    (void)text::scalar_length(input);
    (void)text::utf16_length(input);
    auto valid = text::make_valid_utf8(input);
    if (!text::is_valid_utf8(valid)) __builtin_trap();
    (void)text::words(valid);
    return 0;
}
