// Consultations named after their patient, in the widget and on the server, from the page or from their files.
#include "app/widget/card.hpp"
#include "placement_fixture.hpp"

namespace quorvel::testing {
namespace {

using consultation::Consultation;

// Counts the setReport requests for one report that carry a title key, whatever its value, so a
// title sent as an empty string counts too. A save without the key is not counted, which lets the
// tests tell a rename from an ordinary save on the same route.
std::size_t title_writes(const std::vector<standin::Request>& requests, const std::string& id) {
    return std::count_if(requests.begin(), requests.end(), [&](const standin::Request& request) {
        auto body = request.json();
        return request.route == "setReport" && body.value("reportId", "") == id && body.contains("title");
    });
}

TEST_F(PlacementTest, ANameReachesTheServerUnlessTheDoctorTitledTheReport) {
    struct Case {
        const char* server_title;
        bool automatic;
        bool sent;
    };
    const std::string name = "MARTIN Claire";
    // A non-empty title on the server blocks the name unless the call passes automatic as true:
    // "Genou" is kept with false and replaced with true. An empty title takes the name even with
    // false. The padded "  MARTIN Claire " must also stay exactly as it is, spaces included, with
    // no request sent.
    for (const auto& c : {Case{"  MARTIN Claire ", false, false}, Case{"Genou", false, false},
                          Case{"Genou", true, true}, Case{"", false, true}}) {
        auto id = on_server("");
        // The title goes straight into the server's store, so setting up the case adds no
        // setReport request to the ones being counted.
        server.store().with([&](standin::Store& store) { store.reports[id]["title"] = c.server_title; });
        // Taken after the setup and subtracted below, so that only title writes caused by
        // send_patient_name are compared with 1 or 0.
        auto before = title_writes(server.received(), id);
        consultation::send_patient_name(app, id, name, c.automatic);
        EXPECT_EQ(title_writes(server.received(), id) - before, c.sent ? 1u : 0u) << c.server_title;
        EXPECT_EQ(server_title(id), c.sent ? name : std::string(c.server_title)) << c.server_title;
    }
    // These two lines are looked for after the loop, so they show that each outcome was logged at
    // least once, not which case logged it.
    EXPECT_TRUE(log.contains("dossier déjà titré, nom du patient non posé"));
    EXPECT_TRUE(log.contains("dossier nommé d'après le patient"));
}

// Every failure on the way leaves the server's title as it was and says why in the log, never in the widget.
TEST_F(PlacementTest, ANamingThatFailsLeavesTheServerTitleAndTellsTheLog) {
    const std::string name = "MARTIN Claire";
    {
        // The server never created the report: two saves are tried, and no rename follows them.
        auto id = api::new_id();
        // The record is added to the local store only, so the server has no report under this id
        // when the naming starts.
        state().store.with([&](consultation::Consultations& store) {
            store.items.push_back(Consultation::create(id, api::now_iso(clock)));
        });
        // The error answers every setReport until clear_scripts is called, so the second save
        // fails like the first. Without that clearing, the cases further down would inherit the
        // failure.
        server.script_every("setReport", standin::Reply::error(500, "base en panne"));
        auto saves = server.count("setReport");
        consultation::send_patient_name(app, id, name, true);
        server.clear_scripts("setReport");
        // The rename would use setReport as well, so exactly 2 calls with no title among them
        // means both were saves and the naming stopped there.
        EXPECT_EQ(server.count("setReport") - saves, 2u);
        EXPECT_EQ(title_writes(server.received(), id), 0u);
        EXPECT_FALSE(stored(id).is_object());
    }
    struct Case {
        const char* failing;
        const char* warning;
    };
    // The two cases break successive steps: first the read of the current title, then the write of
    // the new one. Each has its own warning, so the log tells which step failed.
    for (const auto& c : {Case{"getReport", "dossier non relu avant de le nommer : "},
                          Case{"setReport", "dossier non nommé d'après le patient : "}}) {
        auto id = on_server("");
        // A fresh capture for each case keeps a line logged by the previous one from satisfying or
        // spoiling these checks.
        log::Capture lines;
        server.script_next(c.failing, standin::Reply::error(500, "panne"));
        consultation::send_patient_name(app, id, name, true);
        EXPECT_TRUE(lines.contains(c.warning)) << c.failing;
        EXPECT_FALSE(lines.contains("dossier nommé d'après le patient")) << c.failing;
        EXPECT_EQ(server_title(id), "") << c.failing;
    }
    EXPECT_EQ(widget::card(app).card.phase, widget::Phase(widget::Idle{}));
}

TEST_F(PlacementTest, AConsultationTakesThePatientsNameOnlyOnce) {
    struct Case {
        const char* what;
        const char* title;
        bool automatic;
        bool named_before;
        const char* expected;
    };
    // An existing title gives way only if it was automatic and did not already come from a
    // patient. "Rapport" is therefore replaced, while "DUPONT Jean" stays although automatic is
    // true, because named_after_patient takes precedence.
    for (const auto& c : {Case{"untitled", "", false, false, "MARTIN Claire"},
                          Case{"titled by the doctor", "Genou", false, false, "Genou"},
                          Case{"started by the agent", "Rapport", true, false, "MARTIN Claire"},
                          Case{"already named after a patient", "DUPONT Jean", true, true, "DUPONT Jean"}}) {
        auto id = api::new_id();
        state().store.with([&](consultation::Consultations& store) {
            auto record = Consultation::create(id, api::now_iso(clock));
            record.title = c.title;
            record.automatic = c.automatic;
            record.named_after_patient = c.named_before;
            store.items.push_back(std::move(record));
        });
        consultation::name_after_patient(app, id, "MARTIN Claire");
        consultation::name_after_patient(app, id, "BERNARD Luc");  // A second patient never renames it.
        // Checked after both calls: in the untitled case the first sets "MARTIN Claire" and the
        // second must leave it alone.
        EXPECT_EQ(record(id).title, c.expected) << c.what;
    }
}

TEST_F(PlacementTest, AConsultationIsNamedFromItsFilesOnceTheServerReadThem) {
    auto file = [&](std::string status, std::string transcript) {
        auto attachment = api::Attachment::create("lettre.pdf", "application/pdf", clock);
        attachment.status = std::move(status);
        attachment.transcript = std::move(transcript);
        return attachment;
    };
    auto id = on_server("");
    // Replaces the whole attachment list. The comma expression in the callback assigns the files
    // and then hands true back to consultation::with.
    auto set_files = [&](std::vector<api::Attachment> files) {
        (void)consultation::with(app, id, [&](Consultation& c) { return c.attachments = files, true; });
    };

    // One file still processing holds back the whole consultation, even though the other already
    // has a page that names the patient.
    set_files({file("processing", ""), file("processed", martin.page())});
    consultation::name_from_documents(app, id);
    consultation::stop(app);
    EXPECT_EQ(server.count("identifyPatientOnPage"), 0u) << "a file is still being read";

    // A processed file with an empty transcript no longer holds anything back, unlike one that is
    // still processing.
    set_files({file("processed", ""), file("processed", martin.page())});
    // Only the next recognition fails, so the later call with the same files gets the server's
    // normal answer.
    server.script_next("identifyPatientOnPage", standin::Reply::error(500, "panne"));
    consultation::name_from_documents(app, id);
    consultation::stop(app);
    EXPECT_FALSE(record(id).documents_tried) << "a failed recognition is tried again";
    auto asked = server.last("identifyPatientOnPage");
    ASSERT_TRUE(asked);
    // Transcripts are joined in file order with a blank line between them, and an empty one keeps
    // its place: "" and the page give "\n\n" followed by the page.
    EXPECT_EQ(asked->json().value("pageText", ""), "\n\n" + martin.page());

    consultation::name_from_documents(app, id);  // As the next re-read does.
    consultation::stop(app);
    EXPECT_EQ(record(id).title, martin.identity().name);
    EXPECT_EQ(record(id).patient_key, martin.identity().key) << "the next patient's take is not adopted into it";
    // The local title is checked directly after stop, but the server's is polled, so the rename
    // may arrive a little later.
    EXPECT_TRUE(eventually([&] { return server_title(id) == martin.identity().name; }));
    // The failed and the successful recognition are both in this count already, so the check
    // compares against it instead of a fixed number.
    auto asked_before = server.count("identifyPatientOnPage");
    consultation::name_from_documents(app, id);
    EXPECT_EQ(server.count("identifyPatientOnPage"), asked_before) << "a titled consultation is not read again";
}

// Files that name nobody are read once: every later re-read would otherwise send them again.
TEST_F(PlacementTest, FilesThatNameNoPatientAreNotSentAgain) {
    auto id = on_server("");
    auto letter = api::Attachment::create("lettre.pdf", "application/pdf", clock);
    letter.status = "processed";
    letter.transcript = "Agenda du jour";
    (void)consultation::with(app, id, [&](Consultation& c) { return c.attachments = {letter}, true; });
    log::Capture lines;
    // The first pass sends the text and sets documents_tried; the second finds the flag set and
    // sends nothing, which leaves one request for both passes.
    for (int reread = 0; reread < 2; ++reread) {
        consultation::name_from_documents(app, id);
        consultation::stop(app);
    }
    EXPECT_EQ(server.count("identifyPatientOnPage"), 1u);
    EXPECT_TRUE(lines.contains("documents du dossier : patient non lu"));
    // An answer without a patient counts as a completed try, whereas a failed request leaves the
    // flag false so that it can be repeated.
    EXPECT_TRUE(record(id).documents_tried);
    EXPECT_EQ(record(id).title, "");
    EXPECT_FALSE(record(id).patient_key);
}

// The files of one account's consultation are that account's: another doctor's session never sends them for
// recognition, and the consultation is read once its own account's session is back.
TEST_F(PlacementTest, AnotherAccountsFilesAreNotSentForRecognition) {
    // Signing in comes before the consultation is created, so that it belongs to this first
    // account.
    sign_in_as("a@x.ch");
    auto id = on_server("");
    auto letter = api::Attachment::create("lettre.pdf", "application/pdf", clock);
    letter.status = "processed";
    letter.transcript = martin.page();
    (void)consultation::with(app, id, [&](Consultation& c) { return c.attachments = {letter}, true; });

    sign_in_as("b@x.ch");
    consultation::name_from_documents(app, id);
    consultation::stop(app);
    EXPECT_EQ(server.count("identifyPatientOnPage"), 0u);
    // The skipped attempt must leave the flag unset. If it were set here, the owner's own session
    // below would take the files as already read and never send them.
    EXPECT_FALSE(record(id).documents_tried) << "read again under its own account";

    sign_in_as("a@x.ch");
    consultation::name_from_documents(app, id);
    consultation::stop(app);
    // The count covers both sessions, so the single request is the one made after the owner signed
    // back in.
    EXPECT_EQ(server.count("identifyPatientOnPage"), 1u);
    EXPECT_EQ(record(id).title, martin.identity().name);
}

}  // namespace
}  // namespace quorvel::testing
