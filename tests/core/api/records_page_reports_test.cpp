/*
 * Checks the strict readers for page reports and their audios, and the writer for the latter. An
 * item may come as an object with named keys or as an array in member order, and both forms end in
 * the same struct. One bad item fails the whole list.
 */
#include <gtest/gtest.h>

#include "core/api/records/page_reports.hpp"

namespace quorvel::api {
namespace {

json::Json parse(std::string_view text) { return *json::parse(text); }

TEST(PageReports, ReadStrictlyWithDefaultsForOptionalKeys) {
    auto read = read_page_reports(parse(R"([{"reportId":"r","extra":1},
        {"reportId":"s","owner":"o","mine":true,"title":null,"templateKey":"k"},["t","o2",false,"Titre"]])"));
    ASSERT_TRUE(read) << read.error();
    // Missing owner and mine become "" and false; a null title equals a missing one.
    const std::vector<PageReport> expected = {
        {"r", "", false, std::nullopt, std::nullopt},
        {"s", "o", true, std::nullopt, "k"},
        {"t", "o2", false, "Titre", std::nullopt},
    };
    EXPECT_EQ(*read, expected);
}

TEST(PageReports, FailWholeOnTheFirstBadItem) {
    // A null owner is refused although a missing one is fine, and an array item may not have a
    // sixth element.
    for (const char* list : {R"([{"owner":"o"}])", R"([{"reportId":"r"},{"reportId":3}])",
                             R"([{"reportId":"r","mine":"yes"}])", R"([{"reportId":"r","owner":null}])",
                             R"([["r","o",false,null,null,"extra"]])", R"({"reportId":"r"})", R"([3])"})
        EXPECT_FALSE(read_page_reports(parse(list))) << list;
}

TEST(PageAudioReports, ReadAndWriteInTableOrder) {
    // Input keys are shuffled and title is absent; the output has a fixed order and writes the
    // title as null.
    auto text = R"([{"audios":[{"url":"https://a","durationMs":null,"createdAt":"c1","audioId":"a1"},
        ["a2","c2",1200,"https://b"]],"createdAt":"c0","reportId":"r"}])";
    auto read = read_page_audio_reports(parse(text));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].audios[0].durationMs, std::nullopt);
    EXPECT_EQ((*read)[0].audios[1].durationMs, 1200u);
    EXPECT_EQ(write_page_audio_reports(*read),
              R"([{"reportId":"r","title":null,"createdAt":"c0","audios":[)"
              R"({"audioId":"a1","createdAt":"c1","durationMs":null,"url":"https://a"},)"
              R"({"audioId":"a2","createdAt":"c2","durationMs":1200,"url":"https://b"}]}])");
}

TEST(PageAudioReports, FailOnAMissingRequiredKeyOrAWrongNumber) {
    // A duration must be a whole number that is not negative, so -1 and 1.5 both fail.
    for (const char* list : {R"([{"reportId":"r","createdAt":"c"}])",
                             R"([{"reportId":"r","createdAt":"c","audios":[{"audioId":"a","createdAt":"c"}]}])",
                             R"([{"reportId":"r","createdAt":"c","audios":[["a","c",-1,"u"]]}])",
                             R"([{"reportId":"r","createdAt":"c","audios":[["a","c",1.5,"u"]]}])"})
        EXPECT_FALSE(read_page_audio_reports(parse(list))) << list;
}

}  // namespace
}  // namespace quorvel::api
