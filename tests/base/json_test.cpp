#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {
namespace {

struct NumberCase {
    std::string text;
    std::optional<std::int64_t> signed_value;
    std::optional<std::uint64_t> unsigned_value;
};

// What other programs send is read as it is written: the parser keeps large whole numbers unsigned and negative ones
// signed, and neither reader may wrap one into the other's range.
TEST(JsonNumbers, WholeNumbersReadOnlyWhenTheyFit) {
    const NumberCase cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"-1", -1, std::nullopt},
        {"9223372036854775807", INT64_MAX, 9223372036854775807ULL},
        {"9223372036854775808", std::nullopt, 9223372036854775808ULL},
        {"18446744073709551615", std::nullopt, UINT64_MAX},
        {"-9223372036854775808", INT64_MIN, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"\"7\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto object = json::parse("{\"n\":" + c.text + "}");
        ASSERT_TRUE(object) << c.text;
        EXPECT_EQ(json::int_at(*object, "n"), c.signed_value) << c.text;
        EXPECT_EQ(json::unsigned_at(*object, "n"), c.unsigned_value) << c.text;
        EXPECT_EQ(json::as_int((*object)["n"]), c.signed_value) << c.text;
        EXPECT_EQ(json::as_unsigned((*object)["n"]), c.unsigned_value) << c.text;
    }
}

// A value built in code is a signed integer even when it is positive: it reads as unsigned all the same.
TEST(JsonNumbers, AMissingKeyOrANonObjectIsAbsentAndBuiltValuesRead) {
    json::Json built = {{"n", std::int64_t{5}}, {"m", std::int64_t{-5}}};
    EXPECT_EQ(json::unsigned_at(built, "n"), 5U);
    EXPECT_EQ(json::unsigned_at(built, "m"), std::nullopt);
    EXPECT_EQ(json::unsigned_at(built, "absent"), std::nullopt);
    EXPECT_EQ(json::unsigned_at(json::Json::array({1, 2}), "n"), std::nullopt);
    EXPECT_EQ(json::int_at(json::Json(3), "n"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
