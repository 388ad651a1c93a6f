/*
 * Checks the bodies sent for reports and audios, and the reading of the replies that come back. A
 * recurring rule separates a reply that cannot be read, which is an error, from one that is
 * readable but holds nothing, which is an ordinary empty result. Request bodies are compared as
 * exact text, while list replies are filtered, sorted by creation date and cut to a limit.
 */
#include <gtest/gtest.h>

#include "core/api/report_requests.hpp"

namespace quorvel::api {
namespace {

using json::Json;

Json parse(std::string_view text) { return *json::parse(text); }

// Gives a marker text when the error is of another kind, so a comparison fails with a message
// instead of following a null pointer.
std::string other_text(const AgentError& error) {
    const auto* other = error.as<AgentError::Other>();
    return other ? other->text : "(not Other)";
}

TEST(AttachmentsToWriteBack, RefusesEveryReplyThatCannotBeReadBack) {
    // Attachments are written back as a complete list, so treating one of these replies as empty
    // could wipe what the server holds. Hence an object or a text where the list belongs is an
    // error, not "none".
    for (const char* reply : {"null", R"("texte")", "[]", R"({"report":"x"})", R"({"report":[]})",
                              R"({"report":{"attachments":{"id":"a"}}})", R"({"report":{"attachments":"a"}})"}) {
        auto items = attachments_to_write_back(parse(reply));
        ASSERT_FALSE(items) << reply;
        EXPECT_EQ(other_text(items.error()), "getReport : réponse illisible, pièces jointes non modifiées");
    }
}

TEST(AttachmentsToWriteBack, GivesTheItemsOrNoneForAReportWithoutAny) {
    // An absent or null report, or absent or null attachments, does count as having none.
    for (const char* reply : {"{}", R"({"report":null})", R"({"report":{}})", R"({"report":{"attachments":null}})"})
        EXPECT_EQ(attachments_to_write_back(parse(reply)), std::vector<Json>{}) << reply;
    auto items = attachments_to_write_back(parse(R"({"report":{"attachments":[{"id":"a","x":[1]},3]}})"));
    // Items pass through untouched, including unknown keys and even the bare 3, so that writing
    // the list back loses nothing.
    EXPECT_EQ(items, (std::vector<Json>{parse(R"({"id":"a","x":[1]})"), Json(3)}));
}

TEST(RequestBodies, WriteTheirKeysInAscendingByteOrder) {
    const AgentAudio audio{"au", "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z", 1500};
    const std::vector<std::string> removed = {"x"};
    // Optional keys vanish when there is nothing to say: removedAttachmentIds for an empty list,
    // title for an empty name. With 0 segments the server audio body has neither transcriptionMode
    // nor totalSegments; with 4 it carries "segmented" and 4. The first audio body is already
    // transcribed and says "processed", whereas the server one has no status or transcript.
    const std::pair<Json, const char*> cases[] = {
        {save_notes_body("r", {}, {}), R"({"attachments":[],"reportId":"r"})"},
        {save_notes_body("r", {Json{{"id", "n"}}}, removed),
         R"({"attachments":[{"id":"n"}],"removedAttachmentIds":["x"],"reportId":"r"})"},
        {create_completed_body("r", "T", "C", "t0", std::nullopt),
         R"({"content":"C","createdAt":"t0","reportId":"r","status":"completed","title":"T"})"},
        {start_consultation_body("r", "t0", "", Json::array()),
         R"({"attachments":[],"createdAt":"t0","reportId":"r"})"},
        {start_consultation_body("r", "t0", "Dupont", Json::array()).at("title"), R"("Dupont")"},
        {register_audio_body("r", audio, "reports/r/audios/au.m4a", "dit", "fr", "t1"),
         R"({"audio":{"createdAt":"2024-01-01T00:00:00.000Z","durationMs":1500,"id":"au","language":"fr",)"
         R"("mimetype":"audio/mp4","status":"processed","storagePath":"reports/r/audios/au.m4a","transcript":"dit",)"
         R"("transcriptionMeta":{"finishedAt":"t1","ok":true,"provider":"elevenlabs","route":"desktop-agent",)"
         R"("startedAt":"2024-01-01T00:00:00.000Z"}},"reportId":"r"})"},
        {register_server_audio_body("r", audio, "p.wav", "de", 0),
         R"({"audio":{"createdAt":"2024-01-01T00:00:00.000Z","durationMs":1500,"id":"au","language":"de",)"
         R"("mimetype":"audio/wav","storagePath":"p.wav"},"reportId":"r"})"},
        {register_server_audio_body("r", audio, "p.wav", "de", 4).at("audio").at("transcriptionMode"),
         R"("segmented")"},
        {register_server_audio_body("r", audio, "p.wav", "de", 4).at("audio").at("totalSegments"), "4"},
        {segment_body("r", "au", 3, "s/3.wav", true),
         R"({"audioId":"au","isFinal":true,"reportId":"r","segmentIndex":3,"storagePath":"s/3.wav"})"},
    };
    for (const auto& [body, text] : cases) EXPECT_EQ(json::dump(body), text);
}

TEST(WithAttachment, AppendsOnlyAnUnknownId) {
    Attachment a;
    a.id = "a";
    a.filename = "f.pdf";
    auto once = with_attachment({Json{{"id", "n"}}}, a);
    ASSERT_EQ(once.size(), 2u);
    EXPECT_EQ(once[1], a.to_json());
    // Adding the same attachment again returns an equal list, so a repeated call does not
    // duplicate it.
    EXPECT_EQ(with_attachment(once, a), once);
}

TEST(SegmentOutcome, FailsOnlyOnOkFalse) {
    // Only the boolean false is a failure; a missing key, the text "no" and even a null reply
    // pass.
    for (const char* reply : {"{}", R"({"ok":"no"})", R"({"ok":true})", "null"})
        EXPECT_TRUE(segment_outcome(parse(reply), 3)) << reply;
    auto failed = segment_outcome(parse(R"({"ok":false})"), 3);
    ASSERT_FALSE(failed);
    // The segment number passed in is used just for this message.
    EXPECT_EQ(other_text(failed.error()), "tranche 3 non transcrite");
}

TEST(SummaryOf, UsesTheAskedIdAndSkipsDeletedReports) {
    // The id asked for replaces the reply's own "other", and it also fills a summary when the
    // report is missing or null.
    EXPECT_EQ((*summary_of(parse(R"({"report":{"id":"other","title":"T"}})"), "r"))->id, "r");
    EXPECT_EQ((*summary_of(parse("{}"), "r"))->id, "r");
    EXPECT_EQ((*summary_of(parse(R"({"report":null})"), "r"))->id, "r");
    for (const char* reply : {R"({"report":{"deletedAt":""}})", R"({"report":{"deletedAt":false}})"}) {
        auto summary = summary_of(parse(reply), "r");
        // There are two layers: the outer result says that the reply was readable, and the inner
        // optional is empty because the report is deleted.
        ASSERT_TRUE(summary) << reply;
        EXPECT_FALSE(summary->has_value()) << reply;
    }
    // Deletion hides the content as well, but a null deletedAt does not count as one.
    EXPECT_EQ(shown_content_of(parse(R"({"report":{"content":"c","deletedAt":"2024"}})")).value(), std::nullopt);
    EXPECT_EQ(shown_content_of(parse(R"({"report":{"content":"c","deletedAt":null}})")).value(), "c");
}

// A reply that says nothing of the report is neither an empty report nor a deleted one.
TEST(SummaryOf, AnUnreadableReplyIsAnError) {
    for (const char* reply : {"null", "[]", R"("x")", R"({"report":"x"})", R"({"report":[1]})", R"({"report":3})"}) {
        EXPECT_FALSE(summary_of(parse(reply), "r")) << reply;
        EXPECT_FALSE(shown_content_of(parse(reply))) << reply;
        EXPECT_FALSE(report_in(parse(reply))) << reply;
    }
}

TEST(RecentOf, KeepsTheNewestConsultationsInOrder) {
    // Chat, deleted and id-less reports are removed before the limit applies; otherwise the newest
    // dates here, 2025 and 2026, would use up the four places.
    auto reply = parse(R"({"reports":[
        {"id":"a","createdAt":"2024-01-02"},{"id":"b","createdAt":"2024-01-03"},{"id":"c","createdAt":"2024-01-01"},
        {"id":"chat","createdAt":"2025","mode":"chat"},{"id":"gone","createdAt":"2025","deletedAt":"x"},
        {"createdAt":"2026"},{"id":"b2","createdAt":"2024-01-03"},{"id":"long","createdAt":"2024-01-03T1"}]})");
    std::vector<std::string> ids;
    for (const auto& s : recent_of(reply, 4)) ids.push_back(s.id);
    // Dates are compared as text, newest first, so "2024-01-03T1" ranks above its own prefix
    // "2024-01-03". b and b2 tie and keep the reply's order, and c falls beyond the limit of 4.
    EXPECT_EQ(ids, (std::vector<std::string>{"long", "b", "b2", "a"}));
    EXPECT_TRUE(recent_of(parse(R"({"reports":{}})"), 5).empty());
}

TEST(ReportIdsOf, KeepsTheStringItems) {
    EXPECT_EQ(report_ids_of(parse(R"({"reportIds":["a",3,"b",null]})")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(report_ids_of(parse(R"({"reportIds":"a"})")).empty());
}

TEST(LatestCandidates, AreTheFiveNewestFinishedReports) {
    // Processing and deleted reports are left out first, though a missing or non-text status does
    // not exclude one. The dates 7, 6, 5, 4 and 3 then fill the five places, so "6" with date 2
    // and the undated report are cut.
    auto reply = parse(R"({"reports":[
        {"id":"p","status":"processing","createdAt":"9"},{"id":"d","createdAt":"8","deletedAt":1,"content":"x"},
        {"id":"1","createdAt":"7"},{"id":"2","status":"completed","createdAt":"6","content":"texte"},
        {"id":3,"status":4,"createdAt":"5"},{"id":"4","createdAt":"4"},{"id":"5","createdAt":"3"},
        {"id":"6","createdAt":"2","content":"trop vieux"},{"id":"nodate"}]})");
    auto candidates = latest_candidates(reply);
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "", "4", "5"}))
        << "a report without an id keeps its place among the newest, so no older one takes it";
    EXPECT_EQ(candidates[1].text, "texte");
    // No content gives nullopt, so the candidate stays in the list without a text.
    EXPECT_EQ(candidates[0].text, std::nullopt);
}

TEST(PageReportsOf, ReadsStrictlyAndTakesAMissingListAsEmpty) {
    EXPECT_EQ(page_reports_of(parse("{}")), std::vector<PageReport>{});
    EXPECT_EQ(page_reports_of(parse(R"({"reports":[{"reportId":"r"}]})"))->size(), 1u);
    auto bad = page_reports_of(parse(R"({"reports":[{"reportId":1}]})"));
    ASSERT_FALSE(bad);
    // The prefix names the request; what follows is the reader's own message, which is left open
    // here.
    EXPECT_TRUE(other_text(bad.error()).starts_with("findPageReports : "));
}

TEST(DirectTranscriptionBody, IsRefusedOneByteBeyondTheLimit) {
    // Builds the same body by hand to measure its size, so the boundary follows
    // max_direct_body_bytes when that limit changes. Every 3 bytes of audio become 4 characters,
    // so the room left after an empty take is divided by 4 and multiplied by 3.
    auto body_size = [](std::size_t wav_bytes) {
        return json::dump(Json{{"audioBase64", base64(std::string(wav_bytes, 'a'))}, {"spokenPunctuation", true}})
            .size();
    };
    // base64 grows in steps of four characters; find the largest take that fits and the first that does not.
    std::size_t fits = (max_direct_body_bytes - body_size(0)) / 4 * 3;
    ASSERT_LE(body_size(fits), max_direct_body_bytes);
    // fits is a multiple of 3, so one more byte opens a new padded group and adds four characters
    // at once.
    ASSERT_GT(body_size(fits + 1), max_direct_body_bytes);
    // The size is measured with spokenPunctuation true, and the same flag must be passed here
    // because "false" is one character longer.
    EXPECT_TRUE(direct_transcription_body(std::string(fits, 'a'), true));
    auto refused = direct_transcription_body(std::string(fits + 1, 'a'), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(other_text(refused.error()), "dictée trop longue pour l'envoi direct (max ≈ 3 min 50)");
    // Three bytes give four characters without padding, and the "/" shows the standard base64
    // alphabet, not the URL one.
    EXPECT_EQ(json::dump(*direct_transcription_body("ab?", false)),
              R"({"audioBase64":"YWI/","spokenPunctuation":false})");
}

}  // namespace
}  // namespace quorvel::api
