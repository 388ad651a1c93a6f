/*
 * Tests the reading of JSON text into C++ structs and the writing of them back. A struct describes
 * itself through a json_record overload, which ties member names to member pointers and options
 * such as required, nullable and lenient; an enum lists its words through json_words. read starts
 * from the struct's own default values, takes either an object or a positional array, and returns
 * the record or an error whose message the tests inspect. write follows the declared field order,
 * so its output can be compared as text and read back to an equal record.
 */
#include "base/json_record.hpp"

#include <gtest/gtest.h>

namespace quorvel::json {
namespace {

enum class Colour { red, dark_blue };
// The type_identity argument carries the type without a value, and lets argument-dependent lookup
// find the overload in the enum's own namespace.
constexpr auto json_words(std::type_identity<Colour>) {
    return std::array{std::pair{Colour::red, std::string_view("red")},
                      std::pair{Colour::dark_blue, std::string_view("dark_blue")}};
}

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};
constexpr auto json_record(std::type_identity<Point>) {
    // Only x must be present: {"x": 5} reads as (5, 0), while {"y": 1} is refused for the missing
    // x.
    return record("Point", field("x", &Point::x, required), field("y", &Point::y));
}

struct Shape {
    std::string name = "unnamed";
    double weight = 1.5;
    std::uint64_t count = 7;
    std::optional<std::string> note;
    std::optional<Point> centre;
    std::vector<Point> corners;
    std::map<std::string, std::string> tags;
    Colour colour = Colour::red;
    std::optional<std::pair<std::int32_t, std::int32_t>> size;
    bool operator==(const Shape&) const = default;
};
// The order of the fields counts twice: the array form fills them by position, and write emits
// them in it. Moving one changes the meaning of arrays already written and the text expected
// below.
constexpr auto json_record(std::type_identity<Shape>) {
    return record("Shape", field("name", &Shape::name), field("weight", &Shape::weight), field("count", &Shape::count),
                  field("note", &Shape::note, nullable), field("centre", &Shape::centre, nullable),
                  field("corners", &Shape::corners), field("tags", &Shape::tags), field("colour", &Shape::colour),
                  field("size", &Shape::size, nullable));
}

TEST(JsonRecord, StartsFromDefaultsAndSkipsUnknownMembers) {
    // The unknown name appears twice, once with a nested value: both are skipped whole, and the
    // repeat is no duplicate error, as it would be for a declared strict field.
    auto shape = read<Shape>(R"({"count": 3, "other": {"deep": [1, {"x": 2}]}, "other": null})");
    ASSERT_TRUE(shape) << shape.error().message;
    Shape expected;
    expected.count = 3;
    EXPECT_EQ(*shape, expected);
}

TEST(JsonRecord, ReadsEveryKindOfField) {
    // The corners mix both forms in one array: [1, 2] fills x and y by position, and {"x": 5}
    // leaves y at 0. A whole number is also accepted for the double weight.
    auto shape = read<Shape>(R"({"name": "sq", "weight": 2, "note": "n", "centre": {"y": 4, "x": 3},
        "corners": [[1, 2], {"x": 5}], "tags": {"a": "1", "a": "2"}, "colour": "dark_blue", "size": [10, -20]})");
    ASSERT_TRUE(shape) << shape.error().message;
    EXPECT_EQ(shape->weight, 2.0);
    EXPECT_EQ(shape->centre, (Point{3, 4}));
    EXPECT_EQ(shape->corners, (std::vector<Point>{{1, 2}, {5, 0}}));
    EXPECT_EQ(shape->tags.at("a"), "2");  // A map keeps the last of a repeated name.
    EXPECT_EQ(shape->colour, Colour::dark_blue);
    EXPECT_EQ(shape->size, (std::pair{10, -20}));
}

TEST(JsonRecord, NullMeansAbsentOnlyWhereAccepted) {
    auto shape = read<Shape>(R"({"note": null, "centre": null})");
    ASSERT_TRUE(shape);
    EXPECT_FALSE(shape->note);
    // Without nullable, null is an error even for a vector; it stands neither for the default nor
    // for an empty list.
    EXPECT_FALSE(read<Shape>(R"({"name": null})"));
    EXPECT_FALSE(read<Shape>(R"({"corners": null})"));
}

TEST(JsonRecord, ReadsTheArrayFormPositionally) {
    auto shape = read<Shape>(R"(["sq", 4.5])");
    ASSERT_TRUE(shape) << shape.error().message;
    EXPECT_EQ(shape->name, "sq");
    EXPECT_EQ(shape->weight, 4.5);
    EXPECT_EQ(shape->count, 7u);
    // No field of Shape is required, so an array that stops before the first one is still a
    // complete record.
    EXPECT_EQ(read<Shape>("[]").value(), Shape{});
}

TEST(JsonRecord, RefusesWithThePlaceAndTheRecord) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The column counts from 1 and points at the last character read: in {"count": 1.0} the number
    // fills columns 11 to 13, so 13 is reported. A missing field is placed at the closing brace of
    // its own object, column 19 for the inner one here. The ten-element array is refused for its
    // length, although its first element is no string for name either. 3000000000 is above the i32
    // maximum of 2147483647.
    for (auto [text, message] : std::initializer_list<Case>{
             {R"({"name": "a",)"
              "\n"
              R"( "name": "b"})",
              "duplicate field `name` at line 2 column 7"},
             {R"({"count": 1.0})", "invalid type: floating point, expected u64 at line 1 column 13"},
             {R"({"count": -1})", "invalid value: integer out of range, expected u64 at line 1 column 12"},
             {R"({"centre": {"x": 3000000000}})", "integer out of range, expected i32"},
             {R"({"centre": {"y": 1}})", "missing field `x` at line 1 column 19"},
             {R"({"centre": "here"})", "invalid type: string, expected struct Point"},
             {R"({"size": [1, 2, 3]})", "invalid length 3, expected a tuple of size 2"},
             {R"({"colour": "green"})", "expected one of `red`, `dark_blue`"},
             {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "invalid length 10, expected struct Shape with 9 elements"},
             {R"({"name": "a"} x)", "line 1 column 15"},
             {"", "line 1 column 1"},
             {"42", "invalid type: integer, expected struct Shape at line 1 column 2"},
         }) {
        auto shape = read<Shape>(text);
        ASSERT_FALSE(shape) << text;
        // Some cases give only a part of the message, so it is searched for rather than compared
        // whole.
        EXPECT_NE(shape.error().message.find(message), std::string::npos) << text << " → " << shape.error().message;
    }
}

// A record that took in a member beside an older format, whose readers skip it whatever its value.
struct Tagged {
    std::string name;
    std::uint64_t limit = 9;
    bool operator==(const Tagged&) const = default;
};
constexpr auto json_record(std::type_identity<Tagged>) {
    return record("Tagged", field("name", &Tagged::name), field("limit", &Tagged::limit, lenient));
}

TEST(JsonRecord, ALenientFieldKeepsItsDefaultForAValueItCannotTake) {
    struct Case {
        std::string_view text;
        std::uint64_t limit;
    };
    // A value that does not fit leaves the field as it stood, not reset: 3 followed by 1.5 stays
    // 3, while 3 followed by 4 becomes 4. Repeating a lenient field is therefore no error. An
    // unfit value is still consumed whole, nested ones included, so that reading goes on after it.
    for (auto [text, limit] : std::initializer_list<Case>{
             {R"({"name": "a", "limit": "ten"})", 9},
             {R"({"name": "a", "limit": null})", 9},
             {R"({"name": "a", "limit": -1})", 9},
             {R"({"name": "a", "limit": {"deep": [1]}})", 9},
             {R"({"name": "a", "limit": 3})", 3},
             {R"({"name": "a", "limit": 3, "limit": 4})", 4},
             {R"({"name": "a", "limit": 3, "limit": 1.5})", 3},
             {R"(["a", "ten"])", 9},
             {R"(["a", 5])", 5},
         }) {
        auto tagged = read<Tagged>(text);
        ASSERT_TRUE(tagged) << text << " → " << tagged.error().message;
        EXPECT_EQ(*tagged, (Tagged{"a", limit})) << text;
    }
    // The other fields stay strict.
    EXPECT_FALSE(read<Tagged>(R"({"name": 1, "limit": 3})"));
    EXPECT_FALSE(read<Tagged>(R"({"name": "a", "name": "b"})"));
}

TEST(JsonRecord, NeverQuotesTheTextItCouldNotRead) {
    // The string has no closing quote, so reading fails at a point where its content has already
    // been passed over.
    auto shape = read<Shape>(R"({"note": "secret-token)");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().message.find("secret"), std::string::npos) << shape.error().message;
}

TEST(JsonRecord, BoundsTheDepth) {
    // 200 nested arrays must be refused and 100 accepted, so the limit may move between the two
    // without breaking this test.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    auto value = read<Json>(deep);
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().message.find("recursion limit"), std::string::npos);
    EXPECT_TRUE(read<Json>(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonRecord, WritesInDeclaredOrderAndReadsItBack) {
    Shape shape;
    shape.centre = Point{1, 2};
    // Given as b then a, the tags come out as a then b, because std::map keeps its keys sorted;
    // the fields of the record keep their declared order.
    shape.tags = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(write(shape),
              R"({"name":"unnamed","weight":1.5,"count":7,"note":null,"centre":{"x":1,"y":2},"corners":[],)"
              R"("tags":{"a":"1","b":"2"},"colour":"red","size":null})");
    // The empty note and size were written as null, so this round trip also relies on those fields
    // being nullable.
    EXPECT_EQ(read<Shape>(write(shape)).value(), shape);
    EXPECT_EQ(dump(to_sorted_json(Point{1, 2})), R"({"x":1,"y":2})");
}

}  // namespace
}  // namespace quorvel::json
