#include "base/text_decompose.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quorvel::text {

std::string decomposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_FAILURE(status) || nfd == nullptr) return std::string(text);
    auto result = nfd->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace quorvel::text
