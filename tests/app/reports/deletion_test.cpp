// The doctor deletes, from the history, the consultation that a take records into, or that a stopped take is on
// its way to, or that a failed take's retry names.
#include <set>

#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/consultation/search.hpp"
#include "app/reports/job_parts.hpp"
#include "app/vault/vault.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "reports_fixture.hpp"
#include "support/lock_wait.hpp"
#include "support/signed_in.hpp"
#include "support/standin.hpp"

namespace quorvel::testing {
namespace {

class DeletionTest : public ReportsTest {
protected:
    // The notice that the take of the deleted consultation « Dupont » is in a new one of that title.
    const std::string moved_to_a_new_one =
        "La consultation « Dupont » a été supprimée pendant la dictée : elle est écrite dans une nouvelle "
        "consultation « Dupont ».";
    json::Json stored(const std::string& id) { return stored_report(server, id); }
    bool deleted(const std::string& id) { return stored(id).contains("deletedAt"); }
    // The web application deletes it.
    void delete_in_the_web_application(const std::string& id) {
        server.store().with(
            [&](standin::Store& store) { store.reports[id]["deletedAt"] = "2026-03-02T09:00:00.000Z"; });
    }
    // A streamed take of the consultation, which the web application deletes while it records, then stopped; long
    // enough to be worth delivering.
    void stream_then_delete(const std::string& id) {
        press_key();
        speak(std::chrono::milliseconds(1500));
        clock.advance(std::chrono::seconds(4));
        delete_in_the_web_application(id);
        press_key();
    }
    // The recovery sends the one copy on the disk into a report that the doctor still has, not into `deleted`.
    void expect_delivered_elsewhere_than(const std::string& deleted) {
        ASSERT_TRUE(eventually([&] { return copies_let_go(); }));
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(kept_copies(), 0u);
        auto holding = with_audio();
        ASSERT_EQ(holding.size(), 1u) << "the audio is in no report the doctor finds";
        EXPECT_NE(holding.front(), deleted);
    }
    // The failure card on show; none for any other phase.
    std::optional<std::string> failure_shown() {
        auto shown = phase();
        const auto* card = std::get_if<widget::Failed>(&shown);
        return card ? std::optional(card->message) : std::nullopt;
    }
    // The texts of the cards in the current consultation's panel.
    std::vector<std::string> cards() {
        return consultation::state_of(app).store.with([](const consultation::Consultations& store) {
            std::vector<std::string> texts;
            for (const auto& card : store.pending)
                if (store.current && card.consultation == *store.current) texts.push_back(card.text);
            return texts;
        });
    }
    // Whether the doctor sees that text now, on a card of any consultation or in the pill.
    bool shown(const std::string& text) {
        auto on_a_card = consultation::state_of(app).store.with([&](const consultation::Consultations& store) {
            return std::ranges::any_of(store.pending,
                                       [&](const consultation::PendingCard& card) { return card.text == text; });
        });
        return on_a_card || phase() == widget::Phase(widget::Notice{text});
    }
    // The consultations of that title that the doctor finds, in the widget or in the web application, but `besides`.
    std::size_t titled(const std::string& title, const std::string& besides) {
        auto ids = consultation::state_of(app).store.with([&](const consultation::Consultations& store) {
            std::set<std::string> found;
            for (const auto& record : store.items)
                if (record.title == title) found.insert(record.id);
            return found;
        });
        server.store().with([&](standin::Store& store) {
            for (const auto& [id, report] : store.reports)
                if (!report.contains("deletedAt") && json::string_at(report, "title") == title) ids.insert(id);
        });
        ids.erase(besides);
        return ids.size();
    }
    // The reports the doctor still has that hold the take's audio.
    std::vector<std::string> with_audio() {
        return server.store().with([&](standin::Store& store) {
            std::vector<std::string> ids;
            for (const auto& [id, report] : store.reports)
                if (!report.contains("deletedAt") && report.contains("audios") && !report["audios"].empty())
                    ids.push_back(id);
            return ids;
        });
    }
};

// The moments of a take at which the doctor deletes its consultation from the history.
enum class Moment { recording, streaming, sending, on_its_card, on_its_card_in_memory };

std::string name_of(const ::testing::TestParamInfo<Moment>& info) {
    switch (info.param) {
        case Moment::recording: return "WhileItRecords";
        case Moment::streaming: return "WhileItStreams";
        case Moment::sending: return "WhileItsAudioIsSent";
        case Moment::on_its_card: return "WhileItsFailureCardWaitsForRetry";
        case Moment::on_its_card_in_memory: return "WhileItsCardHoldsTheTakeThatTheDiskRefused";
    }
    return "";
}

class DeletionDuringATake : public DeletionTest, public ::testing::WithParamInterface<Moment> {
protected:
    // Dupont's consultation, with a take of it brought to the moment of the row.
    std::string take_to_the_moment() {
        if (GetParam() == Moment::streaming) stream_for_the_account();
        use_template();
        auto id = open_consultation("Dupont");
        switch (GetParam()) {
            case Moment::recording:
                press_key();
                speak();
                break;
            case Moment::streaming:
                press_key();
                speak();
                clock.advance(std::chrono::seconds(4));
                break;
            case Moment::sending:
                hold_uploads();
                take();
                EXPECT_TRUE(uploads_held());
                break;
            case Moment::on_its_card:
                server.script_next("transcribe", standin::Reply::error(500, "panne"));
                take();
                EXPECT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
                break;
            case Moment::on_its_card_in_memory: fail_without_copy(); break;
        }
        return id;
    }
    void go_on() {
        switch (GetParam()) {
            case Moment::recording:
            case Moment::streaming: press_key(); break;
            case Moment::sending: open_uploads(); break;
            case Moment::on_its_card:
            case Moment::on_its_card_in_memory:
                EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
                break;
        }
    }
};

// Deleted, the take's report would be written into a report that the server keeps as deleted, and its copy on
// the disk removed as delivered: the doctor would never find the dictation again.
TEST_P(DeletionDuringATake, SparesTheConsultationSaysWhyAndTheTakeIsWrittenThere) {
    log::Capture log;
    auto id = take_to_the_moment();
    auto other = open_consultation("Martin");
    auto answer = consultation::delete_on_server(app, {other, id});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Consultation « Dupont » non supprimée : une dictée y est en cours d'enregistrement ou d'envoi à "
              "Quorvel. Réessayez une fois la dictée écrite.");
    EXPECT_TRUE(log.contains("rapport non supprimé : une dictée y est en cours")) << log.text();
    EXPECT_TRUE(deleted(other)) << "the other consultation goes";
    EXPECT_FALSE(deleted(id));
    EXPECT_TRUE(consultation::with(app, id, [](const consultation::Consultation&) { return true; }));

    go_on();
    ASSERT_TRUE(drive([&] { return written(id) && kept_copies() == 0 && !reports::busy(app, id); }));
    EXPECT_EQ(with_audio(), std::vector<std::string>{id}) << "the audio is in Dupont's consultation alone";
    EXPECT_NE(stored(id).value("content", "").find("aucun rapport réel"), std::string::npos);

    // Once the take is written, the consultation is the doctor's to delete.
    EXPECT_EQ(consultation::delete_on_server(app, {id}).value_or(0), 1u);
    EXPECT_TRUE(deleted(id));
}

INSTANTIATE_TEST_SUITE_P(DeletionTest, DeletionDuringATake,
                         ::testing::Values(Moment::recording, Moment::streaming, Moment::sending, Moment::on_its_card,
                                           Moment::on_its_card_in_memory),
                         name_of);

// A take whose job failed while nothing showed its card waits on the disk for the recovery, which delivers it into
// the report its copy names.
TEST_F(DeletionTest, ConsultationsWhoseTakesWaitOnTheDiskStayUntilTheRecoveryDeliversThem) {
    std::vector<std::string> ids;
    for (const char* patient : {"Dupont", "Martin"}) {
        ids.push_back(open_consultation(patient));
        // Nothing holds the copy any more but the disk.
        ASSERT_TRUE(vault::keep_wav(app, std::string(44 + 64'000, 'a'), ids.back(), AgentConfig::load()));
    }
    auto answer = consultation::delete_on_server(app, ids);
    ASSERT_FALSE(answer);
    auto says =
        "Consultations « Dupont », « Martin » non supprimées : une dictée y est en cours d'enregistrement "
        "ou d'envoi à Quorvel. Réessayez une fois les dictées écrites.";
    EXPECT_EQ(answer.error(), says);
    EXPECT_EQ(cards(), std::vector<std::string>{says}) << "the history page does not show the answer";
    EXPECT_FALSE(deleted(ids[0]) || deleted(ids[1]));

    vault::sweep(app, std::nullopt);
    ASSERT_EQ(kept_copies(), 0u);
    EXPECT_EQ(with_audio().size(), 2u);
    EXPECT_EQ(consultation::delete_on_server(app, ids).value_or(0), 2u);
    EXPECT_TRUE(deleted(ids[0]) && deleted(ids[1]));
}

// The patient on screen moved a take into another consultation while it recorded: that one is the take's now.
TEST_F(DeletionTest, AConsultationThatATakeWasPlacedInStaysWhileTheTakeIsPlaced) {
    auto martin = open_consultation("Martin");
    auto slot = consultation::place_recording(app, {.report = martin});
    EXPECT_FALSE(consultation::delete_on_server(app, {martin}));
    EXPECT_FALSE(deleted(martin));
    consultation::forget_placement(app, slot);
    EXPECT_EQ(consultation::delete_on_server(app, {martin}).value_or(0), 1u);
}

// The doctor deleted the consultation in the web application while its streamed take recorded: the server writes
// the take into the deleted report all the same. The take fails with its copy kept, and « Réessayer » sends it into
// a report of its own.
TEST_F(DeletionTest, AStreamedTakeWhoseConsultationTheWebApplicationDeletedFailsAndItsRetryGoesElsewhere) {
    stream_for_the_account();
    use_template();
    auto id = open_consultation("Dupont");
    stream_then_delete(id);
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
    EXPECT_EQ(failure_shown(),
              "Dictée non traitée par Quorvel : consultation supprimée dans Quorvel pendant la dictée. "
              "L'enregistrement est conservé : « Réessayer ».");
    EXPECT_EQ(kept_copies(), 1u);

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(eventually([&] { return kept_copies() == 0; }));
    auto holding = with_audio();
    ASSERT_EQ(holding.size(), 1u) << "the audio is in no report the doctor finds";
    EXPECT_NE(holding.front(), id);
}

// « Réessayer » on the same card once the doctor works for another account: the new consultation, and the patient's
// name it bears, would be that account's. The take waits on the disk for its own account, which nothing reached.
TEST_F(DeletionTest, ARetryOnAnotherAccountOfATakeWhoseConsultationWasDeletedOpensNothingThere) {
    stream_for_the_account();
    work_for("a@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    stream_then_delete(id);
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));

    work_for("b@x.ch");
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    reports::state_of(app).wait_all();
    auto titled_elsewhere = [&] {
        auto here = consultation::state_of(app).store.with([&](const consultation::Consultations& store) {
            return std::ranges::count_if(store.items, [&](const consultation::Consultation& record) {
                return record.title == "Dupont" && record.id != id;
            });
        });
        auto there = server.store().with([&](standin::Store& store) {
            return std::ranges::count_if(store.reports, [&](const auto& entry) {
                return entry.first != id && json::string_at(entry.second, "title") == "Dupont";
            });
        });
        return here + there;
    };
    EXPECT_EQ(titled_elsewhere(), 0) << "a consultation of the patient opened under the other account";
    EXPECT_EQ(kept_copies(), 1u);
    EXPECT_TRUE(with_audio().empty());
}

// The same while a take's report is written: the doctor is told, the transcript stays on the card, and the copy
// waits on the disk for the recovery, which sends it into a report of its own.
TEST_F(DeletionTest, AReportWrittenIntoAConsultationTheWebApplicationDeletedMeanwhileFailsAndItsAudioGoesElsewhere) {
    use_template();
    auto id = open_consultation("Dupont");
    hold_writing();
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    press_key();
    ASSERT_TRUE(eventually([&] { return server.count("processReport") == 1; }));
    delete_in_the_web_application(id);
    open_writing();
    ASSERT_TRUE(drive([&] { return !reports::busy(app, id); }));
    EXPECT_EQ(failure_shown(),
              "Rédaction « Consultation » échouée : consultation supprimée dans Quorvel pendant la "
              "dictée. Transcription conservée ci-dessous.");
    EXPECT_FALSE(written(id));
    ASSERT_EQ(kept_copies(), 1u);
    expect_delivered_elsewhere_than(id);
}

// The same for a dictation saved as its consultation's report: its text went to the caret, and its audio waits on the
// disk for a report of its own rather than go with the deleted one.
TEST_F(DeletionTest, ADictationSavedIntoAConsultationTheWebApplicationDeletedMeanwhileKeepsItsAudioForAReportOfItsOwn) {
    log::Capture log;
    flow::set_mode(app, AgentMode::Dictation{});
    auto id = open_consultation("Dupont");
    hold_uploads();
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    press_key();
    ASSERT_TRUE(uploads_held());
    delete_in_the_web_application(id);
    open_uploads();
    ASSERT_TRUE(drive([&] { return log.contains("consultation supprimée dans Quorvel pendant la dictée"); }))
        << log.text();
    ASSERT_EQ(kept_copies(), 1u);
    expect_delivered_elsewhere_than(id);
}

// The doctor deletes the consultation while its take's audio is registered into it, and a sync that found it deleted
// moves the take's copy to the consultation that took its place: the job, once the registration ends, would delete
// the copy as delivered, and the audio would be in the deleted report alone. The copy stays for where it was moved.
TEST_F(DeletionTest, ACopyMovedWhileItsJobRegistersItsAudioStaysForWhereItWasMoved) {
    struct Case {
        const char* what;
        bool streamed;
        bool dictation;
    };
    vault::stop_recovery(app);  // Only the sweep below delivers a copy.
    for (const auto& [what, streamed, dictation] :
         {Case{"a report written by the agent", false, false}, Case{"a dictation saved as its report", false, true},
          Case{"a report written by the server", true, false}}) {
        SCOPED_TRACE(what);
        if (streamed) stream_for_the_account();
        if (dictation)
            flow::set_mode(app, AgentMode::Dictation{});
        else
            use_template();
        auto id = open_consultation(what);
        auto valve = std::make_shared<Valve>();
        // As the server does, for the take it writes itself: the report is written by the time the audio is in.
        server.on("setReportAudio", [valve, writes = streamed, &server = server](const standin::Request& request) {
            auto body = request.json();
            server.store().with([&](standin::Store& store) {
                auto& report = store.reports[body.value("reportId", "")];
                report["audios"] = json::Json::array({body.value("audio", json::Json::object())});
                if (!writes) return;
                report["status"] = "completed";
                report["content"] = "Écrit par le serveur";
                report["generationMeta"] = {{"finishedAt", "2026-01-05T09:00:00.000Z"}};
            });
            valve->pass();
            return standin::Reply::json({{"ok", true}});
        });
        auto successor = std::string("successor of ") + what;
        press_key();
        speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
        if (streamed) clock.advance(std::chrono::seconds(4));
        press_key();
        ASSERT_TRUE(valve->await_request()) << "no registration";
        vault::redirect_deliveries(id, successor);
        valve->open();
        ASSERT_TRUE(drive([&] { return !reports::busy(app, id) && copies_let_go(); }));

        ASSERT_EQ(kept_copies(), 1u) << "deleted after its registration into the report it left";
        auto copy = vault::list_metadata(recordings()).front().stem().string();
        EXPECT_EQ(vault::report_of(copy), successor);
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(kept_copies(), 0u);
        EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], successor);
    }
}

// The web application deleted the consultation of a streamed take, and a sync that found it deleted moved the take's
// copy to the consultation that took its place while the server wrote the take: the job, finding the deletion once
// the report is written, would pull the copy back into a report of its own, away from the notes the doctor was told
// of. The copy stays where it was moved, and « Réessayer » goes there with it.
TEST_F(DeletionTest, AStreamedTakeWhoseCopyASyncMovedFromItsDeletedConsultationKeepsItWhereItWasMoved) {
    vault::stop_recovery(app);  // Nothing but the test moves or sends the copy.
    stream_for_the_account();
    use_template();
    auto id = open_consultation("Dupont");
    auto valve = std::make_shared<Valve>();
    server.on("setReportAudio", [valve, &server = server](const standin::Request& request) {
        auto body = request.json();
        server.store().with([&](standin::Store& store) {
            auto& report = store.reports[body.value("reportId", "")];
            report["audios"] = json::Json::array({body.value("audio", json::Json::object())});
            report["status"] = "completed";
            report["content"] = "Écrit par le serveur";
            report["generationMeta"] = {{"finishedAt", "2026-01-05T09:00:00.000Z"}};
        });
        valve->pass();
        return standin::Reply::json({{"ok", true}});
    });
    stream_then_delete(id);
    ASSERT_TRUE(valve->await_request()) << "no registration";
    vault::redirect_deliveries(id, "successor-1");
    valve->open();
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));

    ASSERT_EQ(kept_copies(), 1u);
    auto copy = vault::list_metadata(recordings()).front().stem().string();
    EXPECT_EQ(vault::report_of(copy), "successor-1") << "the move was undone";
    EXPECT_EQ(reports::state_of(app).retry->report(), "successor-1") << "« Réessayer » goes elsewhere than its copy";
}

// The same while the failed take's card waits: a sync moves its copy away from the report its retry names, and
// « Réessayer » would pull it back into a new consultation of the deleted one's title, apart from where the sync
// put it, and tell the doctor it is there. The take goes where its copy was moved, and nothing says otherwise.
TEST_F(DeletionTest, ARetryOfAStreamedTakeWhoseCopyASyncMovedOnItsCardDeliversItWhereItWasMoved) {
    vault::stop_recovery(app);  // Nothing but the test moves or sends the copy.
    stream_for_the_account();
    use_template();
    auto id = open_consultation("Dupont");
    stream_then_delete(id);
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
    auto known = reports::state_of(app).retry->report();
    ASSERT_TRUE(known);
    ASSERT_NE(*known, id);
    vault::redirect_deliveries(*known, "successor-2");
    const std::string& says = moved_to_a_new_one;
    bool told = false;

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] {
        told = told || shown(says);
        return kept_copies() == 0 && copies_let_go();
    }));
    reports::state_of(app).wait_all();
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], "successor-2") << "the move was undone";
    EXPECT_FALSE(told || shown(says)) << "the doctor is told the take is where it is not";
}

// The same when the sync's move comes as « Réessayer » opens the new consultation, just before it points the copy
// there: the take goes where the sync moved it. Moved before « Réessayer », the copy takes no new consultation of
// the deleted one's title either, which would stay empty in the doctor's list.
TEST_F(DeletionTest, ARetryOpensNoConsultationForACopyThatASyncMovedAndFollowsAMoveItMeets) {
    enum class Moved { on_its_card, as_the_retry_opens_a_consultation };
    struct Case {
        const char* what;
        Moved when;
    };
    vault::stop_recovery(app);  // Nothing but the test moves or sends the copy.
    stream_for_the_account();
    use_template();
    const std::string& says = moved_to_a_new_one;
    for (const auto& c : {Case{"moved on its card", Moved::on_its_card},
                          Case{"moved as the retry opens a consultation", Moved::as_the_retry_opens_a_consultation}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(drive([&] { return !widget::is_busy(phase()); }));
        auto id = open_consultation("Dupont");
        stream_then_delete(id);
        ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
        auto known = reports::state_of(app).retry->report();
        ASSERT_TRUE(known);
        ASSERT_EQ(kept_copies(), 1u);
        auto copy = vault::list_metadata(recordings()).front().stem().string();
        auto moved_to = std::string("successor ") + c.what;
        // The report it was moved to takes the title of its copy.
        auto before = titled("Dupont", moved_to);
        bool told = false;

        if (c.when == Moved::on_its_card) {
            vault::redirect_deliveries(*known, moved_to);
            EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
        } else {
            // The folder's lock, which every rewrite of a copy takes, holds the retry once it has looked at the copy
            // and opened the new consultation; the move is made then.
            LoggingThread retrying("dictée d'une consultation supprimée dans Quorvel");
            ASSERT_TRUE(files::with_folder_locked(recordings(), [&] {
                EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
                ASSERT_TRUE(eventually([&] { return retrying.waits_on_a_file_lock(); }));
                auto metadata = vault::read_meta(copy);
                metadata["reportId"] = moved_to;
                ASSERT_TRUE(files::write_atomic(*vault::path(copy, "json"), metadata.dump()));
            }));
        }
        ASSERT_TRUE(drive([&] {
            told = told || shown(says);
            return kept_copies() == 0 && copies_let_go();
        }));
        reports::state_of(app).wait_all();
        EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], moved_to) << "the move was undone";
        EXPECT_FALSE(told || shown(says)) << "the doctor is told the take is where it is not";
        if (c.when == Moved::on_its_card) {
            EXPECT_EQ(titled("Dupont", moved_to), before) << "a consultation opened for nothing";
        }
    }
}

// While a take records with no consultation open, the doctor deletes from the history a consultation whose
// dictation is on its way: the widget is the take's, and the notice that says why the consultation stays waits
// until the take has ended, rather than go unseen.
TEST_F(DeletionTest, TheNoticeOfASparedConsultationWaitsForTheTakeThatHeldTheWidget) {
    auto id = open_consultation("Dupont");
    ASSERT_TRUE(vault::keep_wav(app, std::string(44 + 64'000, 'a'), id, AgentConfig::load()));
    consultation::leave(app);
    ASSERT_FALSE(consultation::current_id(app));
    press_key();
    speak();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    std::string says =
        "Consultation « Dupont » non supprimée : une dictée y est en cours d'enregistrement ou d'envoi à Quorvel. "
        "Réessayez une fois la dictée écrite.";
    ASSERT_FALSE(consultation::delete_on_server(app, {id}));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << "the take lost its widget";
    EXPECT_FALSE(shown(says));
    // The notice waits for the widget and looks again each second. It is seen waiting before the take ends: on a
    // loaded machine its first look could otherwise come after the end, and show it at once.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));

    flow::cancel_recording(app);
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return shown(says); })) << "the doctor never sees why the consultation stays";
}

// The web application deleted the consultation while its take recorded, and the agent's re-read found it gone
// before the take's job began: the take goes into a new consultation of the same title, where the doctor finds it,
// never into the deleted report nor into a report without a name; a card tells the doctor.
TEST_F(DeletionTest, ATakeWhoseConsultationWentBeforeItsJobBeganGoesIntoANewOneOfTheSameTitle) {
    use_template();
    auto id = open_consultation("Dupont");
    press_key();
    speak(std::chrono::milliseconds(1500));
    delete_in_the_web_application(id);
    consultation::sync_now(app, id);
    ASSERT_FALSE(consultation::with(app, id, [](const consultation::Consultation&) { return true; }));
    auto other = open_consultation("Martin");
    const std::string& says = moved_to_a_new_one;
    bool told = false;

    press_key();
    ASSERT_TRUE(drive([&] {
        told = told || shown(says);
        return told && with_audio().size() == 1 && kept_copies() == 0;
    })) << "told: "
        << told;
    auto holding = with_audio().front();
    EXPECT_TRUE(holding != id && holding != other);
    EXPECT_EQ(stored(holding).value("title", ""), "Dupont");
    EXPECT_NE(stored(holding).value("content", ""), "");
    EXPECT_TRUE(written(holding));
    EXPECT_EQ(consultation::current_id(app), other) << "the doctor stays with the patient opened";
}

// The web application deleted the consultation of a failed take, and the agent learnt it, before « Réessayer »: the
// retry goes into a new consultation of the same title, where the doctor finds it, never into a report without a
// name; a card tells the doctor, once the take is there.
TEST_F(DeletionTest, ARetryOfATakeWhoseConsultationTheWebApplicationDeletedGoesIntoANewOneOfTheSameTitle) {
    enum class Deleted { on_its_card, before_its_job, while_it_streamed };
    struct Case {
        const char* what;
        Deleted when;
    };
    const std::string& says = moved_to_a_new_one;
    // The streamed row goes last: the account streams from then on.
    for (const auto& c :
         {Case{"a take whose transcription failed, deleted on its card", Deleted::on_its_card},
          Case{"a take whose transcription failed on its way into the new consultation", Deleted::before_its_job},
          Case{"a streamed take, deleted while it recorded", Deleted::while_it_streamed}}) {
        SCOPED_TRACE(c.what);
        // The row before has left the widget, which ignores a press while it is busy, and the doctor closed its
        // cards.
        ASSERT_TRUE(drive([&] { return !widget::is_busy(phase()); }));
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.pending.clear(); });
        bool streamed = c.when == Deleted::while_it_streamed;
        if (streamed) stream_for_the_account();
        use_template();
        auto id = open_consultation("Dupont");
        std::optional<std::string> other;
        bool told = false;
        switch (c.when) {
            case Deleted::on_its_card:
                server.script_next("transcribe", standin::Reply::error(500, "panne"));
                take();
                break;
            case Deleted::before_its_job:
                press_key();
                speak();
                delete_in_the_web_application(id);
                consultation::sync_now(app, id);
                other = open_consultation("Martin");
                server.script_next("transcribe", standin::Reply::error(500, "panne"));
                press_key();
                break;
            case Deleted::while_it_streamed:
                press_key();
                speak(std::chrono::milliseconds(1500));
                clock.advance(std::chrono::seconds(4));
                delete_in_the_web_application(id);
                press_key();
                break;
        }
        ASSERT_TRUE(drive([&] {
            told = told || shown(says);
            return widget::card(app).retry_pending;
        }));
        EXPECT_FALSE(told) << "a failed take told as kept in the new consultation";
        if (c.when == Deleted::on_its_card) {
            delete_in_the_web_application(id);
            consultation::sync_now(app, id);
        }
        ASSERT_EQ(consultation::deleted_title(app, id), "Dupont") << "the agent never learnt of the deletion";
        if (!other) other = open_consultation("Martin");

        auto before = with_audio();
        auto since = [&] {
            auto now = with_audio();
            std::erase_if(now, [&](const std::string& held) { return std::ranges::count(before, held) > 0; });
            return now;
        };
        EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
        ASSERT_TRUE(drive([&] {
            told = told || shown(says);
            return told && since().size() == 1 && kept_copies() == 0;
        })) << "told: "
            << told;
        auto holding = since().front();
        EXPECT_TRUE(holding != id && holding != *other);
        EXPECT_EQ(stored(holding).value("title", ""), "Dupont");
        EXPECT_EQ(consultation::current_id(app), other) << "the doctor stays with the patient opened";
        if (!streamed) {
            EXPECT_TRUE(written(holding));
        }
    }
}

// « Réessayer » sends a streamed take of a deleted consultation into a new one of its title, which the doctor deletes
// too while the audio is registered there: the delivery succeeds, but the copy stays for the recovery, and the take
// is in no consultation the doctor finds yet. Nothing says it is in the new one.
TEST_F(DeletionTest, ARetryWhoseNewConsultationIsDeletedWhileItsAudioGoesInIsNeverSaidToBeInIt) {
    vault::stop_recovery(app);  // The copy stays on the disk for the test to see.
    stream_for_the_account();
    use_template();
    auto id = open_consultation("Dupont");
    stream_then_delete(id);
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
    ASSERT_EQ(consultation::deleted_title(app, id), "Dupont");
    server.on("setReportAudio", [&server = server](const standin::Request& request) {
        auto report_id = request.json().value("reportId", "");
        server.store().with(
            [&](standin::Store& store) { store.reports[report_id]["deletedAt"] = "2026-03-02T09:05:00.000Z"; });
        return standin::Reply::json({{"ok", true}});
    });
    log::Capture log;
    const std::string& says = moved_to_a_new_one;
    bool told = false;

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] {
        told = told || shown(says);
        return log.contains("supprimé dans Quorvel pendant son envoi") && copies_let_go();
    })) << log.text();
    reports::state_of(app).wait_all();
    told = told || shown(says);
    EXPECT_FALSE(told) << "a take in a deleted report told as kept in the new consultation";
    EXPECT_EQ(kept_copies(), 1u);
}

// The take of a deleted consultation is in the new one only once the server holds it there: a writing or a
// delivery that fails is told as the failure it is, never as a take kept in the new consultation.
TEST_F(DeletionTest, ATakeThatTheNewConsultationCouldNotTakeIsNeverSaidToBeInIt) {
    struct Case {
        const char* what;
        bool streamed;
        const char* failure;  // How the failure shown begins.
    };
    const std::string& says = moved_to_a_new_one;
    // The recovery's sweep would otherwise try the kept copy too, once the clock passes its first sweep, and could
    // take the failing delivery that was meant for « Réessayer ».
    vault::stop_recovery(app);
    for (const auto& c : {Case{"a take whose writing fails", false, "Rédaction « Consultation » échouée"},
                          Case{"a retry whose delivery fails", true, "Envoi à Quorvel impossible"}}) {
        SCOPED_TRACE(c.what);
        if (c.streamed) stream_for_the_account();
        use_template();
        auto id = open_consultation("Dupont");
        press_key();
        speak(std::chrono::milliseconds(1500));
        if (c.streamed) {
            clock.advance(std::chrono::seconds(4));
            delete_in_the_web_application(id);
            press_key();
            ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
            server.script_next("setReportAudio", standin::Reply::error(500, "panne"));
            EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
        } else {
            delete_in_the_web_application(id);
            consultation::sync_now(app, id);
            server.script_next("processReport", standin::Reply::error(500, "panne"));
            press_key();
        }
        bool told = false;
        ASSERT_TRUE(drive([&] {
            told = told || shown(says);
            return failure_shown().value_or("").starts_with(c.failure);
        })) << failure_shown().value_or("no failure shown");
        EXPECT_FALSE(told || shown(says)) << "a failure told as a take kept in the new consultation";
        // The doctor closes the cards.
        widget::set_phase(app, widget::Idle{});
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.pending.clear(); });
    }
}

// Every take of a deleted consultation goes into one new consultation of its title: the one that took its unsaved
// notes, or the one that its first take made. The doctor never finds two of them.
TEST_F(DeletionTest, TheTakesOfADeletedConsultationAllGoIntoOneNewConsultation) {
    use_template();
    auto id = open_consultation("Dupont");
    press_key();
    speak(std::chrono::milliseconds(1500));
    auto note = api::Note::create("Allergie : pénicilline", clock);
    ASSERT_TRUE(consultation::with(app, id, [&](consultation::Consultation& record) {
        record.notes.push_back(note);
        record.mark_dirty(note.id);
        return true;
    }));
    delete_in_the_web_application(id);
    consultation::sync_now(app, id);
    auto with_the_notes = consultation::successor(app, id);
    ASSERT_TRUE(with_the_notes) << "no new consultation took the unsaved note";

    press_key();
    ASSERT_TRUE(drive([&] { return with_audio().size() == 1 && kept_copies() == 0; }));
    EXPECT_EQ(with_audio().front(), *with_the_notes) << "the take made a second consultation « Dupont »";

    // A later take of it goes there too, and into a new one again once the doctor deleted that one as well.
    auto again = reports::successor_of(app, id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, *with_the_notes);
    consultation::delete_reports(app, {*with_the_notes});
    auto after = reports::successor_of(app, id);
    ASSERT_TRUE(after);
    EXPECT_NE(after->id, *with_the_notes);
    EXPECT_EQ(consultation::with(app, after->id, [](consultation::Consultation& record) { return record.title; }),
              "Dupont");
}

}  // namespace
}  // namespace quorvel::testing
