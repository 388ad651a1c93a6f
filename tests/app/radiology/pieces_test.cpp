// The live piece writer, read in the exam report as the radiologist sees it: each piece formatted for its place
// and written at the caret in spoken order, and what cannot be written kept, in order, for the end of the take.
#include "app/radiology/pieces.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/radiology_fixture.hpp"
#include "app/wiring/browser.hpp"
#include "base/log.hpp"

namespace quorvel::testing {
namespace {

class PiecesTest : public RadiologyTest {
protected:
    PiecesTest() {
        standin::install_account_functions(server);  // The formatting of the pieces,
        // but the account's templates stay the test's own.
        server.on("getUserSettings",
                  [](const standin::Request&) { return standin::Reply::error(503, "indisponible"); });
        page.open(knee_exam());
        show_exam(knee_exam());
        eventually([&] { return server.count("findPageReports") >= 1 && settled(); });
        page.set_report(std::string(report));
    }
    static constexpr std::string_view report = "**Indication**\nGonalgie droite.\n\n**Résultats**\n";

    // The mode as the menus set it, in both the road's copy and the modes' own.
    void set_mode(AgentMode mode) {
        app.state<flow::State>().mode.set(mode);
        app.state<modes::Modes>().mode.set(std::move(mode));
    }

    // The pieces, sent as the live controller sends them, and what the writer made of them at the finish.
    live::WriterOutcome write(const std::vector<std::string>& texts) {
        auto writer = pieces::for_exam(app, exam::active_exam_key(app), account::recorded_for(AgentConfig::load()));
        EXPECT_TRUE(writer);
        if (!writer) return {};
        for (const auto& text : texts) writer->send(live::Piece{text, 120});
        auto outcome = writer->finish();
        EXPECT_TRUE(outcome);
        return outcome.value_or(live::WriterOutcome{});
    }

    log::Capture capture;
};

TEST_F(PiecesTest, PiecesAreFormattedForTheirPlaceAndWrittenInSpokenOrder) {
    set_mode(AgentMode::RadiologyLive{});
    auto outcome = write({"Ménisque interne fissuré", "Avec épanchement modéré.", "  ", "Pas de lésion osseuse."});
    EXPECT_EQ(page.report(),
              std::string(report) + "Ménisque interne fissuré avec épanchement modéré. Pas de lésion osseuse.");
    EXPECT_EQ(outcome.written, (std::vector<std::string>{"Ménisque interne fissuré", " avec épanchement modéré.",
                                                         " Pas de lésion osseuse."}));
    EXPECT_TRUE(outcome.kept.empty());
    EXPECT_EQ(server.count("formatRadiologyTake"), 3u) << "a blank piece is neither formatted nor written";
    EXPECT_TRUE(
        capture.contains("radiologie en direct : tranche 4 écrite dans Xplore (22 caractères, texte final 120 "
                         "ms après la coupe, écrite en 0 ms)"))
        << "the blank piece counts";
    auto asked = server.last("formatRadiologyTake")->json();
    EXPECT_EQ(asked["before"], std::string(report) + "Ménisque interne fissuré avec épanchement modéré.");
    EXPECT_FALSE(asked.contains("kind")) << "outside the dictation mode";
}

TEST_F(PiecesTest, ACaretThatMovesDuringFormattingIsReadAgainAtMostThreeTimes) {
    page.move_caret_on_next_writes(2);
    auto outcome = write({"Ménisque interne fissuré."});
    EXPECT_EQ(outcome.written, std::vector<std::string>{"Ménisque interne fissuré."});
    EXPECT_EQ(page.count("examInsertTake"), 3);
    EXPECT_EQ(server.count("formatRadiologyTake"), 3u) << "each new read is formatted again";

    page.move_caret_on_next_writes(3);
    outcome = write({"Épanchement modéré.", "Pas de lésion osseuse."});
    EXPECT_TRUE(outcome.written.empty());
    EXPECT_EQ(outcome.kept, (std::vector<std::string>{"Épanchement modéré.", "Pas de lésion osseuse."}));
    EXPECT_TRUE(
        capture.contains("radiologie en direct : tranche 1 non écrite dans Xplore (le curseur bouge sans "
                         "cesse), gardée pour la fin de la prise"));
    EXPECT_EQ(page.count("examInsertTake"), 6) << "the piece after a kept one is kept without a try";
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.");
}

TEST_F(PiecesTest, AFormattingFailureWritesTheRawPiece) {
    server.on("formatRadiologyTake", [](const standin::Request&) { return standin::Reply::error(500, "panne"); });
    auto outcome = write({"Ménisque interne fissuré."});
    EXPECT_EQ(outcome.written, std::vector<std::string>{"Ménisque interne fissuré."});
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.");
    EXPECT_TRUE(capture.contains("radiologie en direct : mise en forme indisponible"));
}

TEST_F(PiecesTest, WithoutALinkedBrowserEveryPieceIsKeptInOrder) {
    auto writer = pieces::for_exam(app, exam::active_exam_key(app), account::recorded_for(AgentConfig::load()));
    ASSERT_TRUE(writer);
    browser->close();
    ASSERT_TRUE(eventually([&] { return !app.state<wiring::Browser>().current.get()->connected(); }));
    writer->send({"Ménisque interne fissuré.", std::nullopt});
    writer->send({"Pas de lésion osseuse.", std::nullopt});
    auto outcome = writer->finish();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kept, (std::vector<std::string>{"Ménisque interne fissuré.", "Pas de lésion osseuse."}));
    EXPECT_TRUE(capture.contains("(extension non reliée)"));
    EXPECT_FALSE(writer->write_now("Pas de lésion osseuse."));
}

TEST_F(PiecesTest, AnAbortedWriterWritesNothingMoreAndGivesNoOutcome) {
    page.hold_writes();
    auto writer = pieces::for_exam(app, exam::active_exam_key(app), account::recorded_for(AgentConfig::load()));
    ASSERT_TRUE(writer);
    writer->send({"Ménisque interne fissuré.", std::nullopt});
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    writer->send({"Épanchement modéré.", std::nullopt});  // Queued behind the slow write.
    writer->abort();
    writer->send({"Pas de lésion osseuse.", std::nullopt});  // Dropped without a word.
    page.release_writes();
    EXPECT_FALSE(writer->finish());
    EXPECT_EQ(page.count("examInsertTake"), 1);
}

TEST_F(PiecesTest, TheModeChoosesTheTemplateAndTheLabel) {
    auto list = radiologist_list();
    list.templates.push_back(
        ReportTemplate{.id = std::string(mode::dictation_template_id), .name = "Dictée", .prompt = "Dictée."});
    list.templates.push_back(ReportTemplate{
        .id = "radio_standard", .name = "Radiologie", .prompt = "Radiologie.", .report_type_key = "radiology_report"});
    modes::apply_list(app, list);
    struct Case {
        AgentMode mode;
        std::string label;
        std::string template_key;
        bool dictation;
    };
    const std::vector<Case> cases{
        {AgentMode::Dictation{}, "Dictée", std::string(mode::dictation_template_id), true},
        {AgentMode::RadiologyLive{}, "Radiologie", "radio_standard", false},
    };
    for (const auto& c : cases) {
        set_mode(c.mode);
        auto writer = pieces::for_exam(app, exam::active_exam_key(app), account::recorded_for(AgentConfig::load()));
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->label(), c.label);
        writer->send({"Ménisque interne fissuré.", std::nullopt});
        ASSERT_TRUE(writer->finish());
        auto asked = server.last("formatRadiologyTake")->json();
        EXPECT_EQ(asked["templateKey"], c.template_key) << c.label;
        EXPECT_EQ(asked.contains("kind"), c.dictation) << c.label;
    }
}

TEST_F(PiecesTest, AKeptDictationIsWrittenAgainIntoTheExamReport) {
    pieces::reinsert(app, "Ménisque interne fissuré.", account::recorded_for(AgentConfig::load()), std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.");
    EXPECT_TRUE(capture.contains("dictée réinsérée dans Xplore depuis sa carte"));
}

// The panel's « Insérer » shows beside a take and beside a card that keeps another dictation: the confirmation of
// the write never takes the widget from them.
TEST_F(PiecesTest, AKeptDictationWrittenAgainNeverCoversATakeOrAKeptDictation) {
    const widget::Phase busy[] = {
        widget::Recording{clock.now()},
        widget::Failed{"La dictée n'a pas pu aller dans le compte rendu de l'examen.", std::string("Autre dictée.")},
    };
    for (const auto& shown : busy) {
        SCOPED_TRACE(widget::log_name(shown));
        page.set_report(std::string(report));
        log::Capture seen;
        widget::set_phase(app, shown);
        pieces::reinsert(app, "Ménisque interne fissuré.", account::recorded_for(AgentConfig::load()), std::nullopt);
        ASSERT_TRUE(eventually([&] { return seen.contains("dictée réinsérée dans Xplore depuis sa carte"); }));
        radiology::stop(app);
        EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.");
        EXPECT_EQ(phase(), shown);
    }
}

TEST_F(PiecesTest, AKeptDictationThatCannotBeWrittenComesBackInACard) {
    page.move_caret_on_next_writes(3);
    pieces::reinsert(app, "Ménisque interne fissuré.", account::recorded_for(AgentConfig::load()), std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message, "Cliquez dans le champ où insérer la dictée, puis « Insérer ».");
    EXPECT_EQ(card.text, "Ménisque interne fissuré.");
    EXPECT_FALSE(widget::card(app).card.pending_report_id)
        << "inserting one dictation by hand never makes it the consultation's whole report";
    EXPECT_TRUE(
        capture.contains("dictée non réinsérée dans Xplore (le curseur bouge sans cesse), gardée dans la carte"));
    EXPECT_EQ(page.report(), std::string(report));
}

// The panel showed one patient's dictation as the page moved on to the next patient's exam, and « Insérer » comes
// after the move: the dictation goes only into the report of its own exam, which the page shows no more, and so
// into the card of its own consultation, never into the report that the page shows now.
TEST_F(PiecesTest, AKeptDictationNeverGoesIntoAnotherExamsReport) {
    exam::ensure_consultation(app);  // The knee exam's, as a dictation there makes it.
    auto knee = consultation::current_id(app);
    ASSERT_TRUE(knee);
    (void)consultation::with(app, *knee, [](consultation::Consultation& c) {
        c.local_audios = {{"a1", "t", 1000, "Ménisque interne fissuré."}};
        return true;
    });
    auto looked_up = server.count("findPageReports");
    page.open(knee_exam("exa:5678", "Radio du thorax"));
    page.set_report("**Indication**\nToux.\n");
    browser->send({{"event", "examChanged"},
                   {"examKey", "exa:5678"},
                   {"exam", "Radio du thorax"},
                   {"patient", "MARTIN Paul"},
                   {"pageUrl", "https://xplore.example/exam/2"}});
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") > looked_up && settled(); }));
    ASSERT_NE(consultation::current_id(app), knee);

    (void)shell.call("widget", "insert_audio", {{"id", "a1"}});
    ASSERT_TRUE(eventually([&] {
        return std::holds_alternative<widget::Failed>(phase()) || std::holds_alternative<widget::Done>(phase());
    }));
    EXPECT_EQ(page.report(), "**Indication**\nToux.\n") << "the next patient's report";
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_EQ(page.report_of("exa:1234"), std::string(report));
    auto card = widget::card(app).card;
    EXPECT_EQ(std::get<widget::Failed>(card.phase).text, "Ménisque interne fissuré.");
    EXPECT_EQ(card.pending_link_id, knee) << "« Insérer » links the dictation's own consultation to the page";

    // « Insérer » on that card while the page still shows the next patient's exam, whose report has the caret.
    // The press ends in the card saying so, or in an insertion.
    auto refused = [&] {
        auto now = phase();
        const auto* card = std::get_if<widget::Failed>(&now);
        return card && card->message == flow::other_exam_shown("exa:1234");
    };
    (void)shell.call("widget", "insert_pending");
    ASSERT_TRUE(eventually([&] { return refused() || !std::holds_alternative<widget::Failed>(phase()); }));
    run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
    EXPECT_TRUE(desktop->pasted.get().empty()) << "pasted into the next patient's report";
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message, flow::other_exam_shown("exa:1234"));
}

// The same for a dictation of a consultation outside any exam that is no longer the one open: the page's exam is not
// its patient's, and the dictation comes back in its card at once.
TEST_F(PiecesTest, AKeptDictationOfAConsultationLeftBehindNeverGoesIntoTheExamShown) {
    auto other = consultation::start_titled(app, "MARTIN Paul");
    (void)consultation::with(app, other, [](consultation::Consultation& c) {
        c.local_audios = {{"a1", "t", 1000, "Ménisque interne fissuré."}};
        return true;
    });
    consultation::leave(app);
    ASSERT_EQ(exam::active_exam_key(app), "exa:1234") << "the page shows the knee exam";
    (void)shell.call("widget", "insert_audio", {{"id", "a1"}});
    ASSERT_TRUE(eventually([&] {
        return std::holds_alternative<widget::Failed>(phase()) || std::holds_alternative<widget::Done>(phase());
    }));
    EXPECT_EQ(page.report(), std::string(report));
    EXPECT_EQ(page.count("examInsertTake"), 0);
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_EQ(widget::card(app).card.pending_link_id, other);
}

// The dictation was made for another account than the one the server serves now: it goes in as it was dictated,
// never formatted under the session of that other account, and the card that keeps it when it cannot go in is that
// account's, whose report « Insérer » never links to the page under another session.
TEST_F(PiecesTest, AKeptDictationOfAnotherAccountIsNeverFormattedUnderTheSessionOfTheMoment) {
    work_for("a@x.ch");
    auto owner = account::recorded_for(AgentConfig::load());
    work_for("b@x.ch");
    // The agent announces the change of account as soon as the widget is free: shown before the write, it cannot
    // cover the write's confirmation.
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }));
    auto formatted = server.count("formatRadiologyTake");
    pieces::reinsert(app, "Ménisque interne fissuré.", owner, std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << widget::log_name(phase());
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.");
    EXPECT_EQ(server.count("formatRadiologyTake"), formatted) << "formatted for b@x.ch";

    page.move_caret_on_next_writes(3);
    pieces::reinsert(app, "Pas de lésion osseuse.", owner, std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = widget::card(app).card;
    EXPECT_EQ(app.state<flow::State>().pending->ids_for(card.revision), owner) << "the card went to b@x.ch";
    EXPECT_EQ(server.count("formatRadiologyTake"), formatted);
}

TEST_F(RadiologyTest, WithoutAnActiveExamThereIsNoPieceWriter) {
    EXPECT_FALSE(pieces::for_exam(app, exam::active_exam_key(app), account::recorded_for(AgentConfig::load())));
    log::Capture capture;
    pieces::reinsert(app, "Ménisque interne fissuré.", account::recorded_for(AgentConfig::load()), std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_FALSE(capture.contains("dictée non réinsérée")) << "without an exam the card comes at once";
}

}  // namespace
}  // namespace quorvel::testing
