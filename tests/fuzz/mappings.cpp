// Field mappings as the server sends them or the mapping file on disk holds them: a list, one mapping or one
// target. Each reader gives a value or its refusal, never a fault, and what it accepts is written back to bytes
// that read again to the same bytes.
#include <cstdlib>

#include "core/ehr/mapping_record.hpp"
#include "split.hpp"

namespace {

using namespace quorvel::ehr_mapping;

template <class Parse>
void reads_back_the_same(std::string_view bytes, Parse parse) {
    auto first = parse(bytes);
    if (!first) return;
    auto written = to_bytes(*first);
    auto again = parse(written);
    if (!again || to_bytes(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = quorvel::fuzzing::as_text(data, size);
    reads_back_the_same(bytes, [](std::string_view text) { return parse_mappings(text); });
    reads_back_the_same(bytes, [](std::string_view text) { return parse_mapping(text); });
    reads_back_the_same(bytes, [](std::string_view text) { return parse_target(text); });
    return 0;
}
