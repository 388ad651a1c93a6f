/*
 * Pins down the JSON form of mapping records and the values derived from them. Bytes or parsed
 * JSON are read into records, which are then compared field by field or written out again and
 * compared as text. Reading is strict about known keys and tolerant of unknown ones, which are
 * kept so that a round trip loses nothing. The later tests cover the update time, the active keys,
 * known origins and the keys of a screen.
 */
#include "core/ehr/mapping_record.hpp"

#include <gtest/gtest.h>

namespace quorvel::ehr_mapping {
namespace {

using json::Json;

// A refusal is recorded with the parser's message, and a default record is returned so that the
// caller can go on without dereferencing a failed result.
EhrMapping mapping_of(std::string_view bytes) {
    auto read = parse_mapping(bytes);
    EXPECT_TRUE(read) << bytes << ": " << (read ? "" : read.error().message);
    return read ? *read : EhrMapping{};
}

TEST(MappingRecord, MinimalMappingTakesDefaultsAndWritesThemBack) {
    auto mapping = mapping_of(R"({"origin":"o","screenKey":"s"})");
    EXPECT_EQ(mapping.status, MappingStatus::personal);
    EXPECT_EQ(mapping.name, "");
    EXPECT_FALSE(mapping.id);
    EXPECT_TRUE(mapping.targets.empty());
    EXPECT_TRUE(mapping.extra.empty());
    // Defaults are written out explicitly, while the absent id leaves no key at all.
    EXPECT_EQ(to_bytes(mapping), R"({"origin":"o","screenKey":"s","name":"","status":"personal","targets":[]})");
}

TEST(MappingRecord, NullIdAndNullRowAreAbsentAndDropped) {
    auto mapping =
        mapping_of(R"({"id":null,"origin":"o","screenKey":"s","targets":[{"key":"k","kind":"text","row":null}]})");
    EXPECT_FALSE(mapping.id);
    ASSERT_EQ(mapping.targets.size(), 1u);
    EXPECT_FALSE(mapping.targets[0].row);
    // The null row vanishes, but purpose and active appear although the input lacked them.
    EXPECT_EQ(to_bytes(mapping), R"({"origin":"o","screenKey":"s","name":"","status":"personal","targets":[)"
                                 R"({"key":"k","purpose":"","kind":"text","active":false}]})");
}

TEST(MappingRecord, RefusesBrokenRecords) {
    // A name may be left out but not be null, unlike id and row. A known key given twice is
    // refused even when both values would be valid by themselves, as with kind "list" and "text".
    for (std::string_view bytes : {
             R"({"origin":"o"})",                                          // no screenKey
             R"({"screenKey":"s"})",                                       // no origin
             R"({"origin":"o","screenKey":"s","status":"Shared"})",        // words are lower case
             R"({"origin":"o","screenKey":"s","status":{"shared":1}})",    // object form holds null
             R"({"origin":1,"screenKey":"s"})",                            // wrong type
             R"({"origin":"o","screenKey":"s","targets":"none"})",         //
             R"({"origin":"o","screenKey":"s","name":null})",              //
             R"({"origin":"o","origin":"p","screenKey":"s"})",             // known key twice
             R"({"origin":"o","screenKey":"s","targets":[{"key":"k"}]})",  // target without kind
             R"({"origin":"o","screenKey":"s","targets":[{"key":"k","kind":"list","kind":"text"}]})",
             R"({"origin":"o","screenKey":"s","targets":[{"key":"k","kind":"text","active":"yes"}]})",
             R"(["o","s"])",                         // only objects
             R"({"origin":"o","screenKey":"s"} x)",  // trailing bytes
         })
        EXPECT_FALSE(parse_mapping(bytes)) << bytes;
}

TEST(MappingRecord, WordsReadInTheirObjectForm) {
    // A word may also come as an object whose single key is the word and whose value is null.
    EXPECT_EQ(mapping_of(R"({"origin":"o","screenKey":"s","status":{"shared":null}})").status, MappingStatus::shared);
    EXPECT_EQ(read_kind(*json::parse(R"({"number":null})")), TargetKind::number);
    // Two words in one object are refused, though each is a valid kind.
    EXPECT_FALSE(read_kind(*json::parse(R"({"number":null,"text":null})")));
}

TEST(MappingRecord, TargetDefaults) {
    auto target = parse_target(R"({"key":"k","kind":"list"})");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->purpose, "");
    EXPECT_FALSE(target->row);
    // A target counts as inactive until its record says otherwise, which keeps it out of the
    // active keys.
    EXPECT_FALSE(target->active);
    EXPECT_EQ(target->kind, TargetKind::list);
}

TEST(MappingRecord, UnknownKeysSurviveAtEveryLevelAfterTheKnownOnes) {
    auto bytes = R"({"startedAt":"t0","origin":"o","screenKey":"s","targets":[)"
                 R"({"field":{"kind":"textarea"},"key":"k","kind":"text","row":2}],"owner":"u1"})";
    auto mapping = mapping_of(bytes);
    // Known keys come first in a fixed order, whatever the input order: startedAt moves from the
    // front to the very end, and field moves behind the known keys of its target.
    EXPECT_EQ(to_bytes(mapping), R"({"origin":"o","screenKey":"s","name":"","status":"personal","targets":[)"
                                 R"({"key":"k","purpose":"","kind":"text","row":2,"active":false,)"
                                 R"("field":{"kind":"textarea"}}],"owner":"u1","startedAt":"t0"})");
    // The value writer gives the same keys and values, and reading it back gives the same record.
    EXPECT_EQ(read_mapping(to_json(mapping)), mapping);
    EXPECT_EQ(to_json(mapping), *json::parse(to_bytes(mapping)));
}

TEST(MappingRecord, RepeatedUnknownKeyKeepsTheLastValue) {
    // Unlike a known key, which is refused when repeated, an unknown one is simply overwritten: x
    // ends as 2.
    EXPECT_EQ(mapping_of(R"({"origin":"o","screenKey":"s","x":1,"x":2})").extra.at("x"), Json(2));
}

TEST(MappingRecord, OneBrokenElementFailsTheList) {
    // The first mapping is valid. The second fails only because its target has no kind, and that
    // failure takes the whole list with it.
    EXPECT_FALSE(
        parse_mappings(R"([{"origin":"o","screenKey":"s"},{"origin":"o","screenKey":"t","targets":[{"key":"k"}]}])"));
    // A single mapping is not taken as a list of one.
    EXPECT_FALSE(read_mappings(*json::parse(R"({"origin":"o","screenKey":"s"})")));
    auto two = parse_mappings(R"( [{"origin":"o","screenKey":"s"},{"origin":"p","screenKey":"t"}] )");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
}

TEST(MappingRecord, UpdatedPrefersUpdatedAtEvenWhenItIsNotText) {
    // The presence of updatedAt decides, not its type: with 5 there, the usable finishedAt is
    // still passed over. finishedAt is read only when updatedAt is missing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("updatedAt":"2026-01-02","finishedAt":"2026-01-01")", "2026-01-02"},
        {R"("finishedAt":"2026-01-01")", "2026-01-01"},
        {R"("updatedAt":5,"finishedAt":"2026-01-01")", ""},
        {R"("finishedAt":true)", ""},
        {R"("other":"x")", ""},
    };
    for (auto [members, updated] : cases) {
        auto mapping = mapping_of(R"({"origin":"o","screenKey":"s",)" + std::string(members) + "}");
        EXPECT_EQ(mapping.updated(), updated) << members;
    }
}

TEST(MappingRecord, ActiveKeysCollapseEqualPairsAndKeepRowsAsJson) {
    auto mapping = mapping_of(
        R"({"origin":"o","screenKey":"s","targets":[)"
        R"({"key":"a","kind":"text","active":true},{"key":"a","kind":"text","active":true},)"
        R"({"key":"b","kind":"list","row":1,"active":true},{"key":"b","kind":"list","row":"2","active":true},)"
        R"({"key":"c","kind":"text","active":false}]})");
    // Five targets give three pairs: the two equal a's collapse and the inactive c drops out. Rows
    // are kept as JSON text, so the number 1 gives 1 while the string "2" keeps its quotes, and a
    // numeric row never equals a text row.
    std::set<KeyPair> expected{{"a", ""}, {"b", "1"}, {"b", "\"2\""}};
    EXPECT_EQ(mapping.active_keys(), expected);
}

TEST(MappingRecord, KnownOriginIgnoresRejectedMappings) {
    auto rejected = mapping_of(R"({"origin":"https://ehr","screenKey":"s","status":"rejected"})");
    auto shared = mapping_of(R"({"origin":"https://ehr","screenKey":"t","status":"shared"})");
    EXPECT_FALSE(known_origin({}, "https://ehr"));
    // A rejected mapping does not make its origin known, but a shared one beside it does,
    // whichever screen it is for.
    EXPECT_FALSE(known_origin(std::vector{rejected}, "https://ehr"));
    EXPECT_TRUE(known_origin(std::vector{rejected, shared}, "https://ehr"));
    // Origins are compared exactly, case included.
    EXPECT_FALSE(known_origin(std::vector{shared}, "https://EHR"));
}

TEST(MappingRecord, HidingKeysStartWithTheScreenKey) {
    Screen screen{"o", "main", {"b", "a", "b"}};
    // The screen key goes first, and the rest follow in their given order with the repeated b
    // kept.
    EXPECT_EQ(screen.hiding_keys(), (std::vector<std::string_view>{"main", "b", "a", "b"}));
}

}  // namespace
}  // namespace quorvel::ehr_mapping
