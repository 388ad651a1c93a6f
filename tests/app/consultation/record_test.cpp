// The record's merge of the server's view, its labels and short times, and the clean-up of added text.
#include <gtest/gtest.h>

#include "app/consultation/consultation.hpp"
#include "app/consultation/times.hpp"
#include "app/consultation/view.hpp"
#include "base/time_text.hpp"

namespace quorvel::consultation {
namespace {

Attachment file(std::string id, std::string status) {
    Attachment attachment;
    attachment.id = std::move(id);
    attachment.status = std::move(status);
    return attachment;
}

TEST(ConsultationMerge, LocalChangesWinUntilSavedAndFilesOnTheirWayStay) {
    // One record goes through two merges: the first sets local changes against the server's view,
    // the second shows which fields may still change afterwards.
    auto record = Consultation::create("r1", "2025-01-06T08:00:00Z");
    record.title = "Genou";
    // "edited" is dirty and known to the server, "added" is dirty and unknown to it, and "kept" is
    // clean, so the server's content replaces only the last.
    record.notes = {{"edited", "local", "t"}, {"added", "new here", "t"}, {"kept", "old", "t"}};
    record.dirty_notes = {"edited", "added"};
    // The server still lists "gone" both as a note and as an attachment; this one id keeps both
    // out of the merged record.
    record.removed_ids = {"gone"};
    // The server lists none of these three: the first two stay because of their status, while
    // "read", already processing, is dropped.
    record.attachments = {file("uploading", "uploading"), file("not-sent", "not_sent"), file("read", "processing")};

    ReportSummary summary;
    summary.id = "r1";
    summary.title = "  ";
    summary.dailyIndex = 4;
    summary.notes = {{"gone", "server", "t"}, {"edited", "server", "t"}, {"kept", "server", "t"}};
    summary.attachments = {file("gone", "processed")};
    summary.written = true;
    record.apply(summary);

    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& note : record.notes) notes.emplace_back(note.id, note.content);
    // The server's order comes first, and the note it does not know follows at the end.
    EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                         {"edited", "local"}, {"kept", "server"}, {"added", "new here"}}));
    std::vector<std::string> files;
    for (const auto& attachment : record.attachments) files.push_back(attachment.id);
    EXPECT_EQ(files, (std::vector<std::string>{"uploading", "not-sent"}));
    EXPECT_EQ(record.title, "Genou") << "a blank server title replaced the local one";
    EXPECT_EQ(record.daily_index, 4);
    EXPECT_TRUE(record.written);

    summary.title = "Genou droit";
    summary.written = false;
    record.apply(summary);
    EXPECT_EQ(record.title, "Genou droit");
    EXPECT_TRUE(record.written) << "a merge never clears the written mark";
}

TEST(ConsultationLabels, LabelsAudioNamesAndMenuLines) {
    EXPECT_EQ(label(3, "  Genou "), "#3 Genou");
    EXPECT_EQ(label(3, ""), "#3 Rapport");
    EXPECT_EQ(label(std::nullopt, " "), "Nouveau dossier");
    // Minutes are not carried into hours: 4500000 ms are 4500 s, shown as 75:00. Seconds keep two
    // digits, so 65 s give 1:05.
    for (auto [ms, name] : std::vector<std::pair<std::optional<std::uint64_t>, std::string>>{
             {65000, "Audio 1:05"}, {600000, "Audio 10:00"}, {4500000, "Audio 75:00"}, {std::nullopt, "Audio"}})
        EXPECT_EQ(audio_name(ms), name);
}

TEST(ConsultationLabels, ShortTimesCountLocalDays) {
    using namespace std::chrono;
    const auto now = *parse_rfc3339("2025-01-06T10:00:00Z");
    const auto plus_one = hours(1);
    struct Row {
        std::string_view at;
        std::string_view shown;
    };
    // Days are compared after the offset is added: 23:30Z on the 5th is 00:30 on the 6th, the same
    // local day as now, so neither "hier" nor a date is shown. A day ahead gets its date, like one
    // further back than yesterday.
    for (auto row : {Row{"2025-01-06T08:07:00Z", "09:07"}, Row{"2025-01-05T22:50:00Z", "hier 23:50"},
                     Row{"2025-01-05T23:30:00Z", "00:30"}, Row{"2025-01-04T08:00:00Z", "04.01 09:00"},
                     Row{"2025-01-07T08:00:00Z", "07.01 09:00"}, Row{"2025-01-06T09:07:00+01:00", "09:07"}}) {
        EXPECT_EQ(when_in_zone(*parse_rfc3339(row.at), now, plus_one, plus_one), row.shown) << row.at;
    }
    EXPECT_EQ(when("pas une date", now), "");
    // A day the month does not have is refused, not carried over into March.
    EXPECT_FALSE(parse_rfc3339("2025-02-30T08:00:00Z"));
}

TEST(ConsultationText, TidyKeepsLeadingBlanksAndDropsEmptyLines) {
    EXPECT_EQ(tidy("  Genou  \r\n\r\n \t \nDouleur\t\n"), "  Genou\nDouleur");
    std::string long_text;
    // Each "é" takes two bytes in UTF-8, so the 40000 bytes expected below are 20000 characters:
    // the limit counts characters and the last one is cut.
    for (int i = 0; i < 20001; ++i) long_text += "é";
    EXPECT_EQ(tidy(long_text).size(), 40000u);
    EXPECT_EQ(first_characters("éèà", 2), "éè");
}

}  // namespace
}  // namespace quorvel::consultation
