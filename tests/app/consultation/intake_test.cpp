// What the doctor adds to a consultation besides dictation, in a whole agent against the stand-in server: the
// selection, files dropped or captured, the patient record of the browser page and the exam indication.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app/consultation/intake.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/events.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using api::Note, consultation::Consultation;

class IntakeTest : public ConsultationTest {
protected:
    IntakeTest() { standin::install_account_functions(server); }

    consultation::IntakeHooks& hooks() { return consultation::intake_of(app).hooks; }

    // The selection as the desktop reads it: passive reads and copies give what the doctor has selected now.
    void select(std::optional<std::string> text) {
        std::lock_guard lock(selection_mutex);
        selection = std::move(text);
    }
    void use_desktop_selection() {
        hooks().selected_text = [this] {
            std::lock_guard lock(selection_mutex);
            ++active_reads;
            return selection;
        };
        hooks().selected_text_passive = [this] {
            std::lock_guard lock(selection_mutex);
            return selection;
        };
        hooks().clipboard_text = [this] {
            std::lock_guard lock(selection_mutex);
            return clipboard;
        };
    }

    // Lets one poll of the selection wait pass, once the poll before has read what it read: with `text` selected
    // for this one.
    void pass_poll() {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + poll));
        clock.advance(poll);
    }
    void pass_poll_with(const std::string& text) {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + poll));
        select(text);
        clock.advance(poll);
    }
    static constexpr auto poll = std::chrono::milliseconds(400);

    std::vector<Note> notes(const std::string& id) {
        return consultation::with(app, id, [](Consultation& c) { return c.notes; }).value_or(std::vector<Note>{});
    }
    std::vector<api::Attachment> attachments(const std::string& id) {
        return consultation::with(app, id, [](Consultation& c) { return c.attachments; })
            .value_or(std::vector<api::Attachment>{});
    }
    std::vector<std::string> cards_of_kind(const std::string& kind) {
        return state().store.with([&](consultation::Consultations& store) {
            std::vector<std::string> texts;
            for (const auto& card : store.pending)
                if (card.kind == kind) texts.push_back(card.text);
            return texts;
        });
    }
    std::size_t consultations() {
        return state().store.with([](consultation::Consultations& store) { return store.items.size(); });
    }
    // The server's attachment items of a report, other than notes, by file name.
    std::map<std::string, json::Json> server_files(const std::string& report) {
        std::map<std::string, json::Json> files;
        auto report_json = stored(report);
        if (!report_json.is_object()) return files;
        for (const auto& item : report_json.value("attachments", json::Json::array()))
            if (item.value("type", "") != "note") files[item.value("filename", "")] = item;
        return files;
    }
    std::string write_file(const std::string& name, std::string_view bytes) {
        auto path = folder.path() / name;
        EXPECT_TRUE(files::write_atomic(path, bytes));
        return path.string();
    }
    bool idle() { return widget::card(app).card.phase == widget::Phase(widget::Idle{}); }

    TempFolder folder;
    std::mutex selection_mutex;
    std::optional<std::string> selection;
    std::optional<std::string> clipboard;
    int active_reads = 0;
};

TEST_F(IntakeTest, ASelectedTextBecomesOneNoteSavedOnTheServer) {
    auto id = on_server("Genou");
    use_desktop_selection();
    select("Douleur au genou   \n\n\ndepuis trois jours  \n");
    call("add_note");
    ASSERT_TRUE(eventually([&] { return notes(id).size() == 1 && !dirty(id); }));
    EXPECT_EQ(notes(id)[0].content, "Douleur au genou\ndepuis trois jours");
    EXPECT_EQ(server_note(id, notes(id)[0].id), "Douleur au genou\ndepuis trois jours");

    // The same text again adds nothing; the panel's added list is open.
    call("add_note");
    consultation::stop(app);
    EXPECT_EQ(notes(id).size(), 1u);
    EXPECT_TRUE(state().store.with([](auto& store) { return store.added_open; }));
}

TEST_F(IntakeTest, TheBrowserTabsSelectionComesFirst) {
    auto id = on_server("Genou");
    use_desktop_selection();
    select("du programme");
    hooks().browser_selection = [] { return std::optional<std::string>("de la page"); };
    call("add_note");
    ASSERT_TRUE(eventually([&] { return notes(id).size() == 1; }));
    EXPECT_EQ(notes(id)[0].content, "de la page");
}

TEST_F(IntakeTest, NoSelectionWhileBusyOrRecordingOpensNoCard) {
    auto id = on_server("Genou");
    use_desktop_selection();
    select("Genou");
    widget::set_phase(app, widget::Transcribing{"Quorvel"});
    call("add_note");
    widget::set_phase(app, widget::Failed{"Non inséré", std::string("texte gardé")});
    call("add_note");
    consultation::stop(app);
    EXPECT_EQ(active_reads, 0) << "the selection was read while the widget was busy";

    select(std::nullopt);
    widget::set_phase(app, widget::Recording{clock.now()});
    call("add_note");
    consultation::stop(app);
    EXPECT_EQ(active_reads, 1);
    EXPECT_TRUE(cards_of_kind("note").empty()) << "a card opened over the take";
    EXPECT_TRUE(notes(id).empty());
}

// Nothing selected: a card waits while the doctor selects, takes the text once it stops changing, and never
// takes what the clipboard held before.
TEST_F(IntakeTest, AWaitTakesASteadySelectionAndNeverTheOldClipboard) {
    auto id = on_server("Genou");
    use_desktop_selection();
    clipboard = "ancien presse-papiers";
    hooks().selected_text_passive = [this]() -> std::optional<std::string> {
        std::lock_guard lock(selection_mutex);
        return selection == "ancien presse-papiers" ? std::nullopt : selection;
    };
    call("add_note");
    ASSERT_TRUE(eventually([&] { return cards_of_kind("note").size() == 1; }));
    EXPECT_EQ(cards_of_kind("note")[0], "Sélectionnez le texte à copier");

    // A copy with nothing selected brings back the old clipboard text: not a note.
    select("ancien presse-papiers");
    for (int poll = 0; poll < 8; ++poll) pass_poll();
    EXPECT_TRUE(notes(id).empty());

    // A selection still being dragged is taken only after three polls that read the same.
    for (const char* text : {"Dou", "Douleur", "Douleur vive", "Douleur vive"}) pass_poll_with(text);
    ASSERT_TRUE(clock.await_wake_at(clock.now() + poll));
    EXPECT_TRUE(notes(id).empty());
    pass_poll();
    ASSERT_TRUE(eventually([&] { return notes(id).size() == 1; }));
    EXPECT_EQ(notes(id)[0].content, "Douleur vive");
    EXPECT_TRUE(eventually([&] { return cards_of_kind("note").empty(); }));
}

TEST_F(IntakeTest, AWaitEndsAfterThirtySecondsOrAtTheSecondPress) {
    auto id = on_server("Genou");
    use_desktop_selection();
    call("add_note");
    ASSERT_TRUE(eventually([&] { return cards_of_kind("note").size() == 1; }));
    for (int poll = 0; poll < 75; ++poll) pass_poll();
    EXPECT_TRUE(eventually([&] { return cards_of_kind("note").empty(); }));

    call("add_note");
    ASSERT_TRUE(eventually([&] { return cards_of_kind("note").size() == 1; }));
    call("add_note");  // Cancels the wait.
    EXPECT_TRUE(cards_of_kind("note").empty());
    select("trop tard");
    pass_poll();
    consultation::stop(app);
    EXPECT_TRUE(notes(id).empty());
}

TEST_F(IntakeTest, TwoFilesDroppedTogetherBothEndInTheReport) {
    auto id = on_server("Genou");
    auto scan = write_file("Scanner genou.PDF", "%PDF-1.4 scanner");
    auto photo = write_file("photo.jpg", "jpeg bytes");
    wiring::on_widget_event(app, shell::FilesDropped{{scan, photo}});  // As the widget window reports a drop.
    ASSERT_TRUE(eventually([&] { return server_files(id).size() == 2; }));
    auto files = server_files(id);
    EXPECT_EQ(files["Scanner genou.PDF"]["mimeType"], "application/pdf");
    EXPECT_EQ(files["photo.jpg"]["type"], "image");
    // The server read both, and the re-read brought its status home.
    EXPECT_TRUE(eventually([&] {
        auto local = attachments(id);
        return local.size() == 2 &&
               std::all_of(local.begin(), local.end(), [](const auto& a) { return a.status == "processed"; });
    }));
    auto path = "attachments/" + id + "/" + files["photo.jpg"].value("id", "") + "/photo.jpg";
    EXPECT_EQ(server.store().with([&](standin::Store& store) { return store.files[path].bytes; }), "jpeg bytes");
}

TEST_F(IntakeTest, WithoutAConsultationOneUntitledConsultationTakesTheWholeBatch) {
    auto first = write_file("a.pdf", "a");
    auto second = write_file("b.png", "b");
    consultation::add_paths(app, {first, second});
    ASSERT_TRUE(eventually([&] {
        auto id = consultation::current_id(app);
        return id && server_files(*id).size() == 2;
    }));
    EXPECT_EQ(consultations(), 1u);
    EXPECT_EQ(stored(*consultation::current_id(app)).value("title", "?"), "?") << "the new one was given a title";
}

// Each refused file is told; the others still go, and only the first refusal is shown.
TEST_F(IntakeTest, ARefusedFileLeavesTheOthersGoing) {
    auto id = on_server("Genou");
    auto big = folder.path() / "IRM complète.pdf";
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(consultation::most_file_bytes) + 1), 0);
        ::close(fd);
    }
    auto letter = write_file("lettre.pdf", "%PDF lettre");
    consultation::add_paths(app, {big.string(), (folder.path() / "notes").string(), letter});
    ASSERT_TRUE(eventually([&] { return server_files(id).size() == 1; }));
    EXPECT_TRUE(server_files(id).contains("lettre.pdf"));
    ASSERT_TRUE(eventually([&] { return cards_of_kind("info").size() == 1; }));
    EXPECT_EQ(cards_of_kind("info")[0], "« IRM complète.pdf » : plus de 50 Mo");
}

TEST(ReadMaterial, ReadsAtMostTheLimitAndTellsWhyAFileCannotBeAttached) {
    TempFolder folder;
    auto at = [&](const std::string& name) { return (folder.path() / name).string(); };
    ASSERT_TRUE(files::write_atomic(at("dix.pdf"), "0123456789"));
    ASSERT_TRUE(files::write_atomic(at("onze.pdf"), "0123456789A"));
    ASSERT_TRUE(files::write_atomic(at("sans extension"), "x"));
    std::filesystem::create_directory(at("radios.pdf"));
    ASSERT_EQ(::mkfifo(at("tube.pdf").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string refusal;  // Empty: accepted.
    };
    for (const auto& [name, refusal] : std::vector<Case>{
             {"dix.pdf", ""},
             {"onze.pdf", "« onze.pdf » : plus de 50 Mo"},
             {"sans extension", "« sans extension » : type non lu (PDF, Word, ODT, images)"},
             {"radios.pdf", "« radios.pdf » : c'est un dossier"},
             {"tube.pdf", "« tube.pdf » : ce n'est pas un fichier ordinaire"},
             {"absent.pdf", "« absent.pdf » : fichier introuvable"},
         }) {
        auto material = consultation::read_material(at(name), 10);
        if (refusal.empty()) {
            ASSERT_TRUE(material) << name << ": " << material.error();
            EXPECT_EQ(material->bytes, "0123456789");
            EXPECT_EQ(material->mime_type, "application/pdf");
        } else {
            ASSERT_FALSE(material) << name;
            EXPECT_EQ(material.error(), refusal);
        }
    }
}

TEST(ReadMaterial, OddNamesAreShownSafely) {
    EXPECT_EQ(consultation::shown_name("/tmp/a\nb\x01.pdf"), "a b .pdf");
    EXPECT_EQ(consultation::shown_name("/tmp/\xff\xfe.pdf"), "\xef\xbf\xbd\xef\xbf\xbd.pdf");
    EXPECT_EQ(consultation::shown_name("/tmp/dossier/"), "fichier");
    EXPECT_EQ(api::safe_file_name("../../etc/passwd"), ".._.._etc_passwd");  // One part of a storage path.
}

TEST(ChosenPaths, KeepsPathsAndLocalAddressesOnly) {
    EXPECT_EQ(consultation::chosen_paths({"/home/a/scan.pdf", "file:///home/a/r%C3%A9sum%C3%A9.pdf",
                                          "file://localhost/tmp/x.png", "https://example.org/y.pdf",
                                          "file://other-host/z.pdf", "file:///bad%zz.pdf"}),
              (std::vector<std::string>{"/home/a/scan.pdf", "/home/a/résumé.pdf", "/tmp/x.png"}));
}

// The capture and the patient record are slow: the doctor may switch meanwhile, and the material still goes to
// the consultation that was current when the intake started.
TEST_F(IntakeTest, SlowIntakeAddsToTheConsultationCurrentWhenItStarted) {
    auto first = on_server("Genou");
    std::promise<void> release;
    auto released = release.get_future().share();
    hooks().capture_area = [released]() -> consultation::CaptureOutcome {
        released.wait();
        return consultation::CapturedImage{"jpeg", "image/jpeg"};
    };
    hooks().page_text = [released]() -> std::optional<web_bridge::PageText> {
        released.wait();
        return web_bridge::PageText{web_bridge::PageText::Text{"DUPONT Jean, né le 01.02.1950"}};
    };
    call("add_capture");
    call("add_patient_record");
    auto second = on_server("Épaule");
    ASSERT_EQ(consultation::current_id(app), second);
    release.set_value();

    ASSERT_TRUE(eventually([&] { return server_files(first).size() == 1 && notes(first).size() == 1; }));
    EXPECT_TRUE(server_files(first).begin()->first.starts_with("Capture "));
    EXPECT_EQ(notes(first)[0].content, "Dossier de remplacement : aucune donnée réelle.");
    EXPECT_TRUE(server_files(second).empty());
    EXPECT_TRUE(notes(second).empty());
}

TEST_F(IntakeTest, ACancelledCaptureAddsNothingAndAFailedOneIsTold) {
    auto id = on_server("Genou");
    hooks().capture_area = [] { return consultation::CaptureOutcome{consultation::CaptureCancelled{}}; };
    call("add_capture");
    consultation::stop(app);
    EXPECT_TRUE(attachments(id).empty());
    EXPECT_TRUE(cards_of_kind("info").empty());

    hooks().capture_area = [] { return consultation::CaptureOutcome{consultation::CaptureFailed{"Écran non lu"}}; };
    call("add_capture");
    ASSERT_TRUE(eventually([&] { return cards_of_kind("info").size() == 1; }));
    EXPECT_EQ(cards_of_kind("info")[0], "Écran non lu");

    log::Capture lines;
    widget::set_phase(app, widget::Generating{"Rapport"});
    call("add_capture");
    EXPECT_TRUE(lines.contains("capture : widget occupé"));
}

TEST_F(IntakeTest, EachPageOutcomeOfThePatientRecordHasItsMessage) {
    using web_bridge::PageText;
    auto id = on_server("Genou");
    struct Case {
        std::optional<PageText> page;
        std::string message;
    };
    for (const auto& row : std::vector<Case>{
             {std::nullopt, "Extension Quorvel non reliée"},
             {PageText{PageText::NotInFront{}}, "Cliquez dans la page du dossier patient, puis réessayez"},
             {PageText{PageText::OldExtension{}}, "Rechargez l'extension Quorvel (chrome://extensions, ↻)"},
             {PageText{PageText::Empty{}}, "Ouvrez le dossier du patient dans le navigateur"},
             {PageText{PageText::Failed{"timeout"}}, "Ouvrez le dossier du patient dans le navigateur"},
         }) {
        hooks().page_text = [page = row.page] { return page; };
        call("add_patient_record");
        ASSERT_TRUE(eventually([&] { return cards_of_kind("patient") == std::vector<std::string>{row.message}; }))
            << row.message;
        state().store.with([](auto& store) { store.pending.clear(); });
    }
    hooks().page_text = [] { return std::optional(PageText{PageText::Text{"page sans patient"}}); };
    server.on("extractPatientRecord", [](const standin::Request&) { return standin::Reply::json({{"note", " "}}); });
    call("add_patient_record");
    ASSERT_TRUE(eventually([&] {
        return cards_of_kind("patient") == std::vector<std::string>{"Aucune information patient sur cette page"};
    }));
    state().store.with([](auto& store) { store.pending.clear(); });
    server.script_next("extractPatientRecord", standin::Reply::error(500, "panne"));
    call("add_patient_record");
    ASSERT_TRUE(eventually([&] {
        return cards_of_kind("patient") == std::vector<std::string>{"Dossier patient indisponible, réessayez"};
    }));
    EXPECT_TRUE(notes(id).empty());
}

TEST_F(IntakeTest, AFileThatCannotReachTheServerIsMarkedNotSent) {
    auto id = on_server("Genou");
    server.script_next("getUploadUrl", standin::Reply::error(500, "stockage en panne"));
    consultation::add_paths(app, {write_file("a.pdf", "a")});
    ASSERT_TRUE(eventually([&] {
        auto local = attachments(id);
        return local.size() == 1 && local[0].status == "not_sent";
    }));
    EXPECT_TRUE(server_files(id).empty());

    // A consultation whose report the server would not create: the file has no report to go into.
    log::Capture lines;
    server.script_every("setReport", standin::Reply::error(500, "base en panne"));
    consultation::new_draft(app, false);
    consultation::add_paths(app, {write_file("c.pdf", "c")});
    auto draft = *consultation::current_id(app);
    ASSERT_TRUE(eventually([&] {
        auto local = attachments(draft);
        return local.size() == 1 && local[0].status == "not_sent";
    }));
    EXPECT_TRUE(lines.contains("pièce jointe non envoyée à Quorvel : rapport non créé dans Quorvel"));
    server.clear_scripts("setReport");
    ASSERT_TRUE(consultation::switch_to(app, id));

    // Signed out: nothing reaches the server at all.
    ASSERT_TRUE(files::write_atomic(*AgentConfig::default_path(), "{}"));
    auto uploads = server.count("getUploadUrl");
    consultation::add_paths(app, {write_file("b.pdf", "b")});
    ASSERT_TRUE(eventually([&] {
        auto local = attachments(id);
        return local.size() == 2 && local[1].status == "not_sent";
    }));
    EXPECT_EQ(server.count("getUploadUrl"), uploads);
    EXPECT_TRUE(lines.contains("pièce jointe non envoyée à Quorvel : API Quorvel non configurée"));
}

// A refused reading is "failed" until the re-read brings the server's entry; a gateway's give-up is not a refusal.
TEST_F(IntakeTest, AReadingRefusedByTheServerIsToldAndTheReReadSettlesIt) {
    auto id = on_server("Genou");
    struct Case {
        int status;
        bool refused;
    };
    for (auto [status, refused] : {Case{500, true}, Case{502, false}, Case{524, false}}) {
        log::Capture lines;
        server.script_next("processAttachment", standin::Reply::error(status, "lecture"));
        auto reads = server.count("getReport");
        auto name = std::to_string(status) + ".pdf";
        consultation::add_paths(app, {write_file(name, "x")});
        // The attachment list is read once for the registration and once by the re-read.
        ASSERT_TRUE(eventually([&] { return server.count("getReport") >= reads + 2; }));
        consultation::stop(app);
        auto local = attachments(id);
        auto file = std::find_if(local.begin(), local.end(), [&](const auto& a) { return a.filename == name; });
        ASSERT_NE(file, local.end());
        EXPECT_EQ(file->status, "processing") << status << ": the server's entry after the re-read";
        EXPECT_EQ(lines.contains("pièce jointe non lue par Quorvel"), refused) << status;
    }
}

// A file waits for its turn while another exchange about the consultation runs; the doctor takes it out meanwhile,
// and that removal is saved first. The file must not then be registered in the report after all.
TEST_F(IntakeTest, AFileTakenOutWhileItWaitsNeverReachesTheReport) {
    auto id = on_server("Genou");
    auto uploads = server.count("getUploadUrl");
    auto file = api::Attachment::create("autre patient.pdf", "application/pdf", app.clock());
    Task<void> delivery;
    {
        auto turn = consultation::take_turn(app, id);
        ASSERT_TRUE(turn);
        delivery = consultation::send_file(app, id, file, "%PDF autre patient");
        // The store as the removal's save leaves it: the file gone, nothing left to tell the server.
        ASSERT_TRUE(consultation::with(app, id, [&](Consultation& record) {
            return std::erase_if(record.attachments, [&](const api::Attachment& a) { return a.id == file.id; }) == 1;
        }));
    }
    delivery.wait();
    consultation::sync_now(app, id);
    EXPECT_EQ(server.count("getUploadUrl"), uploads);
    EXPECT_TRUE(server_files(id).empty());
    EXPECT_TRUE(attachments(id).empty());
}

// The consultation leaves the store while its file waits for the consultation's turn, before the delivery looks
// it up: the file has no report to go into, and not one byte is uploaded.
TEST_F(IntakeTest, AFileOfAConsultationRemovedWhileItWaitsIsNeverUploaded) {
    auto id = on_server("Genou");
    auto uploads = server.count("getUploadUrl");
    log::Capture lines;
    Task<void> delivery;
    {
        auto turn = consultation::take_turn(app, id);
        ASSERT_TRUE(turn);
        // A removal still to be saved: the delivery's save, which comes before it looks the consultation up, then
        // waits for the turn held here, and the consultation is surely gone by that look.
        state().store.with([&](consultation::Consultations& store) { store.find(id)->removed_ids.push_back("note"); });
        auto file = api::Attachment::create("lettre.pdf", "application/pdf", app.clock());
        delivery = consultation::send_file(app, id, file, "%PDF lettre");
        state().store.with([&](consultation::Consultations& store) {
            std::erase_if(store.items, [&](const Consultation& record) { return record.id == id; });
        });
    }
    delivery.wait();
    EXPECT_EQ(server.count("getUploadUrl"), uploads);
    EXPECT_TRUE(server_files(id).empty());
    EXPECT_TRUE(lines.contains("pièce jointe non envoyée à Quorvel : consultation supprimée"));
}

// The server turns to another account (an assistant switched doctors) while a file is on its way to storage. The
// session is the same one, so listed now the file would go into a report under the other account: it stays here,
// not sent, and the report is not written.
TEST_F(IntakeTest, AFileUploadedAsTheAccountChangesIsNotListedUnderTheNewOne) {
    ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"account", "a@x.ch"}}));
    account::load(app);
    auto id = on_server("Patient de A");
    Valve valve;
    server.on("getUploadUrl", valve.holding([&server = server](const standin::Request& request) {
        auto body = request.json();
        auto address = server.upload_url(body.value("storagePath", ""), body.value("contentType", ""));
        return standin::Reply::json({{"uploadUrl", address}});
    }));
    log::Capture lines;
    consultation::add_paths(app, {write_file("lettre.pdf", "%PDF lettre de A")});
    ASSERT_TRUE(valve.await_request());
    account::on_viewer(app, std::string("b@x.ch"), server.token());
    auto writes = set_reports(id);
    valve.open();
    ASSERT_TRUE(eventually([&] {
        auto local = attachments(id);
        return local.size() == 1 && local[0].status == "not_sent";
    }));
    EXPECT_TRUE(server_files(id).empty());
    EXPECT_EQ(set_reports(id), writes);
    EXPECT_EQ(server.count("processAttachment"), 0u);
    EXPECT_TRUE(lines.contains("pièce jointe non envoyée à Quorvel : consultation d'un autre compte"));
}

TEST_F(IntakeTest, ASecondIndicationReplacesOneThatNeverReachedTheServer) {
    auto id = on_server("Genou");
    server.script_next("getUploadUrl", standin::Reply::error(500, "panne"));
    consultation::add_indication(app, id, "bon.png", "image/png", "1");
    ASSERT_TRUE(eventually([&] {
        auto local = attachments(id);
        return local.size() == 1 && local[0].status == "not_sent";
    }));
    EXPECT_FALSE(consultation::has_indication(app, id));

    consultation::add_indication(app, id, "bon.png", "image/png", "2");
    ASSERT_TRUE(eventually([&] { return consultation::has_indication(app, id) && server_files(id).size() == 1; }));
    consultation::add_indication(app, id, "bon2.png", "image/png", "3");
    ASSERT_TRUE(eventually([&] { return server_files(id).size() == 2; }));
    EXPECT_EQ(attachments(id).size(), 2u);
    EXPECT_FALSE(consultation::has_indication(app, "inconnu"));
}

}  // namespace
}  // namespace quorvel::testing
