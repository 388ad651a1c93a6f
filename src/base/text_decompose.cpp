#include "base/text_decompose.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quorvel::text {
namespace {

icu::UnicodeString to_icu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The text in Form D; none when the normaliser cannot be had.
std::optional<std::string> nfd(const icu::UnicodeString& source) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return std::nullopt;
    auto result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace

std::string decomposed(std::string_view text) { return nfd(to_icu(text)).value_or(std::string(text)); }

std::string lower_decomposed(std::string_view text) {
    auto lower = to_icu(text).toLower(icu::Locale::getRoot());
    if (auto out = nfd(lower)) return *out;
    std::string out;
    lower.toUTF8String(out);
    return out;
}

}  // namespace quorvel::text
