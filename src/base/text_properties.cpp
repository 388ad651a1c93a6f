#include "base/text_properties.hpp"

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace quorvel::text {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0; }

bool is_numeric(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = std::string_view::npos;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t here = offset;
        bool space = is_white_space(decode(text, offset));
        if (space && start != std::string_view::npos) {
            found.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) found.push_back(text.substr(start));
    return found;
}

}  // namespace quorvel::text
