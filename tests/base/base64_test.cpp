#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Base64, DecodesOnlyCanonicalText) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"+/+/", "\xfb\xff\xbf"},
        {"TWE", std::nullopt},   // Padding missing.
        {"TR==", std::nullopt},  // Bits beyond the last byte.
        {"TW=u", std::nullopt},  // Padding inside.
        {"TW-_", std::nullopt},  // The address-safe alphabet is another one.
        {"TQ===", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        auto decoded = base64::decode(text);
        if (bytes)
            EXPECT_EQ(decoded, std::optional<std::string>(std::string(*bytes))) << text;
        else
            EXPECT_EQ(decoded, std::nullopt) << text;
    }
}

}  // namespace
}  // namespace quorvel
