// The server functions end to end: real HTTP to the stand-in server on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/report_functions.hpp"
#include "core/audio/transcriber.hpp"
#include "core/audio/wav.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"

namespace quorvel::api {
namespace {

using json::Json;
using standin::Reply;

class ServerFunctions : public testing::StandinTest {
protected:
    ServerFunctions() {
        // The handlers get the address of the fixture's clock, which is already constructed when
        // this body runs. The six seconds are the writing time of a report, and a test reaches it
        // by advancing the clock, not by waiting.
        standin::install_report_functions(server, {&clock, std::chrono::seconds(6)});
        standin::install_account_functions(server);
    }

    // Puts a report straight into the server's store, so seeding does not count as a setReport
    // request, and tests can still assert that none was sent. The report must have an id, since
    // at() throws without one.
    void seed_report(const Json& report) {
        server.store().with([&](standin::Store& store) { store.reports[report.at("id")] = report; });
    }
    // Returns the report by value: a result kept by a test is a snapshot that later requests do
    // not change.
    Json stored_report(const std::string& id) {
        return server.store().with([&](standin::Store& store) { return store.reports[id]; });
    }

    TestClock clock;
    // The server belongs to the base class and so exists before this member is initialized from
    // it.
    QuorvelApi client = testing::api_for(server);
};

// Follows one list through a save: the known note n1 is replaced where it stands, the removed note
// drops out, the items that are no notes stay as they were, even the one without an id, and the
// new note goes last.
TEST_F(ServerFunctions, SavingNotesKeepsTheServersUnknownItemsAndTheirOrder) {
    auto attachments = *json::parse(R"([
        {"id":"img","type":"image","mimeType":"image/png","pages":{"ocr":"x"}},
        {"id":"n1","type":"note","content":"ancien"},
        {"id":"voice","type":"voiceMemo","length":3},
        {"id":"gone","type":"note","content":"à retirer"},
        {"type":"legacy"}])");
    seed_report({{"id", "r1"}, {"attachments", attachments}});
    // The new note is given first on purpose: its place at the end of the result can then come
    // only from the merge and not from the order of this list.
    const std::vector<Note> notes = {{"new", "nouvelle", "t2"}, {"n1", "modifiée", "t1"}};
    const std::vector<std::string> removed = {"gone"};

    ASSERT_TRUE(save_notes(client, "r1", notes, removed));

    const Json expected = {attachments[0], notes[1].to_json(), attachments[2], attachments[4], notes[0].to_json()};
    EXPECT_EQ(stored_report("r1").at("attachments"), expected);
    // Leaving the note out of the attachments is not all: its id is also sent to the server as a
    // removal.
    EXPECT_EQ(server.last("setReport")->json().at("removedAttachmentIds"), Json::array({"gone"}));
}

TEST_F(ServerFunctions, SavingNotesWithoutRemovalsSendsOnlyTheIdAndTheAttachments) {
    seed_report({{"id", "r1"}});
    const std::vector<Note> notes = {{"n", "texte", "t"}};
    ASSERT_TRUE(save_notes(client, "r1", notes, {}));
    // Comparing the whole dumped text, and not single keys, makes the test fail on any extra key,
    // such as an empty removedAttachmentIds.
    EXPECT_EQ(json::dump(server.last("setReport")->json()),
              R"({"attachments":[{"content":"texte","createdAt":"t","id":"n","type":"note"}],"reportId":"r1"})");
}

TEST_F(ServerFunctions, AnUnreadableReportIsNeverWrittenBack) {
    seed_report({{"id", "r1"}, {"attachments", Json::array({{{"id", "keep"}, {"type", "file"}}})}});
    const std::vector<Note> notes = {{"n", "texte", "t"}};
    Attachment file;
    file.id = "att";
    file.filename = "lettre.pdf";
    file.mimeType = "application/pdf";
    // Four ways for a reply to say nothing of the report: a body that is not JSON, no body at all,
    // JSON that is not an object, and an object whose report is a string instead of an object.
    const Reply unreadable[] = {Reply::text("<html>maintenance</html>"), Reply::empty(204), Reply::json(Json::array()),
                                Reply::json({{"report", "x"}})};
    for (const auto& reply : unreadable) {
        // A scripted reply serves a single call, so it is scripted again before list_attachment.
        // Otherwise the second call would read the seeded report and succeed.
        server.script_next("getReport", reply);
        auto saved = save_notes(client, "r1", notes, {});
        ASSERT_FALSE(saved) << reply.body;
        EXPECT_TRUE(saved.error().is<AgentError::Other>());
        server.script_next("getReport", reply);
        EXPECT_FALSE(list_attachment(client, "r1", file)) << reply.body;
    }
    // Both functions read the report before they write the merged list. Had they taken the
    // unreadable reply for a report without attachments, the write would have replaced the list
    // and lost the item "keep".
    EXPECT_EQ(server.count("setReport"), 0u);
    EXPECT_EQ(stored_report("r1").at("attachments").size(), 1u);
}

TEST_F(ServerFunctions, AnAttachmentIsUploadedToItsStoragePathAndListedOnce) {
    seed_report({{"id", "r1"}, {"attachments", Json::array({{{"id", "n"}, {"type", "note"}}})}});
    auto file = Attachment::create("Lettre été.pdf", "application/pdf", clock);

    auto path = file.storage_path("r1");
    // The storage path has the folded file name, with the blank as an underscore and the accents
    // dropped, while the upload below still passes the original name.
    EXPECT_EQ(path, "attachments/r1/" + file.id + "/Lettre_ete.pdf");
    ASSERT_TRUE(client.upload("%PDF-1.4", path, file.filename, file.mimeType));
    auto stored = server.store().with([&](standin::Store& store) { return store.files[path]; });
    EXPECT_EQ(stored.bytes, "%PDF-1.4");
    ASSERT_TRUE(list_attachment(client, "r1", file));
    // The new item goes after the note that was there, which keeps its place and keys.
    EXPECT_EQ(stored_report("r1").at("attachments"), Json::array({{{"id", "n"}, {"type", "note"}}, file.to_json()}));

    ASSERT_TRUE(list_attachment(client, "r1", file));  // a second try adds no second item
    EXPECT_EQ(stored_report("r1").at("attachments").size(), 2u);
    ASSERT_TRUE(process_attachment(client, "r1", file, path));
    EXPECT_EQ(server.last("processAttachment")->json().at("mimeType"), "application/pdf");
}

TEST_F(ServerFunctions, AReportIsWrittenAfterItsWritingTime) {
    // Starting the consultation creates the report r1, and processReport starts its writing time
    // on the fixture's clock.
    ASSERT_TRUE(start_consultation(client, "r1", "2024-01-01T08:00:00.000Z", "", Json::array()));
    ASSERT_TRUE(client.call("processReport", {{"reportId", "r1"}, {"templateName", "Consultation"}}));
    auto summary = report_summary(client, "r1");
    // Two levels to check: the outer one fails when the request or its reply is bad, the inner one
    // is empty when the server has no such report.
    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ((*summary)->status, "processing");
    EXPECT_FALSE((*summary)->written);

    // Exactly the writing time given to the handlers: at six seconds the report already counts as
    // written.
    clock.advance(std::chrono::seconds(6));
    auto written = report_content_of(client, "r1");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, std::string(standin::scripted_report));
    EXPECT_TRUE((*report_summary(client, "r1"))->written);

    ASSERT_TRUE(delete_report(client, "r1"));
    // A deleted report is a successful answer without a value, unlike the unreadable reply below,
    // which is an error.
    EXPECT_EQ(*report_summary(client, "r1"), std::nullopt);

    server.script_next("getReport", standin::Reply::json({{"report", "x"}}));
    EXPECT_FALSE(report_summary(client, "r1")) << "a reply without a report is no deletion";
}

// One call makes several requests: a setReport with the title and the notes, a setReportAudio with
// the dictated text as transcript, and a last setReport that sets the status alone.
TEST_F(ServerFunctions, ACompletedReportIsCreatedAndConfirmed) {
    std::vector<Note> notes = {{"n", "note", "t"}};
    auto audio = AgentAudio::create(1200, clock);
    ASSERT_TRUE(
        create_dictation_report(client, "r1", "Texte dicté", notes, "reports/r1/audios/a.m4a", audio, "fr", clock));
    auto sets = server.received("setReport");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].json().at("title"), "Agent desktop · Dictée brute");
    EXPECT_EQ(sets[0].json().at("attachments").size(), 1u);
    // The confirmation repeats neither the title nor the attachments, so it carries nothing that
    // could overwrite them.
    EXPECT_EQ(json::dump(sets[1].json()), R"({"reportId":"r1","status":"completed"})");
    auto registered = server.last("setReportAudio")->json().at("audio");
    EXPECT_EQ(registered.at("mimetype"), "audio/mp4");
    EXPECT_EQ(registered.at("transcript"), "Texte dicté");

    auto latest = latest_report(client);
    ASSERT_TRUE(latest && *latest);
    // The new report is found again as the latest, as a pair of its id and its text.
    EXPECT_EQ(**latest, (std::pair<std::string, std::string>{"r1", "Texte dicté"}));
}

TEST_F(ServerFunctions, LatestReportReadsAReportWhoseListItemHasNoText) {
    // The list is scripted because its item must lack the text that the stored report has. The
    // text can then come only from a getReport call for r9, and the count below shows that one
    // such call is enough.
    server.script_next("getReports", Reply::json({{"reports", Json::array({{{"id", "r9"}, {"createdAt", "9"}}})}}));
    seed_report({{"id", "r9"}, {"content", "texte complet"}});
    auto latest = latest_report(client);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->second, "texte complet");
    EXPECT_EQ(server.count("getReport"), 1u);
}

// The newest finished report is the latest even when the list gives it no id: passing over it would paste an
// older report, maybe another patient's. Without an id there is nothing to re-read, so only its listed text counts,
// and without one the search ends there with no report.
TEST_F(ServerFunctions, LatestReportIsTheNewestEvenWithoutAnId) {
    // The older report has a text of its own, so a search that passed over the newest one would
    // return it and fail both checks below.
    const Json older = {{"id", "r0"}, {"createdAt", "1"}, {"content", "rapport plus ancien"}};
    server.script_next("getReports",
                       Reply::json({{"reports", Json::array({{{"createdAt", "9"}, {"content", "dernier"}}, older})}}));
    auto latest = latest_report(client);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ(**latest, (std::pair<std::string, std::string>{"", "dernier"}));

    // The same list, but now the newest item has neither id nor text. The expected answer is a
    // success without a report, and not an error.
    server.script_next("getReports", Reply::json({{"reports", Json::array({{{"createdAt", "9"}}, older})}}));
    latest = latest_report(client);
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, std::nullopt) << "an older report took the place of the newest, which has no text";
    // Holds for both searches above: without an id, no re-read is even tried.
    EXPECT_EQ(server.count("getReport"), 0u);
}

// A re-read that says nothing of the report is an error: taken for an empty report, a take would be written over
// the report's text, and the latest report would be looked for among older ones, maybe another patient's.
TEST_F(ServerFunctions, AnUnreadableReportIsNeverReadAsAnEmptyOne) {
    seed_report({{"id", "r1"}, {"content", "texte du rapport"}});
    // The item r1 has no text, which forces latest_report to re-read it, and r0 does have one, so
    // a wrong fall back to the older report would return "autre" instead of an error.
    const Json list = {{"reports", Json::array({{{"id", "r1"}, {"createdAt", "9"}},
                                                {{"id", "r0"}, {"createdAt", "1"}, {"content", "autre"}}})}};
    const Reply unreadable[] = {Reply::text("<html>maintenance</html>"), Reply::empty(204), Reply::json(Json::array()),
                                Reply::json({{"report", "x"}})};
    for (const auto& reply : unreadable) {
        server.script_next("getReport", reply);
        EXPECT_FALSE(report_content_of(client, "r1")) << reply.body;
        server.script_next("getReport", reply);
        EXPECT_FALSE(report_summary(client, "r1")) << reply.body;
        server.script_next("getReports", Reply::json(list));
        // latest_report makes two requests, so two replies are scripted: the list, which is
        // readable, and then the re-read of r1, which is not.
        server.script_next("getReport", reply);
        EXPECT_FALSE(latest_report(client)) << reply.body;
    }
    // With the scripted replies used up, the server answers from its store again. The failures
    // above came from the replies and not from the report.
    EXPECT_EQ(report_content_of(client, "r1").value(), "texte du rapport");
}

TEST_F(ServerFunctions, RecentReportsAndSearchReadTheServersLists) {
    seed_report({{"id", "a"}, {"createdAt", "2024-01-02"}, {"title", "Dupont"}});
    // The newest of the three, but a chat: it must be missing from the recent reports, which
    // leaves two and puts "a" first.
    seed_report({{"id", "b"}, {"createdAt", "2024-01-03"}, {"mode", "chat"}});
    seed_report({{"id", "c"}, {"createdAt", "2024-01-01"}, {"content", "dupont encore"}});
    auto recent = recent_reports(client, 5);
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ((*recent)[0].id, "a");
    // The blanks are cut before sending, as the query received by the server shows, but the
    // capitals are sent as typed. "DUPONT" still finds the title "Dupont" and the content "dupont
    // encore", since the server ignores case.
    EXPECT_EQ(search_reports(client, "  DUPONT "), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(server.last("searchReports")->json().at("query"), "DUPONT");
}

TEST_F(ServerFunctions, PagesFindTheirLinkedReports) {
    // No report was seeded, so the renaming itself creates r1.
    ASSERT_TRUE(rename_report(client, "r1", "Échographie"));
    ASSERT_TRUE(link_report_page(client, "r1", "https://dpi.example/patient/1"));
    auto found = page_reports(client, "https://dpi.example/patient/1");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].title, "Échographie");
    // A page without linked reports gives an empty list and not an error.
    EXPECT_TRUE((*page_reports(client, "https://dpi.example/other")).empty());
}

// With accounts kept apart, a report belongs to the account that the session making it served then: a session
// served another account finds, lists, reads and writes nothing of it, and its own account's session has it all.
TEST_F(ServerFunctions, AccountsApartKeepEachReportToTheAccountThatMadeIt) {
    // Installs the report functions a second time, over those of the fixture's constructor, this
    // time with the accounts kept apart.
    standin::install_report_functions(server, {.clock = &clock, .accounts_apart = true});
    const std::string page = "https://dpi.example/patient/1";
    // Sets which account a session token stands for. It only changes the server's store, so a
    // client that already has the token moves to the other account with its next request, which
    // the end of this test relies on.
    auto serve = [&](const std::string& token, const std::string& account) {
        server.store().with([&](standin::Store& store) { store.extra["signIn"]["sessions"][token] = account; });
    };
    serve("jeton-bernard", "dr.bernard@quorvel.example");
    auto bernard = QuorvelApi::create(server.base(), "", "jeton-bernard");
    ASSERT_TRUE(rename_report(client, "r1", "Dupont"));
    ASSERT_TRUE(link_report_page(client, "r1", page));
    ASSERT_TRUE(client.call("setReportAudio", {{"reportId", "r1"}, {"audio", {{"id", "a1"}, {"storagePath", "p"}}}}));
    // Taken before Bernard's session tries to write, to be compared with the stored report
    // afterwards.
    const auto made = stored_report("r1");

    struct Read {
        std::string function;
        Json body;
        Json missing;  // what a session without the report reads
    };
    // A read of another account's report does not fail: it succeeds and answers just what it would
    // if the report did not exist.
    const std::vector<Read> reads = {
        {"getReport", {{"reportId", "r1"}}, {{"report", nullptr}}},
        {"getReports", Json::object(), {{"reports", Json::array()}}},
        {"searchReports", {{"query", "dupont"}}, {{"reportIds", Json::array()}}},
        {"findPageReports", {{"url", page}}, {{"reports", Json::array()}}},
        {"findPageAudios", {{"url", page}}, {{"reports", Json::array()}}},
    };
    for (const auto& read : reads) {
        auto theirs = bernard.call(read.function, read.body);
        ASSERT_TRUE(theirs) << read.function << ": " << theirs.error().text();
        EXPECT_EQ(*theirs, read.missing) << read.function;
        // The counterpart that gives the check above its meaning: if the owner's session also got
        // the empty answer, the report would merely be unfindable and nothing would be shown about
        // accounts.
        auto own = client.call(read.function, read.body);
        ASSERT_TRUE(own) << read.function << ": " << own.error().text();
        EXPECT_NE(*own, read.missing) << read.function;
    }
    // Unlike the reads, each write to another account's report is refused, with the 404 of a
    // report that cannot be found.
    const std::vector<std::pair<std::string, Json>> writes = {
        {"setReport", {{"reportId", "r1"}, {"content", "prise 2"}}},
        {"linkReportPage", {{"reportId", "r1"}, {"url", "https://dpi.example/patient/2"}}},
        {"setReportAudio", {{"reportId", "r1"}, {"audio", {{"id", "a2"}, {"storagePath", "q"}}}}},
        {"processAttachment", {{"reportId", "r1"}, {"attachmentId", "n1"}}},
        {"processReport", {{"reportId", "r1"}, {"templateName", "Lettre"}}},
        {"deleteReport", {{"reportId", "r1"}}},
    };
    for (const auto& [function, body] : writes) {
        auto written = bernard.call(function, body);
        ASSERT_FALSE(written) << function;
        EXPECT_EQ(written.error().text(), function + " : HTTP 404 — rapport introuvable");
    }
    // The error alone does not prove that nothing was written. Comparing the whole report also
    // catches a refused request that still changed the text, the links, the audios or the status.
    EXPECT_EQ(stored_report("r1"), made);

    // A report that Bernard's session makes is Bernard's; and once the doctor's session serves Bernard, it has
    // Bernard's reports and no longer the doctor's.
    ASSERT_TRUE(rename_report(bernard, "r2", "Martin"));
    EXPECT_EQ(search_reports(client, "martin"), std::vector<std::string>{});
    // The doctor's own token now stands for Bernard. The client object stays the same, and yet it
    // finds r2 and loses r1: the account is looked up at each request, and reports do not move
    // along with a session.
    serve(server.token(), "dr.bernard@quorvel.example");
    EXPECT_EQ(search_reports(client, "martin"), std::vector<std::string>{"r2"});
    EXPECT_EQ(*client.call("getReport", {{"reportId", "r1"}}), Json({{"report", nullptr}}));
}

TEST_F(ServerFunctions, AudioIsUploadedRegisteredAndTranscribed) {
    auto audio = AgentAudio::create(0, clock);
    auto path = upload_audio(client, "r1", audio.id, "RIFFdata");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, audio_storage_path("r1", audio.id));
    // The last argument arrives as totalSegments. Once the call returns, the stored audio already
    // has its transcript.
    ASSERT_TRUE(register_server_audio(client, std::chrono::seconds(60), "r1", audio, *path, "fr", 4));
    EXPECT_EQ(server.last("setReportAudio")->json().at("audio").at("totalSegments"), 4);
    EXPECT_EQ(stored_report("r1").at("audios")[0].at("transcript"), std::string(standin::scripted_transcript));

    ASSERT_TRUE(send_segment(client, "dr@x", "r1", audio.id, 0, "RIFF0", false));
    // A refusal inside a successful HTTP reply: "ok" is false although the status is no error.
    // send_segment must turn this into an error that names the segment, here number 3.
    server.script_next("transcribeAudioSegment", Reply::json({{"ok", false}}));
    auto refused = send_segment(client, "dr@x", "r1", audio.id, 3, "RIFF3", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "tranche 3 non transcrite");
    // The path is made of the account, the report, the audio and the segment's number. The request
    // is recorded even though its reply was scripted.
    EXPECT_EQ(server.last("transcribeAudioSegment")->json().at("storagePath"),
              "audios/dr@x/r1/" + audio.id + "/segments/3.wav");

    auto text = transcribe_part(client, "RIFF");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, standin::scripted_transcript);
}

TEST_F(ServerFunctions, AnAudioAddressAnswersItsBytesOrItsRefusal) {
    auto path = upload_audio(client, "r1", "a1", "RIFFdata");
    ASSERT_TRUE(path);
    auto address = server.file_url(*path);
    auto bytes = download_audio(client, address);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, "RIFFdata");
    // The client has a token but does not send it along when it downloads from a file address.
    EXPECT_FALSE(server.last(standin::file_route)->header("authorization"));

    auto cut = Reply::error(404, "audio introuvable");
    cut.cut_after = 4;  // The refusal arrives, its body breaks off.
    // Both refusals must read the same: the error is made from the status alone, so it neither
    // shows the server's message nor turns into a connection error when the body breaks off after
    // four bytes.
    for (const auto& refusal : {Reply::error(404, "audio introuvable"), cut}) {
        server.script_next(standin::file_route, refusal);
        auto refused = download_audio(client, address);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "download : HTTP 404");
    }
}

TEST_F(ServerFunctions, TheTranscriberOfAClientSendsThroughItsServer) {
    auto transcriber = Transcriber::for_client(client);
    server.script_next("transcribe", Reply::json({{"transcript", " un trois "}}));
    // The blanks around the transcript are cut. The audio is 1600 samples at 16000 per second, a
    // tenth of a second.
    EXPECT_EQ(transcriber.transcribe(wav::encode_wav(std::vector<float>(1600, 0.1f), 16000)), "un trois");
    server.script_next("transcribe", Reply::error(500, "panne"));
    auto failed = transcriber.transcribe(wav::encode_wav(std::vector<float>(1600, 0.1f), 16000));
    ASSERT_FALSE(failed);
    // The kind of the error survives the way through the transcriber, so a caller can still tell
    // an HTTP refusal from other failures.
    EXPECT_TRUE(failed.error().is<AgentError::Http>());
}

TEST_F(ServerFunctions, AccountFunctionsAnswerThroughTheStandin) {
    auto token = realtime_token(client);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_TRUE(token->relay);
    EXPECT_TRUE(token->url.starts_with(server.realtime().relay_url()));
    EXPECT_TRUE(token->url.ends_with("&finalWaitMs=8000"));

    // The remembered template comes back in two ways below: as the default of the template list
    // and as the selected template.
    ASSERT_TRUE(remember_template(client, "standin_lettre"));
    auto list = templates(client);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(list->templates.size(), 2u);
    EXPECT_EQ(list->default_id, "standin_lettre");
    EXPECT_EQ(list->language, "fr");
    EXPECT_EQ(selected_template_id(client).value(), std::optional<std::string>("standin_lettre"));

    EXPECT_EQ(format_radiology_take(client, "Pas d'épanchement.", "", "", std::nullopt, true), "Pas d'épanchement.");
    EXPECT_EQ(extract_patient_record(client, ""), "");
    ASSERT_TRUE(dpi_usage(client, "axenita:praxis"));
    const std::vector<std::string> headings = {"Diagnostic"};
    auto map = field_map(client, "axenita:praxis", {}, headings);
    ASSERT_TRUE(map);
    // The heading has an entry whose value is empty: at() would throw if the heading were missing
    // from the map, so a heading without a field is still reported.
    EXPECT_EQ(map->at("Diagnostic"), std::nullopt);
}

TEST_F(ServerFunctions, AnUnknownRegistryIsToldApartFromOtherRefusals) {
    registry_fvsr::RegistryPageInfo page{"https://ecrf.example", {"n1"}, {}, {}, "n1", std::nullopt};
    auto plan = registry_fill_plan(client, "texte", "r1", page, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->node, "n1");
    // The server is told to wait 120 seconds, the same time that the time-out error of this
    // function names in a test below.
    EXPECT_EQ(server.last("registryFillPlan")->json().at("waitSeconds"), 120);

    // The 404 status alone does not decide: the text must be "no-registry", with blanks around it
    // allowed. Another 404, such as the "introuvable" below, stays a plain HTTP error.
    server.script_next("registryFillPlan", Reply::error(404, " no-registry "));
    EXPECT_TRUE(
        registry_fill_plan(client, "t", std::nullopt, page, std::nullopt).error().is<AgentError::UnknownRegistry>());
    server.script_next("registryFillPlan", Reply::error(404, "introuvable"));
    EXPECT_TRUE(registry_fill_plan(client, "t", std::nullopt, page, std::nullopt).error().is<AgentError::Http>());
}

// The reply's text reaches the plan's reader: parsed first, the repeat would be gone.
TEST_F(ServerFunctions, ARegistryPlanWhoseStepRepeatsAKeyIsRefusedWhole) {
    const registry_fvsr::RegistryPageInfo page{"https://ecrf.example", {"n1"}, {}, {}, "n1", std::nullopt};
    // The reply is put together as text because a JSON object value cannot hold the same key
    // twice. Doubled braces are literal ones for fmt, and the single pair takes the labels.
    auto reply = [](std::string_view labels) {
        return Reply::text(fmt::format(R"({{"node":"n1","registry":{{"name":"FVSR"}},"steps":[{{"tab":"Général",)"
                                       R"("section":"",{},"kind":"radio","value":"Oui"}}]}})",
                                       labels),
                           200, "application/json");
    };
    server.script_next("registryFillPlan", reply(R"("label":"Ascite","label":"Transfusion")"));
    auto refused = registry_fill_plan(client, "t", std::nullopt, page, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "registryFillPlan : réponse incomplète");

    // The same reply with one label is accepted, so the refusal above is due to the repeated key
    // and to nothing else in the plan.
    server.script_next("registryFillPlan", reply(R"("label":"Transfusion")"));
    auto plan = registry_fill_plan(client, "t", std::nullopt, page, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->steps.size(), 1u);
    EXPECT_EQ(plan->steps[0].label, "Transfusion");
}

// A server that never answers: each function gives up after its own time-out and says so in its own seconds. The
// client waits only a moment here; its errors still name the time-out that a doctor would wait for.
TEST_F(ServerFunctions, EachAccountFunctionNamesItsOwnTimeOut) {
    auto impatient = client.waiting_at_most(std::chrono::milliseconds(100));
    const registry_fvsr::RegistryPageInfo page{"https://ecrf.example", {"n1"}, {}, {}, "n1", std::nullopt};
    const std::vector<std::string> none;
    const std::vector<ehr_mapping::Target> targets = {{"a", "diagnostic", ehr_mapping::TargetKind::text}};
    // The time-out of formatRadiologyTake depends on the length of the take: the short sentence
    // gets 60 seconds, these 1001 characters get 90.
    const std::string long_take(1001, 'a');
    struct Case {
        const char* function;
        std::function<AgentError()> call;
        long seconds;
    };
    // Gives one type of result to calls that return different ones. A call that succeeds against
    // expectation becomes the error "no error", which then fails the comparison of the texts.
    auto error_of = [](auto result) { return result ? AgentError::other("no error") : result.error(); };
    // The name is that of the server function that hangs, which need not be the only one called:
    // templates() reads both the settings and the prompts, and the error names 30 or 60 seconds
    // depending on which of the two is silent.
    const Case cases[] = {
        {"getRealtimeToken", [&] { return error_of(realtime_token(impatient)); }, 30},
        {"getRealtimeToken", [&] { return error_of(realtime_token_with(impatient, true)); }, 30},
        {"formatRadiologyTake",
         [&] { return error_of(format_radiology_take(impatient, "Pas d'épanchement.", "", "", std::nullopt, false)); },
         60},
        {"formatRadiologyTake",
         [&] { return error_of(format_radiology_take(impatient, long_take, "", "", std::nullopt, false)); }, 90},
        {"axenita/reportSections", [&] { return error_of(axenita_sections(impatient, "r1")); }, 90},
        {"ehrMappings/fieldMap", [&] { return error_of(field_map(impatient, "axenita:x", none, none)); }, 30},
        {"ehrMappings/content", [&] { return error_of(ehr_mapping_content(impatient, "r1", targets)); }, 90},
        {"ehrMappings/usage", [&] { return error_of(dpi_usage(impatient, "app:X")); }, 20},
        {"registryFillPlan",
         [&] { return error_of(registry_fill_plan(impatient, "t", std::nullopt, page, std::nullopt)); }, 120},
        {"extractPatientRecord", [&] { return error_of(extract_patient_record(impatient, "page")); }, 60},
        {"getUserSettings", [&] { return error_of(templates(impatient)); }, 30},
        {"getReportPrompts", [&] { return error_of(templates(impatient)); }, 60},
        {"getUserSettings", [&] { return error_of(selected_template_id(impatient)); }, 30},
        {"getUserSettings", [&] { return error_of(user_settings(impatient)); }, 30},
        {"setUserSettings", [&] { return error_of(remember_template(impatient, "t")); }, 30},
    };
    for (const auto& c : cases) {
        server.script_next(c.function, Reply::hang());
        auto error = c.call();
        // The wait really ended after 100 milliseconds, so a text built from the client's
        // shortened wait would not match.
        EXPECT_EQ(error.text(), fmt::format("pas de réponse après {} s", c.seconds)) << c.function;
    }
}

}  // namespace
}  // namespace quorvel::api
