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

TEST(Base64url, DecodesWhatItEncodesAndRefusesOtherText) {
    for (std::string_view bytes : {std::string_view(""), std::string_view("a"), std::string_view("ab"),
                                   std::string_view("abc"), std::string_view("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(base64url::decode(base64url::encode(bytes)), std::string(bytes));
    EXPECT_FALSE(base64url::decode("abcde"));  // No bytes end after six bits.
    EXPECT_FALSE(base64url::decode("ab+/"));   // The other alphabet.
    EXPECT_FALSE(base64url::decode("YQ=="));   // Padding is the caller's to remove.
}

// The alphabets differ in their last two digits only: the same bytes, each in its own form.
TEST(Base64, BothAlphabetsGiveTheSameBytes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"+/+/", "-_-_"},
        {"TWFu", "TWFu"},
        {"+w==", "-w"},
        {"//8=", "__8"},
    };
    for (const auto& [standard, url] : cases) {
        auto bytes = base64::decode(standard);
        ASSERT_TRUE(bytes) << standard;
        EXPECT_EQ(base64url::decode(url), bytes) << url;
        EXPECT_EQ(base64url::encode(*bytes), url) << standard;
    }
}

}  // namespace
}  // namespace quorvel
