#include "base/base64url.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Base64url, DecodesWhatItEncodesAndRefusesOtherText) {
    for (std::string_view bytes : {std::string_view(""), std::string_view("a"), std::string_view("ab"),
                                   std::string_view("abc"), std::string_view("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(base64url::decode(base64url::encode(bytes)), std::string(bytes));
    EXPECT_FALSE(base64url::decode("abcde"));  // No bytes end after six bits.
    EXPECT_FALSE(base64url::decode("ab+/"));   // The other alphabet.
    EXPECT_FALSE(base64url::decode("YQ=="));   // Padding is the caller's to remove.
}

}  // namespace
}  // namespace quorvel
