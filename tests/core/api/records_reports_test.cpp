/*
 * Checks how a report's JSON becomes the summary, text and lists that are shown. Only the id is
 * required: a summary without a string id is refused, while other unusable fields fall back to a
 * default or are left out. The text comes from the content, then the documents, unless an open
 * radiology session supplies its working document instead. The sorted lists leave out entries
 * without a usable id.
 */
#include <gtest/gtest.h>

#include "core/api/records/reports.hpp"

namespace quorvel::api {
namespace {

using json::Json;

Json parse(std::string_view text) { return *json::parse(text); }

TEST(ReportSummary, NeedsAStringId) {
    EXPECT_FALSE(ReportSummary::from_json(parse(R"({"title":"x"})")));
    EXPECT_FALSE(ReportSummary::from_json(parse(R"({"id":12})")));
    EXPECT_FALSE(ReportSummary::from_json(parse(R"([1])")));
    auto bare = ReportSummary::from_json(parse(R"({"id":"r"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "");
    EXPECT_EQ(bare->status, "pending");
    EXPECT_EQ(bare->dailyIndex, std::nullopt);
    EXPECT_TRUE(bare->notes.empty() && bare->attachments.empty() && bare->audios.empty());
    EXPECT_EQ(bare->shown, std::nullopt);
    EXPECT_FALSE(bare->written);
}

TEST(ReportSummary, ReadsEachFieldByItsOwnRule) {
    struct Case {
        const char* report;
        std::string title;
        std::optional<std::uint64_t> daily;
        std::string status;
        bool written;
    };
    // Daily index accepts only a non-negative number written as an integer: 3 is kept, while 3.0,
    // -1 and 1e2 give none. An empty status is kept, but a numeric one becomes "pending". A report
    // counts as written only when it is "completed" and has text to show, so blank content fails
    // and a later non-empty document passes.
    const Case cases[] = {
        {R"({"id":"r","title":"  Dupont  ","dailyIndex":3,"status":""})", "Dupont", 3, "", false},
        {R"({"id":"r","title":5,"dailyIndex":3.0,"status":7})", "", std::nullopt, "pending", false},
        {R"({"id":"r","dailyIndex":-1,"status":"completed","content":"   "})", "", std::nullopt, "completed", false},
        {R"({"id":"r","dailyIndex":1e2,"status":"completed","content":"ok"})", "", std::nullopt, "completed", true},
        {R"({"id":"r","status":"completed","documents":[{"content":""},{"content":"x"}]})", "", std::nullopt,
         "completed", true},
        {R"({"id":"r","status":"processing","content":"ok"})", "", std::nullopt, "processing", false},
    };
    for (const auto& c : cases) {
        auto summary = ReportSummary::from_json(parse(c.report));
        ASSERT_TRUE(summary) << c.report;
        EXPECT_EQ(summary->title, c.title) << c.report;
        EXPECT_EQ(summary->dailyIndex, c.daily) << c.report;
        EXPECT_EQ(summary->status, c.status) << c.report;
        EXPECT_EQ(summary->written, c.written) << c.report;
    }
}

TEST(ReportContent, PrefersVisibleContentThenTheFirstNonEmptyDocument) {
    // The two sources have different tests. Content must hold something visible, but a document
    // need only be non-empty, so in the second case the document " " wins over the later "x". Text
    // is returned with its blanks, a document whose content is not a string is passed over, and
    // documents that are not a list are ignored.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"content":" texte "})", " texte "},
        {R"({"content":"  ","documents":[{"content":""},{"content":" "},{"content":"x"}]})", " "},
        {R"({"content":"","documents":[{"content":3},{"content":"doc"}]})", "doc"},
        {R"({"documents":{"content":"x"}})", std::nullopt},
        {R"({"content":"\n"})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& [report, content] : cases) EXPECT_EQ(report_content(parse(report)), content) << report;
}

TEST(ShownReport, ShowsTheWorkingDocumentOfAnUnvalidatedRadiologySession) {
    const char* base = R"({"content":"rapport","radiologySession":%s})";
    // The working document replaces "rapport" only if the version is exactly radiology-v1,
    // validatedAt is null or missing, the mode is not dictation and the document has visible text.
    // Each of the last four rows breaks one of these.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"workflowVersion":"radiology-v1","validatedAt":null,"workingDocument":" brouillon "})", " brouillon "},
        {R"({"workflowVersion":"radiology-v1","mode":"live","workingDocument":"b"})", "b"},
        {R"({"workflowVersion":"radiology-v1","mode":"dictation","workingDocument":"b"})", "rapport"},
        {R"({"workflowVersion":"radiology-v1","validatedAt":"2024","workingDocument":"b"})", "rapport"},
        {R"({"workflowVersion":"radiology-v2","workingDocument":"b"})", "rapport"},
        {R"({"workflowVersion":"radiology-v1","workingDocument":"  "})", "rapport"},
    };
    for (auto [session, shown] : cases) {
        std::string report = base;
        // The base is not a format string here; the two characters of its marker are swapped for
        // the session's JSON.
        report.replace(report.find("%s"), 2, session);
        EXPECT_EQ(shown_report(parse(report)), shown) << session;
    }
}

TEST(ReportLists, SortNotesFilesAndAudiosApart) {
    // One attachments list feeds both notes and files, chosen by type; the audio entry goes to
    // neither, and entries with a missing or numeric id are dropped.
    auto report = parse(R"({"attachments":[
        {"id":"n","type":"note","content":"c"},{"id":"i","type":"image"},{"id":"f","type":"file"},
        {"id":"a","type":"audio"},{"type":"note"},{"id":1,"type":"file"}],
      "audios":[{"id":"may2","createdAt":"2024-05-02T10:00:00.000Z","durationMs":1500,"transcript":"  dit  "},
                {"id":"empty"},{"id":"may1a","createdAt":"2024-05-01T09:00:00.000Z","durationMs":2.5},
                {"id":"may1b","createdAt":"2024-05-01T09:00:00.000Z"},{"createdAt":"0"}]})");
    auto notes = report_notes(report);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"n", "c", ""}));
    auto files = report_attachments(report);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].isImage);
    EXPECT_EQ(files[1].id, "f");
    auto audios = report_audios(report);
    std::vector<std::string> order;
    for (const auto& audio : audios) order.push_back(audio.id);
    // Audios run from oldest to newest. "empty" has no date and sorts first, and may1a and may1b
    // share a date, so they keep the order of the input.
    EXPECT_EQ(order, (std::vector<std::string>{"empty", "may1a", "may1b", "may2"}));
    // The 2.5 is not a whole number of milliseconds and reads as unknown, but the audio itself
    // stays.
    EXPECT_EQ(audios[1].durationMs, std::nullopt);
    EXPECT_EQ(audios[3].durationMs, 1500u);
    EXPECT_EQ(audios[3].transcript, "dit");
    EXPECT_TRUE(report_notes(parse(R"({"attachments":{"id":"n","type":"note"}})")).empty());
}

TEST(IsDeleted, CountsAnyValueButNull) {
    // The key's presence with a non-null value decides, so even false or an empty text marks a
    // deletion.
    for (auto [report, deleted] : {std::pair{R"({})", false},
                                   {R"({"deletedAt":null})", false},
                                   {R"({"deletedAt":""})", true},
                                   {R"({"deletedAt":false})", true}})
        EXPECT_EQ(is_deleted(parse(report)), deleted) << report;
}

}  // namespace
}  // namespace quorvel::api
