// Live takes kept in the patient's consultation on the stand-in server: a consultation that is only its report gets
// the text in the report, any other one in its « Dictée » note; either way the consultation is linked to the page.
#include <filesystem>
#include <set>

#include "app/consultation/search.hpp"
#include "app/live/keeping.hpp"
#include "app/modes/modes.hpp"
#include "app/reports/job_parts.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"

namespace quorvel::testing {
namespace {

constexpr std::string_view page = "https://dpi.example/patient/12";

// The report that a radiology take goes into, and whether its page is in front.
struct RadiologyCase {
    const char* what;
    bool in_consultation;
    bool page_in_front;
};
constexpr RadiologyCase radiology_cases[] = {{"the page's report", false, true},
                                             {"the consultation's report", true, true},
                                             {"the consultation's report, no page", true, false}};

class LiveTakeTest : public ConsultationTest {
protected:
    // A take begun and stopped in `began_in`, or outside any consultation, with `front` in front as it began;
    // `copy` is the recording that the vault kept at its stop, for the consultation the take began in.
    void keep(std::string text, std::optional<std::string> began_in = std::nullopt,
              std::shared_ptr<vault::Recording> copy = nullptr) {
        auto kept_for = copy ? began_in : std::nullopt;
        keeper.keep(app, {.wav = std::string(44 + 320, 'a'),
                          .duration_ms = 900,
                          .text = std::move(text),
                          .language = "fr",
                          .began_in = std::move(began_in),
                          .kept_copy = std::move(copy),
                          .kept_for = std::move(kept_for),
                          .page = std::make_shared<Guarded<std::optional<std::string>>>(front)});
    }
    // A take stopped in `began_in` under `stopped`, recorded for `recorded_for`.
    void keep_stopped(const std::string& began_in, const AgentConfig& stopped, account::RecordedFor recorded_for) {
        keeper.keep(app, {.wav = std::string(44 + 320, 'a'),
                          .duration_ms = 900,
                          .text = "Pas d'épanchement.",
                          .language = "fr",
                          .began_in = began_in,
                          .config = stopped,
                          .recorded_for = std::move(recorded_for),
                          .page = std::make_shared<Guarded<std::optional<std::string>>>(front)});
    }
    std::vector<std::string> notes(const std::string& id) {
        return consultation::with(app, id,
                                  [](const consultation::Consultation& record) {
                                      std::vector<std::string> contents;
                                      for (const auto& note : record.notes) contents.push_back(note.content);
                                      return contents;
                                  })
            .value_or(std::vector<std::string>{});
    }
    bool linked(const std::string& id) {
        auto pages = stored(id).value("pageUrls", json::Json::array());
        return std::find(pages.begin(), pages.end(), json::Json(page)) != pages.end();
    }
    // Every take of these tests is saved before keep returns; the note's save reaches the server with it.
    std::string server_notes(const std::string& id) {
        std::string joined;
        for (const auto& item : stored(id).value("attachments", json::Json::array()))
            if (item.value("type", "") == "note") joined += item.value("content", "") + "|";
        return joined;
    }

    std::set<std::string> report_ids() {
        return server.store().with([](standin::Store& store) {
            std::set<std::string> ids;
            for (const auto& [id, report] : store.reports) ids.insert(id);
            return ids;
        });
    }
    // The reports that the server has made since `before` and that hold `content`.
    std::vector<std::string> reports_since(const std::set<std::string>& before, std::string_view content) {
        return server.store().with([&](standin::Store& store) {
            std::vector<std::string> ids;
            for (const auto& [id, report] : store.reports)
                if (!before.contains(id) && report.value("content", "") == content) ids.push_back(id);
            return ids;
        });
    }

    void delete_on_server(const std::string& id) {
        server.store().with(
            [&](standin::Store& store) { store.reports[id]["deletedAt"] = "2026-03-02T09:00:00.000Z"; });
    }
    // The reports made for the page that the server still has.
    std::vector<std::string> page_reports() {
        return server.store().with([&](standin::Store& store) {
            std::vector<std::string> ids;
            for (const auto& [id, report] : store.reports)
                if (report.value("title", "") == live::page_report_title && !report.contains("deletedAt"))
                    ids.push_back(id);
            return ids;
        });
    }

    // A report for the next radiology take, with the page in front and no other report of the page left on the
    // server nor copy in the vault: a consultation's, current, or the one that a first take made for the page.
    std::string radiology_report(bool in_consultation) {
        for (const auto& id : page_reports()) delete_on_server(id);
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        front = std::string(page);
        if (!in_consultation) {
            keep("Genou droit.");
            auto made = page_reports();
            EXPECT_EQ(made.size(), 1u);
            return made.empty() ? std::string() : made.front();
        }
        auto id = on_server("Genou droit");
        server.store().with([&](standin::Store& store) { store.reports[id]["content"] = "Genou droit."; });
        return id;
    }
    // A radiology take for `report`; one of its consultation comes with the recording that the vault kept at its
    // stop, for that consultation.
    void keep_radiology_take(std::string text, const std::string& report, bool in_consultation) {
        auto copy =
            in_consultation ? vault::keep_wav(app, std::string(44 + 320, 'a'), report, AgentConfig::load()) : nullptr;
        keep(std::move(text), in_consultation ? std::optional(report) : std::nullopt, copy);
    }

    // The texts of the cards in that consultation's panel.
    std::vector<std::string> cards_in(const std::string& id) {
        return state().store.with([&](const consultation::Consultations& store) {
            std::vector<std::string> texts;
            for (const auto& card : store.pending)
                if (card.consultation == id) texts.push_back(card.text);
            return texts;
        });
    }

    live::ServerKeeper keeper;
    std::optional<std::string> front = std::string(page);
};

TEST_F(LiveTakeTest, TheDictationNoteGrowsOrIsAddedAfterTheOtherNotes) {
    struct Case {
        std::string existing;
        std::vector<std::string> after;
    };
    for (const auto& c : {
             Case{"Dictée\nGenou droit.  ", {"Dictée\nGenou droit.\nPas d'épanchement."}},
             Case{"Allergie : pénicilline", {"Allergie : pénicilline", "Dictée\nPas d'épanchement."}},
         }) {
        auto id = on_server("Genou", c.existing);
        keep("Pas d'épanchement.", id);
        EXPECT_EQ(notes(id), c.after) << c.existing;
        EXPECT_TRUE(eventually([&] { return server_notes(id).find(c.after.back()) != std::string::npos; }))
            << "the note did not reach the server: " << server_notes(id);
        EXPECT_TRUE(linked(id)) << c.existing;
    }
}

TEST_F(LiveTakeTest, AConsultationThatIsOnlyItsReportTakesTheTextInTheReport) {
    auto id = on_server("Genou");
    server.store().with([&](standin::Store& store) { store.reports[id]["content"] = "Genou droit.  \n"; });
    keep("Pas d'épanchement.", id);
    keep("Ménisque normal.", id);
    EXPECT_EQ(stored(id).value("content", ""), "Genou droit.\nPas d'épanchement.\nMénisque normal.");
    EXPECT_TRUE(notes(id).empty()) << "the take became a note as well";
    EXPECT_TRUE(linked(id));
}

// The note cannot be saved either while the report stays unreadable: only the agent holds it, so the take's audio
// waits in the vault for the consultation.
TEST_F(LiveTakeTest, AnUnreadableReportKeepsTheTakeAsANoteAndItsAudioInTheVault) {
    log::Capture captured;
    auto id = on_server("Genou");
    server.script_every("getReport", standin::Reply::error(500, "panne"));
    keep("Pas d'épanchement.", id);
    EXPECT_EQ(notes(id), std::vector<std::string>{"Dictée\nPas d'épanchement."});
    EXPECT_TRUE(captured.contains("dictée au curseur : rapport illisible")) << captured.text();
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(vault::report_of(kept.front().stem().string()), id);
    // The save merges with the server's copy: once that can be read again, the note goes out.
    server.clear_scripts("getReport");
    consultation::save_now(app, id);
    EXPECT_TRUE(eventually([&] { return server_notes(id) == "Dictée\nPas d'épanchement.|"; })) << server_notes(id);
}

// An answer that says nothing of the report is no empty report: the take goes beside the report's text, never over it.
TEST_F(LiveTakeTest, AnAnswerWithoutTheReportNeverLetsATakeWriteOverIt) {
    for (const auto& unreadable : {standin::Reply::text("<html>maintenance</html>", 200, "text/html"),
                                   standin::Reply::empty(204), standin::Reply::json({{"report", "x"}})}) {
        auto id = on_server("Genou");
        server.store().with([&](standin::Store& store) { store.reports[id]["content"] = "Genou droit."; });
        server.script_every("getReport", unreadable);
        keep("Pas d'épanchement.", id);
        server.clear_scripts("getReport");
        EXPECT_EQ(stored(id).value("content", ""), "Genou droit.") << unreadable.body;
        EXPECT_EQ(notes(id), std::vector<std::string>{"Dictée\nPas d'épanchement."}) << unreadable.body;
    }
}

TEST_F(LiveTakeTest, WithoutAConsultationTheTakeStartsOneAndAFailedLinkIsOnlyLogged) {
    log::Capture captured;
    server.script_every("linkReportPage", standin::Reply::error(500, "panne"));
    keep("Pas d'épanchement.");
    auto id = consultation::current_id(app);
    ASSERT_TRUE(id);
    // A consultation just created on the server is nothing but its report: the take is its text.
    EXPECT_EQ(stored(*id).value("content", ""), "Pas d'épanchement.");
    EXPECT_TRUE(captured.contains("dictée au curseur : dossier non lié à la page")) << captured.text();
}

// A radiologist's new consultation, still only in the widget: the take's text must not land in a bare report that
// the consultation never created, while the consultation itself stays a draft that leaving it would drop.
TEST_F(LiveTakeTest, ARadiologyTakeCreatesItsConsultationOnTheServerFirst) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    state().store.with([&](consultation::Consultations& store) {
        auto record = consultation::Consultation::create("c-local", "2026-03-02T08:00:00.000Z");
        record.title = "Genou droit";
        record.draft = true;
        store.items.push_back(std::move(record));
        store.current = "c-local";
    });
    keep("Pas d'épanchement.", "c-local");
    auto report = stored("c-local");
    EXPECT_EQ(report.value("title", ""), "Genou droit") << report;
    EXPECT_EQ(report.value("content", ""), "Pas d'épanchement.") << report;
    EXPECT_TRUE(linked("c-local"));
    EXPECT_EQ(consultation::with(app, "c-local", [](const consultation::Consultation& c) { return c.draft; }), false);
}

// The next patient was opened while the radiologist still dictated: the take belongs to the one it began in.
TEST_F(LiveTakeTest, ARadiologyTakeIsWrittenIntoTheConsultationItBeganIn) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    auto first = on_server("Genou droit");
    auto next = on_server("Épaule gauche");
    ASSERT_EQ(consultation::current_id(app), next);
    keep("Pas d'épanchement.", first);
    EXPECT_NE(stored(first).value("content", "").find("Pas d'épanchement."), std::string::npos) << stored(first);
    EXPECT_EQ(stored(next).value("content", "").find("Pas d'épanchement."), std::string::npos) << stored(next);
    EXPECT_EQ(consultation::current_id(app), next) << "the radiologist stays with the next patient";
}

// The server refused the take's audio, which exists nowhere else: the vault keeps it for the consultation.
TEST_F(LiveTakeTest, ARadiologyTakeWhoseAudioTheServerRefusedWaitsInTheVault) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    auto id = on_server("Genou droit");
    server.script_next("setReportAudio", standin::Reply::error(500, "panne"));
    keep("Pas d'épanchement.", id);
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(vault::report_of(kept.front().stem().string()), id);
    EXPECT_EQ(vault::read_wav(kept.front().stem().string())->size(), 44u + 320u);
}

// No consultation was open and no page was in front to file the take under: its audio waits in the vault, which
// delivers it as a dictation of its own.
TEST_F(LiveTakeTest, ARadiologyTakeWithNeitherConsultationNorPageWaitsInTheVault) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    front.reset();
    ASSERT_FALSE(consultation::current_id(app));
    keep("Pas d'épanchement.");
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(vault::report_of(kept.front().stem().string()));
    EXPECT_EQ(vault::read_wav(kept.front().stem().string())->size(), 44u + 320u);
}

// A consultation begun in a session whose account the server had not named yet holds a take, and another doctor signs
// in before the take is kept: the take is for the account that the server named for its own session, and its
// consultation becomes that account's with its words, which the next session neither saves nor re-reads as its own.
TEST_F(LiveTakeTest, AConsultationBegunWithoutAnAccountBecomesTheAccountsOfTheTakeKeptInIt) {
    for (bool radiology : {true, false}) {
        SCOPED_TRACE(radiology ? "radiology" : "dictation into a bare report");
        app.state<modes::Modes>().templates.with([&](TemplateList& list) { list.edl_radiology = radiology; });
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server));
        account::load(app);
        auto id = on_server("Genou droit");
        // As the take stopped, the server had named its session's account; a new sign-in has named none yet.
        auto stopped = AgentConfig::load();
        stopped.account = stopped.named_account = "a@x.ch";
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"apiToken", "jeton-suivant"}}));
        account::load(app);
        keep_stopped(id, stopped, {.token = stopped.api_token});
        ASSERT_NE(stored(id).value("content", "").find("Pas d'épanchement."), std::string::npos) << stored(id);
        EXPECT_EQ(consultation::with(app, id, [](const consultation::Consultation& c) { return c.account; }),
                  std::optional<std::optional<std::string>>("a@x.ch"));

        sign_in_as("b@x.ch");
        EXPECT_NE(consultation::current_id(app), id);
        auto note = api::Note::create("Chez B", clock);
        (void)consultation::with(app, id, [&](consultation::Consultation& c) {
            c.notes.push_back(note);
            c.mark_dirty(note.id);
            return true;
        });
        auto saves = set_reports(id);
        consultation::save_now(app, id);
        EXPECT_EQ(set_reports(id), saves) << "a@x.ch's consultation written under b@x.ch";
    }
}

// A take of account A is to go into a consultation of account B: the take began in it as the agent realigned from B
// to A, or the agent started it under B. The take's words never go into B's consultation, which would file them,
// with their patient, in B's account: they go apart, as a take without a consultation does.
TEST_F(LiveTakeTest, ATakeIsNeverWrittenIntoAConsultationOfAnotherAccount) {
    for (bool radiology : {true, false}) {
        SCOPED_TRACE(radiology ? "radiology" : "dictation into a bare report");
        app.state<modes::Modes>().templates.with([&](TemplateList& list) { list.edl_radiology = radiology; });
        sign_in_as("b@x.ch");
        auto id = on_server("Épaule gauche");
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server,
                                           {{"account", "a@x.ch"}, {"namedAccount", "a@x.ch"}}));
        account::load(app);
        auto stopped = AgentConfig::load();
        auto reports_before = server.store().with([](const standin::Store& store) { return store.reports.size(); });
        keep_stopped(id, stopped, account::recorded_for(stopped));
        EXPECT_EQ(stored(id).dump().find("panchement"), std::string::npos) << stored(id);
        for (const auto& note : notes(id)) EXPECT_EQ(note.find("panchement"), std::string::npos) << note;
        EXPECT_GT(server.store().with([](const standin::Store& store) { return store.reports.size(); }), reports_before)
            << "the take kept in a report of its own";
    }
}

// The doctor deleted the take's consultation in the web application before its note was written: the take never
// goes into the deleted report. With no consultation open since, it starts one, as a take without one does; with
// another patient's open, its audio waits in the vault for a report of its own.
TEST_F(LiveTakeTest, ATakeWhoseConsultationWasDeletedOnTheServerIsKeptElsewhere) {
    struct Case {
        const char* what;
        bool another_open;
    };
    for (const auto& c : {Case{"nothing open since", false}, Case{"another patient open", true}}) {
        SCOPED_TRACE(c.what);
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        auto deleted = on_server("Genou droit", "Allergie : pénicilline");
        auto other = c.another_open ? std::optional(on_server("Épaule gauche")) : std::nullopt;
        server.store().with(
            [&](standin::Store& store) { store.reports[deleted]["deletedAt"] = "2026-03-02T09:00:00Z"; });

        // The recording kept at the stop, for the consultation the take began in.
        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        EXPECT_EQ(server_notes(deleted), "Allergie : pénicilline|");
        EXPECT_FALSE(linked(deleted));
        auto kept = vault::list_metadata(*vault::dir());
        if (c.another_open) {
            EXPECT_EQ(consultation::current_id(app), other);
            EXPECT_EQ(server_notes(*other), "");
            EXPECT_EQ(stored(*other).value("content", ""), "");
            EXPECT_EQ(kept.size(), 1u);
            if (kept.size() == 1) {
                EXPECT_EQ(kept.front().stem().string(), copy->audio_id()) << "the copy kept at the stop";
                auto report = vault::report_of(kept.front().stem().string());
                EXPECT_TRUE(report != deleted && report != other) << "waits for a report of its own";
            }
        } else {
            auto now = consultation::current_id(app);
            EXPECT_TRUE(now && *now != deleted);
            if (now) {
                EXPECT_EQ(stored(*now).value("content", ""), "Pas d'épanchement.");
                EXPECT_TRUE(linked(*now));
            }
        }
    }
}

// The doctor deleted the take's consultation just after the take re-read it, before the text went in, or even just
// after the last read before the write, which the server then takes into the deleted report: the take ends where it
// goes when the re-read itself finds the consultation deleted, never only in the deleted report, nor as audio alone in
// the vault for a report that the server no longer shows.
TEST_F(LiveTakeTest, AConsultationDeletedJustAfterItsReReadLosesNoTake) {
    struct Case {
        const char* what;
        std::string note;
        bool another_open;
        int alive_reads;  // The take's reads that still see the consultation.
        // Its note's save finds it deleted: the new consultation that takes the notes only the agent held has it.
        bool in_a_successor = false;
    };
    for (const auto& c : {Case{"only its report, nothing open since", "", false, 1},
                          Case{"with a note, nothing open since", "Allergie : pénicilline", false, 1},
                          Case{"only its report, another patient open", "", true, 1},
                          Case{"with a note, another patient open", "Allergie : pénicilline", true, 1},
                          Case{"only its report, deleted after its last read", "", false, 2},
                          Case{"with a note, deleted after its last read", "Allergie : pénicilline", true, 2, true}}) {
        SCOPED_TRACE(c.what);
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        auto deleted = on_server("Genou droit", c.note);
        auto other = c.another_open ? std::optional(on_server("Épaule gauche")) : std::nullopt;
        auto alive = server.store().with([&](standin::Store& store) {
            auto reply = json::Json{{"report", store.reports[deleted]}};
            store.reports[deleted]["deletedAt"] = "2026-03-02T09:00:00Z";
            return reply;
        });
        for (int read = 0; read < c.alive_reads; ++read) server.script_next("getReport", standin::Reply::json(alive));
        auto before = report_ids();

        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        if (c.alive_reads == 1) {
            EXPECT_EQ(stored(deleted).value("content", ""), "");
            EXPECT_EQ(server_notes(deleted), c.note.empty() ? "" : c.note + "|");
        }
        auto holding = reports_since(before, "Pas d'épanchement.");
        if (c.in_a_successor) {
            EXPECT_TRUE(holding.empty()) << "a second copy of the take";
            auto successor = consultation::successor(app, deleted);
            ASSERT_TRUE(successor);
            EXPECT_EQ(notes(*successor), std::vector<std::string>{"Dictée\nPas d'épanchement."});
            EXPECT_EQ(consultation::current_id(app), other);
            for (const auto& audio : vault::list_metadata(*vault::dir()))
                EXPECT_EQ(vault::report_of(audio.stem().string()), successor) << "audio without its text";
            continue;
        }
        ASSERT_EQ(holding.size(), 1u) << "the take's text is in no report the doctor finds";
        EXPECT_TRUE(linked(holding.front()));
        auto kept = vault::list_metadata(*vault::dir());
        for (const auto& audio : kept)
            EXPECT_EQ(vault::report_of(audio.stem().string()), holding.front()) << "audio without its text";
        if (c.another_open) {
            EXPECT_EQ(consultation::current_id(app), other);
            EXPECT_EQ(stored(holding.front()).value("title", ""), live::page_report_title);
            EXPECT_EQ(kept.size(), 1u) << "the audio waits for the take's own report";
        } else {
            EXPECT_EQ(consultation::current_id(app), holding.front());
        }
    }
}

// The take had no consultation, or the one it began in went, and the doctor has opened another patient's since it
// stopped: the take never lands there, nor starts a consultation made current over the one the doctor opened, which
// would take the doctor's next take; its text goes into a report of its own, linked to the page, its audio with it.
TEST_F(LiveTakeTest, ATakeWithoutItsConsultationNeverTakesThePlaceOfThePatientOpenedSince) {
    struct Case {
        const char* what;
        std::optional<std::string> began_in;
    };
    for (const auto& c :
         {Case{"begun outside any consultation", std::nullopt}, Case{"begun in a consultation that went", "c-gone"}}) {
        SCOPED_TRACE(c.what);
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        auto opened = on_server("Épaule gauche");
        auto held = state().store.with([](const consultation::Consultations& store) { return store.items.size(); });
        auto before = report_ids();

        keep("Pas d'épanchement.", c.began_in);
        EXPECT_EQ(consultation::current_id(app), opened) << "the doctor stays with the patient opened";
        EXPECT_EQ(stored(opened).value("content", ""), "");
        EXPECT_TRUE(notes(opened).empty());
        EXPECT_EQ(state().store.with([](const consultation::Consultations& store) { return store.items.size(); }), held)
            << "a consultation was started for the take";
        auto holding = reports_since(before, "Pas d'épanchement.");
        ASSERT_EQ(holding.size(), 1u) << "the take's text is in no report the doctor finds";
        EXPECT_EQ(stored(holding.front()).value("title", ""), live::page_report_title);
        EXPECT_TRUE(linked(holding.front()));
        for (const auto& audio : vault::list_metadata(*vault::dir()))
            EXPECT_EQ(vault::report_of(audio.stem().string()), holding.front()) << "audio without its text";
    }
}

// The consultation that a take starts for its deleted one fails it too: deleted as soon as made, the take goes into
// a report of its own and no empty consultation stays open; refused by the server, the consultation stays open with
// the take as its note, which only the agent holds, and the take's audio waits in the vault for it.
TEST_F(LiveTakeTest, TheConsultationStartedForADeletedOneIsNeverLeftOpenEmpty) {
    for (bool deleted_too : {false, true}) {  // The second replaces the server's reads for good.
        SCOPED_TRACE(deleted_too ? "deleted as soon as made" : "refused by the server");
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        auto deleted = on_server("Genou droit");
        server.store().with(
            [&](standin::Store& store) { store.reports[deleted]["deletedAt"] = "2026-03-02T09:00:00Z"; });
        auto before = report_ids();
        if (deleted_too) {
            server.on("getReport", [&server = server, before](const standin::Request& request) {
                auto id = json::string_at(request.json(), "reportId").value_or("");
                return standin::Reply::json(server.store().with([&](standin::Store& store) {
                    if (!before.contains(id)) store.reports[id]["deletedAt"] = "2026-03-02T09:00:00Z";
                    return json::Json{{"report", store.reports[id]}};
                }));
            });
        } else {
            server.script_every("setReport", standin::Reply::error(500, "panne"));
        }

        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        server.clear_scripts("setReport");
        auto now = consultation::current_id(app);
        auto kept = vault::list_metadata(*vault::dir());
        ASSERT_EQ(kept.size(), 1u) << "the take's audio";
        auto waits_for = vault::report_of(kept.front().stem().string());
        if (deleted_too) {
            EXPECT_FALSE(now) << "an empty consultation stays open";
            auto holding = reports_since(before, "Pas d'épanchement.");
            ASSERT_EQ(holding.size(), 1u) << "the take's text is in no report the doctor finds";
            EXPECT_EQ(stored(holding.front()).value("title", ""), live::page_report_title);
            EXPECT_EQ(waits_for, holding.front()) << "audio without its text";
        } else {
            ASSERT_TRUE(now && *now != deleted);
            EXPECT_EQ(notes(*now), std::vector<std::string>{"Dictée\nPas d'épanchement."});
            EXPECT_EQ(waits_for, now);
        }
    }
}

// The doctor deleted, from the history, the consultation that a live take was dictated in, before the take was kept:
// its text goes into a consultation started for it, linked to the page, and its audio waits for that one, never
// for the deleted report.
TEST_F(LiveTakeTest, ATakeOfAConsultationDeletedFromTheHistoryGoesIntoOneStartedForIt) {
    auto deleted = on_server("Genou droit");
    ASSERT_EQ(consultation::delete_on_server(app, {deleted}).value_or(0), 1u);
    ASSERT_TRUE(stored(deleted).contains("deletedAt"));
    auto attachments = stored(deleted).value("attachments", json::Json::array());

    auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
    keep("Pas d'épanchement.", deleted, copy);
    auto now = consultation::current_id(app);
    ASSERT_TRUE(now && *now != deleted);
    EXPECT_EQ(stored(*now).value("content", ""), "Pas d'épanchement.");
    EXPECT_TRUE(linked(*now));
    EXPECT_EQ(stored(deleted).value("attachments", json::Json::array()), attachments);
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u) << "the take's audio";
    EXPECT_EQ(vault::report_of(kept.front().stem().string()), now);
}

// A take's note that the server refused, which only the agent holds, and the consultation deleted in the web
// application before a later save or re-read: the note never goes into the deleted report, where nobody finds it,
// but into a new consultation of the same title, with the take's audio that waits on the disk; one card says so.
TEST_F(LiveTakeTest, UnsavedNotesOfAConsultationDeletedInTheWebApplicationGoIntoANewOneOfTheSameTitle) {
    struct Case {
        const char* what;
        void (*finds_it)(App&, const std::string&);
    };
    for (const auto& c :
         {Case{"the next save", consultation::save_now}, Case{"the next re-read", consultation::sync_now}}) {
        SCOPED_TRACE(c.what);
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        state().store.with([](consultation::Consultations& store) { store.pending.clear(); });
        auto deleted = on_server("Dupont", "Allergie : pénicilline");
        server.script_every("setReport", standin::Reply::error(500, "panne"));
        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        server.clear_scripts("setReport");
        ASSERT_EQ(notes(deleted), (std::vector<std::string>{"Allergie : pénicilline", "Dictée\nPas d'épanchement."}));
        delete_on_server(deleted);

        c.finds_it(app, deleted);
        EXPECT_EQ(server_notes(deleted), "Allergie : pénicilline|") << "written into the deleted report";
        auto now = consultation::current_id(app);
        ASSERT_TRUE(now && *now != deleted);
        EXPECT_EQ(consultation::with(app, *now, [](auto& record) { return record.title; }), "Dupont");
        EXPECT_EQ(notes(*now), std::vector<std::string>{"Dictée\nPas d'épanchement."});
        EXPECT_TRUE(eventually(
            [&] { return stored(*now).is_object() && server_notes(*now) == "Dictée\nPas d'épanchement.|"; }));
        EXPECT_EQ(stored(*now).value("title", ""), "Dupont");
        auto kept = vault::list_metadata(*vault::dir());
        ASSERT_EQ(kept.size(), 1u) << "the take's audio";
        EXPECT_EQ(vault::report_of(kept.front().stem().string()), now);
        EXPECT_EQ(cards_in(*now),
                  std::vector<std::string>{
                      "La consultation « Dupont » a été supprimée dans Quorvel avant que toutes ses notes y "
                      "soient enregistrées : elles sont gardées dans une nouvelle consultation « Dupont »."});
    }
}

// The doctor deleted the consultation that a live take was dictated in, from the history or in the web application,
// before the take went in: the doctor, who would look for the take there, is told in the panel where it went.
TEST_F(LiveTakeTest, TheDoctorIsToldWhereTheTakeOfADeletedConsultationWent) {
    struct Case {
        const char* what;
        bool from_the_history;
        bool another_open;
        std::string told;
    };
    for (const auto& c : {
             Case{"from the history, nothing open since", true, false,
                  "La consultation « Genou droit » a été supprimée pendant la dictée : elle est dans une nouvelle "
                  "consultation."},
             Case{"in the web application, another patient open", false, true,
                  "La consultation « Genou droit » a été supprimée pendant la dictée : elle est gardée à part, dans le "
                  "dossier « Agent desktop · Dictée au curseur »."},
         }) {
        SCOPED_TRACE(c.what);
        state().store.with([](consultation::Consultations& store) { store.pending.clear(); });
        auto deleted = on_server("Genou droit");
        auto other = c.another_open ? std::optional(on_server("Épaule gauche")) : std::nullopt;
        if (c.from_the_history)
            ASSERT_EQ(consultation::delete_on_server(app, {deleted}).value_or(0), 1u);
        else
            delete_on_server(deleted);

        keep("Pas d'épanchement.", deleted);
        auto now = consultation::current_id(app);
        ASSERT_TRUE(now && *now != deleted);
        EXPECT_EQ(now == other, c.another_open);
        EXPECT_EQ(cards_in(*now), std::vector<std::string>{c.told});
    }
}

// The doctor deleted the consultation that a live take was dictated in, with nothing of it left to the agent and no
// other consultation open: the consultation started for the take bears the deleted one's title, as the one that a
// report take of it goes into does, here and on the server, and the take's audio waits in the vault under it.
TEST_F(LiveTakeTest, ATakeOfADeletedConsultationGoesIntoANewOneOfItsTitle) {
    for (bool from_the_history : {false, true}) {
        SCOPED_TRACE(from_the_history ? "from the history" : "in the web application");
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        auto deleted = on_server("Genou droit");
        if (from_the_history)
            ASSERT_EQ(consultation::delete_on_server(app, {deleted}).value_or(0), 1u);
        else
            delete_on_server(deleted);

        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        auto now = consultation::current_id(app);
        ASSERT_TRUE(now && *now != deleted);
        EXPECT_EQ(consultation::successor(app, deleted), now);
        EXPECT_EQ(consultation::title_of(app, *now), "Genou droit");
        EXPECT_TRUE(eventually([&] { return stored(*now).value("title", "") == "Genou droit"; }));
        EXPECT_EQ(vault::report_of(copy->audio_id()), now);
        consultation::leave(app);
    }
}

// The doctor deleted the take's consultation in the web application while it held a note that only the agent had:
// that note went into a new consultation of the same title. The take goes there too, whether the doctor stayed in it
// or left it, never into a second new consultation nor a report of its own, and the card says so once it is there.
TEST_F(LiveTakeTest, ATakeOfADeletedConsultationGoesIntoTheOneThatTookItsUnsavedNotes) {
    for (bool left : {false, true}) {
        SCOPED_TRACE(left ? "the doctor left it" : "the doctor stayed in it");
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        state().store.with([](consultation::Consultations& store) { store.pending.clear(); });
        auto deleted = on_server("Dupont");
        auto note = api::Note::create("Allergie : pénicilline", clock);
        ASSERT_TRUE(consultation::with(app, deleted, [&](consultation::Consultation& record) {
            record.notes.push_back(note);
            record.mark_dirty(note.id);
            return true;
        }));
        delete_on_server(deleted);
        consultation::sync_now(app, deleted);
        auto with_the_notes = consultation::successor(app, deleted);
        ASSERT_TRUE(with_the_notes) << "no new consultation took the unsaved note";
        ASSERT_TRUE(eventually([&] { return stored(*with_the_notes).is_object(); }));
        if (left) consultation::leave(app);
        auto held = state().store.with([](const consultation::Consultations& store) { return store.items.size(); });
        auto before = report_ids();

        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        EXPECT_EQ(notes(*with_the_notes),
                  (std::vector<std::string>{"Allergie : pénicilline", "Dictée\nPas d'épanchement."}));
        EXPECT_EQ(server_notes(*with_the_notes), "Allergie : pénicilline|Dictée\nPas d'épanchement.|");
        EXPECT_TRUE(linked(*with_the_notes));
        EXPECT_TRUE(reports_since(before, "Pas d'épanchement.").empty()) << "a report of its own";
        EXPECT_EQ(state().store.with([](const consultation::Consultations& store) { return store.items.size(); }), held)
            << "a second new consultation « Dupont »";
        for (const auto& audio : vault::list_metadata(*vault::dir()))
            EXPECT_EQ(vault::report_of(audio.stem().string()), with_the_notes) << "audio without its text";
        // Left, no consultation is open to hold the card: the free widget shows it.
        std::string told =
            "La consultation « Dupont » a été supprimée pendant la dictée : elle est dans une nouvelle consultation.";
        auto cards = cards_in(*with_the_notes);
        if (left) {
            auto shown = widget::card(app).card.phase;
            auto* notice = std::get_if<widget::Notice>(&shown);
            EXPECT_TRUE(notice && notice->message == told);
            widget::set_phase(app, widget::Idle{});
        } else {
            EXPECT_EQ(std::count(cards.begin(), cards.end(), told), 1);
        }
    }
}

// The first take of a deleted consultation started a new one for it: a later take of the deleted one goes there too,
// even once the doctor left it, and a take written behind the widget finds the same one.
TEST_F(LiveTakeTest, LaterTakesOfADeletedConsultationGoIntoTheOneItsFirstTakeStarted) {
    auto deleted = on_server("Genou droit");
    delete_on_server(deleted);
    keep("Pas d'épanchement.", deleted);
    auto started = consultation::current_id(app);
    ASSERT_TRUE(started && *started != deleted);
    EXPECT_EQ(consultation::successor(app, deleted), started);
    consultation::leave(app);
    auto held = state().store.with([](const consultation::Consultations& store) { return store.items.size(); });
    auto before = report_ids();

    keep("Ménisque intact.", deleted);
    EXPECT_EQ(stored(*started).value("content", ""), "Pas d'épanchement.\nMénisque intact.");
    EXPECT_TRUE(reports_since(before, "Ménisque intact.").empty()) << "a report of its own";
    EXPECT_EQ(state().store.with([](const consultation::Consultations& store) { return store.items.size(); }), held)
        << "a second new consultation";
    auto behind = reports::successor_of(app, deleted);
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->id, *started);
}

// The read that follows the note's save is lost on the network: it says nothing of a deletion, and the server took
// the note. The take stays in its consultation, with no second copy of its text in a report of its own, and the
// recording kept at its stop waits in the vault for that consultation.
TEST_F(LiveTakeTest, ALostReadAfterTheNoteIsSavedLeavesTheTakeInItsConsultation) {
    auto id = on_server("Genou droit", "Allergie : pénicilline");
    auto before = report_ids();
    auto reads = server.count("getReport");
    // The take's two reads before its note and the save's own, then the one after the save.
    auto alive = server.store().with([&](standin::Store& store) { return json::Json{{"report", store.reports[id]}}; });
    for (int read = 0; read < 3; ++read) server.script_next("getReport", standin::Reply::json(alive));
    server.script_next("getReport", standin::Reply::dropped());

    auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), id, AgentConfig::load());
    keep("Pas d'épanchement.", id, copy);
    ASSERT_EQ(server.count("getReport"), reads + 4) << "the take's reads are not the ones scripted";
    EXPECT_EQ(consultation::current_id(app), id);
    EXPECT_EQ(server_notes(id), "Allergie : pénicilline|Dictée\nPas d'épanchement.|");
    EXPECT_TRUE(linked(id));
    EXPECT_TRUE(reports_since(before, "Pas d'épanchement.").empty()) << "a second copy of the take";
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(vault::report_of(kept.front().stem().string()), id);
}

// The take's consultation was deleted and the take has nowhere else to go: another patient's consultation is open,
// or, for a radiologist, no page is in front. Its text, which only the page it was dictated into holds, goes into a
// report of its own, linked to that page when there is one, and its audio with it: the vault delivers the audio to
// that report, never to one that the server does not have.
TEST_F(LiveTakeTest, ATakeOfADeletedConsultationWithNowhereToGoKeepsItsTextInAReportOfItsOwn) {
    struct Case {
        const char* what;
        bool radiology;
    };
    for (const auto& c : {Case{"another patient open", false}, Case{"radiology, no page in front", true}}) {
        SCOPED_TRACE(c.what);
        app.state<modes::Modes>().templates.with([&](TemplateList& list) { list.edl_radiology = c.radiology; });
        for (const auto& copy : vault::list_metadata(*vault::dir())) vault::remove(copy.stem().string());
        front = c.radiology ? std::nullopt : std::optional<std::string>(page);
        auto deleted = on_server("Genou droit");
        if (!c.radiology) (void)on_server("Épaule gauche");
        server.store().with(
            [&](standin::Store& store) { store.reports[deleted]["deletedAt"] = "2026-03-02T09:00:00Z"; });
        auto before = report_ids();

        auto copy = vault::keep_wav(app, std::string(44 + 320, 'a'), deleted, AgentConfig::load());
        keep("Pas d'épanchement.", deleted, copy);
        auto made = reports_since(before, "Pas d'épanchement.");
        EXPECT_EQ(made.size(), 1u) << "the take's text is in no report of its own";
        if (made.size() != 1) continue;
        EXPECT_EQ(stored(made.front()).value("title", ""), live::page_report_title);
        if (!c.radiology) {
            EXPECT_TRUE(linked(made.front()));
        }
        auto kept = vault::list_metadata(*vault::dir());
        if (kept.empty()) {
            EXPECT_EQ(stored(made.front()).value("audios", json::Json::array()).size(), 1u) << "the audio is lost";
        } else {
            EXPECT_EQ(vault::report_of(kept.front().stem().string()), made.front()) << "audio without its text";
        }
    }
}

// The radiologist deleted the take's report in the web application, that of the consultation or that made for the
// page by an earlier take: the take never goes into it, where nobody would find it again, but into a report of its
// page as a take without one does, or, with no page, into a report of its own.
TEST_F(LiveTakeTest, ARadiologyTakeIsNeverWrittenIntoAReportDeletedOnTheServer) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    for (const auto& c : radiology_cases) {
        SCOPED_TRACE(c.what);
        auto deleted = radiology_report(c.in_consultation);
        ASSERT_FALSE(deleted.empty());
        delete_on_server(deleted);
        if (!c.page_in_front) front.reset();
        auto audios = stored(deleted).value("audios", json::Json::array());

        keep_radiology_take("Pas d'épanchement.", deleted, c.in_consultation);
        EXPECT_EQ(stored(deleted).value("content", ""), "Genou droit.");
        EXPECT_EQ(stored(deleted).value("audios", json::Json::array()), audios);
        // With no page in front, the report made for the take is linked to none.
        auto now = page_reports();
        EXPECT_EQ(now.size(), 1u);
        if (now.size() != 1) continue;
        EXPECT_NE(now.front(), deleted);
        EXPECT_EQ(stored(now.front()).value("content", ""), "Pas d'épanchement.");
        EXPECT_EQ(stored(now.front()).value("audios", json::Json::array()).size(), 1u);
        EXPECT_EQ(linked(now.front()), c.page_in_front);
        EXPECT_TRUE(vault::list_metadata(*vault::dir()).empty()) << "the server has the audio";
    }
}

// The radiologist deleted the take's report just after the take read it, before its text went in, which the server
// takes into the deleted report as into any other: read once more, the take goes where a take that finds its report
// deleted at the read goes, with its audio, and never stays only in the deleted report.
TEST_F(LiveTakeTest, ARadiologyTakeWrittenIntoAReportDeletedJustAfterItsReadGoesElsewhere) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    for (const auto& c : radiology_cases) {
        SCOPED_TRACE(c.what);
        auto deleted = radiology_report(c.in_consultation);
        ASSERT_FALSE(deleted.empty());
        // The take's read still sees the report; the server has deleted it by the write.
        auto alive = server.store().with([&](standin::Store& store) {
            return json::Json{{"report", store.reports[deleted]}};
        });
        delete_on_server(deleted);
        server.script_next("getReport", standin::Reply::json(alive));
        if (!c.page_in_front) front.reset();
        auto before = report_ids();

        keep_radiology_take("Pas d'épanchement.", deleted, c.in_consultation);
        auto holding = reports_since(before, "Pas d'épanchement.");
        ASSERT_EQ(holding.size(), 1u) << "the take's text is in no report the radiologist finds";
        EXPECT_EQ(stored(holding.front()).value("audios", json::Json::array()).size(), 1u) << "audio without its text";
        EXPECT_EQ(linked(holding.front()), c.page_in_front);
        EXPECT_TRUE(vault::list_metadata(*vault::dir()).empty()) << "the server has the audio";
    }
}

// The radiologist deleted the consultation's report in the web application before the take went in: the take goes
// into a report for the page, or of its own, and the radiologist, who would look for it in the consultation, is told.
TEST_F(LiveTakeTest, TheRadiologistIsToldWhereTheTakeOfADeletedConsultationWent) {
    app.state<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
    for (const auto& c : radiology_cases) {
        if (!c.in_consultation) continue;
        SCOPED_TRACE(c.what);
        auto deleted = radiology_report(true);
        delete_on_server(deleted);
        if (!c.page_in_front) front.reset();

        keep_radiology_take("Pas d'épanchement.", deleted, true);
        EXPECT_FALSE(consultation::current_id(app)) << "the store still holds the deleted consultation";
        EXPECT_EQ(widget::card(app).card.phase,
                  widget::Phase(widget::Notice{"La consultation « Genou droit » a été supprimée pendant la dictée : "
                                               "elle est gardée à part, dans le dossier « Agent desktop · Dictée au "
                                               "curseur »."}));
    }
}

// The take of a deleted consultation could not be saved in Quorvel at all: the card says that its audio stays on this
// computer only when the disk holds it, and says plainly that it was lost when the disk refused it.
TEST_F(LiveTakeTest, ATakeOfADeletedConsultationThatQuorvelRefusedIsToldKeptOnlyWhenTheDiskHoldsItsAudio) {
    struct Case {
        const char* what;
        bool radiology;
        bool disk_refuses;
        std::string told;
    };
    const std::string kept =
        "La consultation « Genou droit » a été supprimée pendant la dictée : elle n'a pas pu être enregistrée dans "
        "Quorvel, son audio reste sur ce poste.";
    const std::string lost =
        "La consultation « Genou droit » a été supprimée pendant la dictée : elle n'a pas pu être enregistrée dans "
        "Quorvel, ni son audio gardé sur ce poste.";
    for (const auto& c : {Case{"another patient open, the disk keeps it", false, false, kept},
                          Case{"another patient open, the disk refuses it", false, true, lost},
                          Case{"radiology, the disk keeps it", true, false, kept},
                          Case{"radiology, the disk refuses it", true, true, lost}}) {
        SCOPED_TRACE(c.what);
        app.state<modes::Modes>().templates.with([&](TemplateList& list) { list.edl_radiology = c.radiology; });
        state().store.with([](consultation::Consultations& store) { store.pending.clear(); });
        widget::set_phase(app, widget::Idle{});
        auto folder = *vault::dir();
        std::filesystem::remove_all(folder);
        front.reset();
        auto deleted = on_server("Genou droit");
        if (!c.radiology) (void)on_server("Épaule gauche");
        delete_on_server(deleted);
        server.script_every("setReport", standin::Reply::error(500, "panne"));
        // The vault's folder is a file: no copy can be written there.
        if (c.disk_refuses) {
            ASSERT_TRUE(files::write_atomic(folder, "plein"));
        }

        keep("Pas d'épanchement.", deleted);
        server.clear_scripts("setReport");
        std::filesystem::remove_all(folder);
        auto on_a_card = state().store.with([&](const consultation::Consultations& store) {
            return std::ranges::any_of(store.pending, [&](const auto& card) { return card.text == c.told; });
        });
        EXPECT_TRUE(on_a_card || widget::card(app).card.phase == widget::Phase(widget::Notice{c.told}));
    }
}

// The web application deletes the consultation after the take's last read and before its note's save: the save finds
// it deleted, and the new consultation that takes the notes only the agent held takes the take's note. The take is
// there alone, never a second time in a report of its own or in another consultation, and one card says where.
TEST_F(LiveTakeTest, ATakeWhoseConsultationIsDeletedJustBeforeItsNoteIsSavedLandsOnce) {
    auto id = on_server("Genou droit", "Allergie : pénicilline");
    auto before = report_ids();
    // The take's two reads before its note still see the consultation; the save's own finds it deleted.
    auto alive = server.store().with([&](standin::Store& store) { return json::Json{{"report", store.reports[id]}}; });
    for (int read = 0; read < 2; ++read) server.script_next("getReport", standin::Reply::json(alive));
    delete_on_server(id);

    keep("Pas d'épanchement.", id);
    EXPECT_TRUE(reports_since(before, "Pas d'épanchement.").empty()) << "a second copy of the take";
    auto holding = state().store.with([](const consultation::Consultations& store) {
        std::vector<std::string> ids;
        for (const auto& record : store.items)
            for (const auto& note : record.notes)
                if (note.content.find("Pas d'épanchement.") != std::string::npos) ids.push_back(record.id);
        return ids;
    });
    ASSERT_EQ(holding.size(), 1u) << "the take is in more than one consultation, or in none";
    EXPECT_NE(holding.front(), id);
    EXPECT_EQ(consultation::with(app, holding.front(), [](auto& record) { return record.title; }), "Genou droit");
    EXPECT_TRUE(eventually([&] {
        return stored(holding.front()).is_object() && server_notes(holding.front()) == "Dictée\nPas d'épanchement.|";
    }));
    EXPECT_TRUE(eventually([&] { return linked(holding.front()); }));
    auto cards = state().store.with([](const consultation::Consultations& store) { return store.pending.size(); });
    EXPECT_EQ(cards, 1u);
}

}  // namespace
}  // namespace quorvel::testing
