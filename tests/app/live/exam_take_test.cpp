// Live takes around an exam open in the browser, read in the exam report as the radiologist sees it: the pieces
// go in while the doctor speaks, and an exam template is written at the take's start and filled at its stop.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "app/consultation/placement.hpp"
#include "app/live/writing.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/exam_page.hpp"
#include "app/radiology/state.hpp"
#include "app/vault/vault.hpp"
#include "app/wiring/browser.hpp"
#include "bridge/bridge_file.hpp"
#include "live_fixture.hpp"

namespace quorvel::testing {
namespace {

constexpr std::string_view knee_template = "**Indication**\nxxx\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx";
constexpr std::string_view report = "**Indication**\nGonalgie droite.\n\n**Résultats**\n";

const json::Json knee_exam{{"examKey", "exa:1234"},
                           {"exam", "IRM genou droit"},
                           {"modality", "MR"},
                           {"patient", "DUPONT Jean"},
                           {"dossier", "D-77"}};

const json::Json hip_exam{{"examKey", "exa:5678"},
                          {"exam", "Radio hanche gauche"},
                          {"modality", "CR"},
                          {"patient", "MARTIN Paul"},
                          {"dossier", "D-78"}};

class LiveExamTest : public LiveTest {
protected:
    // The account is a radiologist's, with one exam template.
    LiveExamTest() {
        standin::install_radiology_functions(server);
        serve_radiologist(json::Json::array({{{"id", "irm_genou"},
                                              {"name", "IRM du genou"},
                                              {"prompt", "IRM."},
                                              {"customExampleOutput", knee_template}}}));
    }

    // The agent runs with its session open, the radiologist's templates loaded, and the exam open in the page.
    void open_exam(AgentMode mode) {
        start_with_session();
        ASSERT_TRUE(eventually([&] {
            return app.state<modes::Modes>().templates.with([](const TemplateList& list) {
                return list.is_radiologist() && !list.templates.empty();
            }) && app.state<modes::Modes>().mode.get().is<AgentMode::RadiologyLive>();
        })) << "the account's templates arrived, and the radiologist's mode with them";
        page.open(knee_exam);
        page.set_url("https://xplore.example/exam/1");
        page.set_report(std::string(report));
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page.script());
        ASSERT_TRUE(browser);
        auto& tasks = radiology::state_of(app).tasks;
        ASSERT_EQ(tasks.running(), 0u) << "the exam's worker is the first exam task";
        json::Json event{{"event", "examChanged"}, {"pageUrl", "https://xplore.example/exam/1"}};
        event.update(knee_exam);
        browser->send(event);
        ASSERT_TRUE(eventually([&] { return radiology::state_of(app).open_exam.get().has_value(); }));
        // The exam's worker has asked for the page's reports, and followed the exam to its end: the saved mode it
        // puts back comes before the doctor's choice. The worker is kept among the tasks before it can ask the
        // server, so once it asked, no task running is its end.
        ASSERT_TRUE(eventually([&] { return server.count("findPageReports") > 0 && tasks.running() == 0; }));
        // The doctor's choice for this exam, once the page shows it: following an exam starts from the saved mode.
        app.state<flow::State>().mode.set(mode);
        app.state<modes::Modes>().mode.set(std::move(mode));
    }

    // The page shows another exam (none for null) and says so.
    void show_exam(const json::Json& exam) {
        page.open(exam);
        json::Json event{{"event", "examChanged"}, {"pageUrl", "https://xplore.example/exam/2"}};
        if (exam.is_object()) event.update(exam);
        browser->send(event);
        ASSERT_TRUE(eventually([&] {
            auto shown = radiology::state_of(app).open_exam.get();
            return exam.is_object() ? shown && shown->exam_key == exam["examKey"] : !shown;
        }));
    }

    // A take during which the page moves on to the hip exam, whose report is empty: the take ends in a card.
    void dictate_while_the_page_moves_on() {
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        show_exam(hip_exam);
        page.set_report("");
        press_key();
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
            << widget::log_name(phase());
    }

    // A take of the knee exam kept in its card, as the page moved on to the hip exam.
    void take_kept_by_an_exam_change() {
        server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
        open_exam(AgentMode::RadiologyLive{});
        ASSERT_NO_FATAL_FAILURE(dictate_while_the_page_moves_on());
    }

    // A take begun and stopped with no exam shown, its caret read in the page in front: its formatting waits at
    // the valve.
    void format_a_take_begun_without_an_exam() {
        server.on("formatRadiologyTake", valve.holding([](const standin::Request& request) {
            return standin::Reply::json({{"text", json::string_at(request.json(), "take").value_or("")}});
        }));
        open_exam(AgentMode::RadiologyLive{});
        show_exam(json::Json());
        ASSERT_TRUE(eventually([&] { return !consultation::current_id(app); })) << "the exam's consultation was left";
        page.focus_report();
        desktop->front.set(std::string("org.chromium.Chromium"));
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        press_key();
        ASSERT_TRUE(valve.await_request()) << "the take is being formatted";
    }
    // The take of a hip exam opened under it waits in its card, and went neither into that exam nor anywhere else.
    // Begun with no exam, it has no exam to go back to.
    void expect_the_take_in_its_card_alone(
        std::string_view message =
            "Un examen a été ouvert pendant la dictée, commencée sans examen : son texte est "
            "gardé ici. Quittez l'examen avant « Insérer », ou « Copier ».") {
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
            << widget::log_name(phase()) << "; the hip exam's report: \"" << page.report_of("exa:5678") << "\"";
        EXPECT_EQ(std::get<widget::Failed>(phase()).message, message);
        EXPECT_EQ(std::get<widget::Failed>(phase()).text, std::string(standin::scripted_live_final));
        EXPECT_EQ(page.report_of("exa:5678"), "");
        EXPECT_TRUE(pasted().empty());
    }

    // The page refuses both writes of the take at its caret (the radiologist typing there), and `meanwhile` runs
    // before its second answer comes back.
    void refuse_the_last_write_while(const std::function<void()>& meanwhile) {
        page.move_caret_on_next_writes(2);
        auto answered = std::make_shared<std::promise<void>>();
        auto may_answer = answered->get_future().share();
        auto writes = std::make_shared<std::atomic<int>>(0);
        browser->set_script([script = page.script(), writes, may_answer](const json::Json& request) {
            auto answer = script(request);
            if (request.value("op", "") == "insertTake" && ++*writes == 2) may_answer.wait();
            return answer;
        });
        valve.open();
        ASSERT_TRUE(eventually([&] { return *writes == 2; })) << "the page refused the last write";
        meanwhile();
        answered->set_value();
    }

    // The first piece of a take, which the page cannot take, the radiologist typing while it is formatted: it is
    // kept for the end of the take, which goes on.
    void dictate_a_kept_piece() {
        server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
        server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
        open_exam(AgentMode::RadiologyLive{});
        page.move_caret_on_next_writes(3);
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        for (int i = 0; i < 33; ++i) silence();
        ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 3; }));
    }

    // From the `first`th write at the exam's caret on, the page writes but its answer never comes.
    void lose_write_answers_from(int first) {
        browser->set_script(
            [script = page.script(), writes = std::make_shared<std::atomic<int>>(0), first](const json::Json& request) {
                auto answer = script(request);
                if (request.value("op", "") == "examInsertTake" && ++*writes >= first)
                    return std::optional<json::Json>{};
                return answer;
            });
    }

    // The first piece of a take, which the page writes without its answer ever coming: the take goes on.
    void dictate_a_piece_whose_write_loses_its_answer() {
        open_exam(AgentMode::RadiologyLive{});
        lose_write_answers_from(1);
        log::Capture logs;
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        for (int i = 0; i < 33; ++i) silence();
        // Time runs on only once the write is out, so that the reads before it never run out of time.
        ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return logs.contains("peut-être écrite dans Xplore");
        }));
    }

    // The connection drops, no new session can be opened for the rest of the take, and the doctor speaks on before
    // stopping it: the take ends in a card.
    void lose_the_rest_of_the_take() {
        server.realtime().script_trouble(
            {.after_audio = audio_on(1).size() + 1, .kind = standin::LiveTrouble::Kind::drop});
        server.realtime().refuse_next(10);
        for (int i = 0; i < 8; ++i) speak();
        press_key();
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    }

    ExamPage page;
    std::unique_ptr<ScriptedBrowser> browser;
};

TEST_F(LiveExamTest, PiecesAreWrittenInTheReportWhileTheDoctorSpeaks) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
    open_exam(AgentMode::RadiologyLive{});
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    for (int i = 0; i < 33; ++i) silence();  // Ten seconds of piece, then a pause: the relay's piece ends.
    ASSERT_TRUE(eventually([&] { return page.report() == std::string(report) + "Ménisque interne fissuré."; }))
        << page.report();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << "the first piece went in during the take";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré. Pas d'épanchement.");
    EXPECT_TRUE(pasted().empty()) << "nothing went through the clipboard";
    EXPECT_EQ(server.count("transcribe"), 0u);
}

// The server came to serve another account while the take was dictated: its words are in the exam's report, on
// screen, but nothing went to the server, and the widget says so instead of « Inséré ».
TEST_F(LiveExamTest, ATakeWrittenInTheExamForAnotherAccountSaysThatNothingWasSent) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    open_exam(AgentMode::RadiologyLive{});
    work_for("a@x.ch");
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    auto formatted = server.count("formatRadiologyTake");
    work_for("b@x.ch");
    press_key();
    ASSERT_TRUE(eventually([&] { return page.report() == std::string(report) + "Ménisque interne fissuré."; }))
        << page.report();
    ASSERT_TRUE(eventually([&] {
        return std::holds_alternative<widget::Done>(phase()) || std::holds_alternative<widget::Failed>(phase());
    }));
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << "shown as sent: " << widget::log_name(phase());
    EXPECT_TRUE(std::get<widget::Failed>(phase()).message.starts_with("Rien n'a été envoyé à Quorvel"));
    EXPECT_EQ(server.count("formatRadiologyTake"), formatted) << "written as dictated, never formatted for b@x.ch";
}

TEST_F(LiveExamTest, WhatThePiecesCouldNotWriteGoesInOnceAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(dictate_a_kept_piece());
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré. Pas d'épanchement.")
        << "the kept pieces, written once after the written ones";
}

// What the pieces could not write is still going into the report when the doctor presses again: no take starts
// before it is in, for the new take's words would go into the report before it, and its outcome over the new
// recording.
TEST_F(LiveExamTest, NoTakeStartsWhileTheEndOfTheLastGoesIntoTheReport) {
    ASSERT_NO_FATAL_FAILURE(dictate_a_kept_piece());
    page.hold_writes();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 4; })) << "the end of the take is written";
    // Another feature's late card takes the widget meanwhile: a press there would start a take.
    widget::set_phase(app, widget::Failed{"Une autre panne", std::nullopt});
    press_key();
    EXPECT_FALSE(std::holds_alternative<widget::Recording>(phase())) << "the last take is still being written";
    page.release_writes();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << widget::log_name(phase());
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré. Pas d'épanchement.");
}

// The page wrote a piece but its answer never came: writing it again at the end could put it twice in the report,
// so the rest of the take waits in the card, and nothing more is written.
TEST_F(LiveExamTest, APieceWhoseWriteLostItsAnswerIsNeverWrittenAgain) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
    ASSERT_NO_FATAL_FAILURE(dictate_a_piece_whose_write_loses_its_answer());
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la suite de la dictée, "
              "ci-dessous.");
    EXPECT_EQ(card.text, "Ménisque interne fissuré. Pas d'épanchement.");
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.") << "written once";
    EXPECT_EQ(page.count("examInsertTake"), 1);
}

TEST_F(LiveExamTest, WhatCannotBeWrittenAtTheEndEitherStaysWholeInTheCard) {
    ASSERT_NO_FATAL_FAILURE(dictate_a_kept_piece());
    page.move_caret_on_next_writes(3);  // The radiologist is still typing when the take ends.
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "La dictée n'a pas pu aller dans le compte rendu de l'examen. Cliquez dans le compte rendu, puis "
              "« Insérer ».");
    EXPECT_EQ(card.text, "Ménisque interne fissuré. Pas d'épanchement.");
    EXPECT_EQ(page.report(), std::string(report)) << "no word went in, so none went in twice";
    EXPECT_EQ(page.count("examInsertTake"), 6) << "the end of the take is tried once, three times at most";
}

// The radiologist opened the next patient while the take was still being written: the card that keeps what could
// not go into the exam's report writes it, once inserted, into the report of the consultation the take began in.
TEST_F(LiveExamTest, TheCardOfATakeBelongsToTheConsultationTheTakeBeganIn) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    open_exam(AgentMode::RadiologyLive{});
    page.move_caret_on_next_writes(6);  // No piece goes in, nor the end of the take.
    press_key();
    auto began_in = consultation::current_id(app);
    ASSERT_TRUE(began_in) << "the take opened the exam's consultation";
    for (int i = 0; i < 8; ++i) speak();
    auto next = consultation::start_titled(app, "MARTIN Paul");
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    ASSERT_EQ(consultation::current_id(app), next);
    EXPECT_EQ(widget::card(app).card.pending_link_id, began_in);
}

// The report of an exam's consultation holds every take kept in it; inserting the card of one of them by hand
// must not make that one take the whole report.
TEST_F(LiveExamTest, InsertingATakesCardKeepsTheOtherTakesInTheConsultationsReport) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
    open_exam(AgentMode::RadiologyLive{});
    press_key();
    auto consultation = consultation::current_id(app);
    ASSERT_TRUE(consultation);
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    auto content = [&] {
        return server.store().with([&](const standin::Store& store) {
            auto found = store.reports.find(*consultation);
            return found == store.reports.end() ? std::string()
                                                : json::string_at(found->second, "content").value_or("");
        });
    };
    ASSERT_TRUE(eventually([&] { return content() == "Ménisque interne fissuré."; })) << content();
    ASSERT_TRUE(idle_again());
    page.move_caret_on_next_writes(6);  // The second take goes neither in as pieces nor at its end.
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    ASSERT_TRUE(eventually([&] { return content() == "Ménisque interne fissuré.\nPas d'épanchement."; })) << content();
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_EQ(content(), "Ménisque interne fissuré.\nPas d'épanchement.");
}

// A take's card held the exam follower back while the page moved on to the next patient's exam: the next take is
// that exam's, and never goes into the previous patient's consultation.
TEST_F(LiveExamTest, ATakeBegunOnTheNextExamWhileACardHeldTheFollowerBackIsThatExams) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    server.realtime().script_take({.interims = {}, .final = "Pas de fracture."});
    open_exam(AgentMode::RadiologyLive{});
    auto content = [&](const std::optional<std::string>& id) {
        return server.store().with([&](const standin::Store& store) {
            auto found = id ? store.reports.find(*id) : store.reports.end();
            return found == store.reports.end() ? std::string()
                                                : json::string_at(found->second, "content").value_or("");
        });
    };
    press_key();
    auto knee = consultation::current_id(app);
    ASSERT_TRUE(knee);
    for (int i = 0; i < 8; ++i) speak();
    show_exam(hip_exam);
    page.set_report("");
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << "the take's card";
    ASSERT_TRUE(eventually([&] { return content(knee) == "Ménisque interne fissuré."; })) << content(knee);
    EXPECT_EQ(consultation::current_id(app), knee) << "the card holds the follower back";

    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    auto hip = consultation::current_id(app);
    EXPECT_NE(hip, knee) << "the take is the hip's";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return content(hip) == "Pas de fracture."; })) << content(hip);
    EXPECT_EQ(content(knee), "Ménisque interne fissuré.");
}

// The page moved on to the next patient's exam during the take: the card says so, and « Insérer » puts the take
// nowhere while that exam is shown, as the caret in front stands in the other patient's report.
TEST_F(LiveExamTest, ATakesCardGoesInOnlyOnceTheTakesExamIsShownAgain) {
    ASSERT_NO_FATAL_FAILURE(take_kept_by_an_exam_change());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "L'examen affiché a changé pendant la dictée : son texte est gardé ici. Revenez à l'examen dicté avant "
              "« Insérer », ou « Copier ».");

    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << "nothing inserted: " << widget::log_name(phase());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
              "« Copier ».");
    EXPECT_EQ(card.text, "Ménisque interne fissuré.") << "the card still keeps the take";

    show_exam(knee_exam);
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(pasted_once()) << "at the caret, in the take's own exam";
    EXPECT_EQ(pasted(), std::vector<std::string>{"Ménisque interne fissuré."});
    EXPECT_EQ(page.report_of("exa:5678"), "");
}

// An « Insérer » that did not land gives a card of its own: that card, too, puts the take only into its exam.
TEST_F(LiveExamTest, ATakesCardKeepsItsExamAfterAnInsertionThatDidNotLand) {
    ASSERT_NO_FATAL_FAILURE(take_kept_by_an_exam_change());

    show_exam(knee_exam);
    desktop->report.set(flow::PasteReport{.destination = "mousepad", .failure = flow::PasteReport::Failure::not_read});
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(pasted_once());
    ASSERT_TRUE(eventually([&] {
        auto shown = phase();
        return std::holds_alternative<widget::Failed>(shown) &&
               std::get<widget::Failed>(shown).message.starts_with("Aucun champ texte actif");
    })) << widget::log_name(phase());

    show_exam(hip_exam);
    desktop->report.set(flow::PasteReport{.destination = "mousepad"});
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << "nothing inserted: " << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
              "« Copier ».");
    EXPECT_EQ(pasted().size(), 1u) << "the other patient's report got nothing";
}

// The page tells of an exam it opened only once it shows it: a click on « Insérer » in between finds the agent
// still believing the take's exam on show. The page, which knows, refuses the text, and it stays in its card;
// neither the focused field nor the clipboard gets it then.
TEST_F(LiveExamTest, ATakesCardNeverGoesIntoAnExamThePageOpenedBeforeSayingSo) {
    ASSERT_NO_FATAL_FAILURE(take_kept_by_an_exam_change());
    show_exam(knee_exam);
    page.open(hip_exam);
    page.focus_report();
    desktop->front.set(std::string("org.chromium.Chromium"));
    auto kept = widget::card(app).card;
    ASSERT_TRUE(kept.pending_link_id) << "the take's card links the page to the take's consultation";

    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] {
        return page.count("insertTake") > 0 && !std::holds_alternative<widget::Inserting>(phase());
    })) << widget::log_name(phase());
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
    auto card = std::get<widget::Failed>(phase());
    // The card that comes back is the take's still: a press starts the next take, and « Insérer » links the page.
    auto after = widget::card(app).card;
    EXPECT_EQ(after.pending_exam, kept.pending_exam);
    EXPECT_EQ(after.pending_link_id, kept.pending_link_id);
    EXPECT_TRUE(after.press_starts_take);
    EXPECT_EQ(card.message,
              "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
              "« Copier ».");
    EXPECT_EQ(card.text, "Ménisque interne fissuré.") << "the card still keeps the take";
    EXPECT_EQ(page.report_of("exa:5678"), "") << "the other patient's report got the take";
    EXPECT_EQ(page.count("fillFocused"), 0);
    EXPECT_TRUE(pasted().empty());

    // Once the page shows the take's exam again, its card puts it there.
    page.open(knee_exam);
    auto links = server.count("linkReportPage");
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << widget::log_name(phase());
    EXPECT_EQ(page.report_of("exa:1234"), std::string(report) + "Ménisque interne fissuré.");
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") > links; })) << "the page was never linked";
    EXPECT_EQ(server.last("linkReportPage")->json()["reportId"], *kept.pending_link_id);
}

// The exam's report may hold the take although its answer never came: the take is not written a second time at
// the caret in front, and the card asks the doctor to look first.
TEST_F(LiveExamTest, ATakeWhoseWriteInTheExamLostItsAnswerIsNotWrittenAgainInFront) {
    open_exam(AgentMode::RadiologyLive{});
    lose_write_answers_from(1);
    std::atomic<bool> ended{false};
    std::thread stop([&] {
        live::write_direct(app, *live::controller_of(app),
                           live::Written{.text = "Pas de lésion osseuse.", .duration_ms = 4000, .exam = "exa:1234"},
                           false);
        ended = true;
    });
    // Time runs on only once the write is out, so that the read before it never runs out of time.
    EXPECT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    while (!ended) {
        clock.advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.join();
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la dictée, ci-dessous.");
    EXPECT_EQ(card.text, "Pas de lésion osseuse.");
    EXPECT_EQ(page.report(), std::string(report) + "Pas de lésion osseuse.") << "written once";
    EXPECT_EQ(page.count("examInsertTake"), 1);
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_TRUE(pasted().empty());
}

// The same at the end of a take whose pieces could not be written: what is left may be in the report already.
TEST_F(LiveExamTest, TheEndOfATakeWhoseWriteLostItsAnswerAsksToLookAtTheReport) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
    open_exam(AgentMode::RadiologyLive{});
    page.move_caret_on_next_writes(3);  // The first piece is kept.
    lose_write_answers_from(4);
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    for (int i = 0; i < 33; ++i) silence();
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 3; }));
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 4; })) << "the end of the take is written";
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return std::holds_alternative<widget::Failed>(phase());
    }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la suite de la dictée, "
              "ci-dessous.");
    EXPECT_EQ(card.text, "Ménisque interne fissuré. Pas d'épanchement.");
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré. Pas d'épanchement.") << "written once";
    EXPECT_EQ(page.count("examInsertTake"), 4);
}

// The radiologist began to dictate with no exam open, then opened one: the take is not that exam's, so its text
// waits in the card rather than going into the report now in front.
TEST_F(LiveExamTest, ATakeIsNeverWrittenIntoAnExamOpenedUnderIt) {
    open_exam(AgentMode::RadiologyLive{});
    show_exam(json::Json());
    ASSERT_TRUE(eventually([&] { return !consultation::current_id(app); })) << "the exam's consultation was left";
    page.focus_report();
    desktop->front.set(std::string("org.chromium.Chromium"));
    ASSERT_NO_FATAL_FAILURE(dictate_while_the_page_moves_on());
    EXPECT_EQ(std::get<widget::Failed>(phase()).text, std::string(standin::scripted_live_final));
    EXPECT_EQ(page.report_of("exa:5678"), "") << "neither at the exam's caret nor at the caret in front";
    EXPECT_TRUE(pasted().empty());

    // The next press dictates for the exam in front: the card's text, another exam's, goes in only by « Insérer ».
    press_key();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    EXPECT_EQ(page.report_of("exa:5678"), "");
    EXPECT_TRUE(pasted().empty());
}

// The page's word that it opened an exam comes late: the agent asks the page which exam it shows, but a take that
// began with none known is not written into the one shown now.
TEST_F(LiveExamTest, ATakeBegunWithoutAnExamIsNotWrittenIntoOneTheAgentHasNotHeardOf) {
    open_exam(AgentMode::RadiologyLive{});
    show_exam(json::Json());
    ASSERT_TRUE(eventually([&] { return !consultation::current_id(app); }));
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    page.open(hip_exam);  // No event yet.
    page.set_report("");
    press_key();
    ASSERT_TRUE(pasted_once()) << "the take went to the program in front";
    EXPECT_EQ(page.report_of("exa:5678"), "");
    EXPECT_EQ(page.count("examInsertTake"), 0);
}

// The same when the exam opens while the take, begun and stopped with none, is formatted for the caret in front.
TEST_F(LiveExamTest, AnExamOpenedWhileTheTakeIsFormattedDoesNotTakeIt) {
    ASSERT_NO_FATAL_FAILURE(format_a_take_begun_without_an_exam());
    show_exam(hip_exam);
    page.set_report("");
    valve.open();
    expect_the_take_in_its_card_alone();
}

// The take kept in its card, as the hip exam opened under it, is not filed by the patient that the page shows
// then: that patient's record is the hip exam's, never the take's, and no consultation of theirs gets its words.
TEST_F(LiveExamTest, ATakeKeptInItsCardAsAnExamOpenedIsNotFiledUnderThatExamsPatient) {
    consultation::placing_of(app).hooks.page_reader = [] {
        return consultation::PageReader([] { return std::optional<std::string>("Radio hanche gauche · MARTIN Paul"); });
    };
    server.on("identifyPatientOnPage", [](const standin::Request&) {
        return standin::Reply::json({{"lastName", "MARTIN"}, {"firstName", "Paul"}, {"birthDate", "1950-02-03"}});
    });
    ASSERT_NO_FATAL_FAILURE(format_a_take_begun_without_an_exam());
    show_exam(hip_exam);
    page.set_report("");
    valve.open();
    expect_the_take_in_its_card_alone();
    auto holding_the_take = [&] {
        return server.store().with([&](const standin::Store& store) {
            std::vector<std::string> titles;
            for (const auto& [id, report] : store.reports)
                if (json::string_at(report, "content").value_or("").find(standin::scripted_live_final) !=
                    std::string::npos)
                    titles.push_back(json::string_at(report, "title").value_or(""));
            return titles;
        });
    };
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(200));
        return !holding_the_take().empty();
    }));
    EXPECT_EQ(holding_the_take(), std::vector<std::string>{std::string(live::page_report_title)})
        << "kept for the page the take began on";
    EXPECT_FALSE(consultation::current_id(app)) << "no consultation of the hip's patient was made current for it";
}

// The same when the page's word of the exam has not come by the time the take, formatted, is written: its caret,
// read with no exam shown and as empty as the new exam's report, would let the take into that exam.
TEST_F(LiveExamTest, AnExamOpenedBeforeThePagesWordOfItDoesNotTakeTheTakeFormattedWithout) {
    ASSERT_NO_FATAL_FAILURE(format_a_take_begun_without_an_exam());
    EXPECT_EQ(page.count("caretContext"), 1) << "read with no exam shown";
    page.open(hip_exam);  // No event yet.
    page.set_report("");
    valve.open();
    expect_the_take_in_its_card_alone();
    EXPECT_EQ(page.count("insertTake"), 1) << "refused by the page, which shows another exam than the take's none";

    // « Insérer » before the page's word of the exam comes: the page refuses the take again, and the card says why.
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] {
        return page.count("insertTake") == 2 && !std::holds_alternative<widget::Inserting>(phase());
    })) << widget::log_name(phase());
    expect_the_take_in_its_card_alone(
        "Un examen est affiché, mais cette dictée a été commencée sans examen : quittez l'examen avant « Insérer », "
        "ou « Copier ».");
}

// The page refused the take's last write for a reason of its own (the radiologist typed at the caret), and the hip
// exam opened as that answer came back: the paste that follows a refusal never puts the take into that exam either,
// whether the page told of it already or not yet.
TEST_F(LiveExamTest, AnExamOpenedAsThePageRefusedTheWriteDoesNotTakeThePasteAfterIt) {
    ASSERT_NO_FATAL_FAILURE(format_a_take_begun_without_an_exam());
    ASSERT_NO_FATAL_FAILURE(refuse_the_last_write_while([&] {
        ASSERT_NO_FATAL_FAILURE(show_exam(hip_exam));
        page.set_report("");
    }));
    expect_the_take_in_its_card_alone();
}

TEST_F(LiveExamTest, AnExamOpenedUntoldAsThePageRefusedTheWriteDoesNotTakeThePasteAfterIt) {
    ASSERT_NO_FATAL_FAILURE(format_a_take_begun_without_an_exam());
    ASSERT_NO_FATAL_FAILURE(refuse_the_last_write_while([&] {
        page.open(hip_exam);  // No event yet.
        page.set_report("");
    }));
    expect_the_take_in_its_card_alone(
        "Un examen est affiché, mais cette dictée a été commencée sans examen : quittez l'examen avant « Insérer », "
        "ou « Copier ».");
}

TEST_F(LiveExamTest, WordsHeardBeforeTheSessionWentAwayAreWrittenWithTheNextPiece) {
    server.realtime().script_take({.interims = {"Ménisque interne fissuré"}, .final = std::nullopt});
    server.realtime().script_take({.interims = {}, .final = "Pas d'épanchement."});
    server.realtime().script_trouble({.after_audio = 1, .kind = standin::LiveTrouble::Kind::go_away});
    open_exam(AgentMode::RadiologyLive{});
    press_key();
    speak();
    ASSERT_TRUE(second_session_installed()) << "a new session opened";
    for (int i = 0; i < 8; ++i) speak();
    for (int i = 0; i < 33; ++i) silence();  // The new session's piece ends.
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré Pas d'épanchement.")
        << "the words shown before the failure are not lost to the report";
}

TEST_F(LiveExamTest, SpeechThatNoSessionHeardAfterAWrittenPieceIsOfferedWholeInACard) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    open_exam(AgentMode::RadiologyLive{});
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    for (int i = 0; i < 33; ++i) silence();
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    ASSERT_NO_FATAL_FAILURE(lose_the_rest_of_the_take());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Une partie de la dictée n'a pas été entendue en direct : voici la transcription de tout "
              "l'enregistrement.");
    EXPECT_EQ(card.text, std::string(standin::scripted_transcript));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.") << "the written piece stays alone";
    EXPECT_EQ(server.count("transcribe"), 1u);
}

// The page wrote the first piece but its answer never came, and the rest of the voice reached no session: the
// recording's transcript, which holds that piece too, waits in the card instead of going into the report after it.
TEST_F(LiveExamTest, TheRecordingOfATakeWhosePieceMayBeWrittenWaitsInTheCard) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    ASSERT_NO_FATAL_FAILURE(dictate_a_piece_whose_write_loses_its_answer());
    ASSERT_NO_FATAL_FAILURE(lose_the_rest_of_the_take());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la dictée, ci-dessous.");
    EXPECT_EQ(card.text, std::string(standin::scripted_transcript));
    EXPECT_EQ(page.report(), std::string(report) + "Ménisque interne fissuré.") << "the piece is not written twice";
    EXPECT_EQ(page.count("examInsertTake"), 1);
}

// The page moved on to another exam under a take that lost some of its voice, which the recording could not give
// back either: the card that keeps what was heard says, after its own message, that it is not the whole dictation.
TEST_F(LiveExamTest, TheCardOfATakeLackingSomeOfItsVoiceSaysItIsIncomplete) {
    server.realtime().script_take({.interims = {"Ménisque interne"}, .final = std::nullopt});
    server.script_every("transcribe", standin::Reply::error(503, "indisponible"));
    open_exam(AgentMode::RadiologyLive{});
    server.realtime().script_trouble({.after_audio = audio_on(1).size() + 1, .kind = standin::LiveTrouble::Kind::drop});
    server.realtime().refuse_next(1000);
    press_key();
    speak();
    ASSERT_TRUE(eventually([&] { return server.count("getRealtimeToken") >= 2; })) << "the fallback was asked for";
    for (int i = 0; i < 6; ++i) speak();
    show_exam(hip_exam);
    page.set_report("");
    press_key();
    // The three attempts at the recording wait 2, 4 and 6 s between them.
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(500));
        return std::holds_alternative<widget::Failed>(phase());
    })) << widget::log_name(phase());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "L'examen affiché a changé pendant la dictée : son texte est gardé ici. Revenez à l'examen dicté avant "
              "« Insérer », ou « Copier ». Dictée incomplète : une partie de la voix n'a été ni entendue ni "
              "transcrite, l'audio est gardé dans Quorvel. Complétez le texte après « Insérer » ou « Copier ».");
    EXPECT_EQ(card.text, "Ménisque interne");
    EXPECT_EQ(page.report_of("exa:5678"), "");

    // « Insérer » while the other exam is on show puts nothing in, and the card still says what its text lacks.
    (void)shell.call("widget", "insert_pending", json::Json::object());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
              "« Copier ». Dictée incomplète : une partie de la voix n'a été ni entendue ni transcrite, l'audio est "
              "gardé dans Quorvel. Complétez le texte après « Insérer » ou « Copier ».");
    EXPECT_EQ(std::get<widget::Failed>(phase()).text, "Ménisque interne");
}

TEST_F(LiveExamTest, TheExamTemplateIsWrittenAtTheStartAndFilledAtTheStop) {
    server.realtime().script_take({.interims = {}, .final = "Fissure du ménisque interne."});
    open_exam(AgentMode::Template{ReportTemplate{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)}});
    page.set_report("Examen du genou droit.\n");
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    ASSERT_TRUE(eventually([&] { return page.report() == "Examen du genou droit.\n" + std::string(knee_template); }));
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(page.report(),
              "Examen du genou droit.\n**Indication**\nFissure du ménisque interne.\n\n**Résultats**\nFissure du "
              "ménisque interne.\n\n**Conclusion**\nFissure du ménisque interne.");
    EXPECT_EQ(server.last("fillRadiologyTemplate")->json()["transcript"], "Fissure du ménisque interne.");
    EXPECT_TRUE(app.state<modes::Modes>().mode.get().is<AgentMode::RadiologyLive>()) << "the saved mode is back";
}

// The server came to serve another account while an exam template take was dictated: the template is never filled
// under that session, whose report would be another account's work on the dictation. The card keeps the dictation
// and says that nothing was filled and that the recording waits on the disk for the account it was dictated for.
TEST_F(LiveExamTest, AnExamTemplateIsNeverFilledForAnotherAccountThanTheTakes) {
    server.realtime().script_take({.interims = {}, .final = "Fissure du ménisque interne."});
    open_exam(AgentMode::Template{ReportTemplate{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)}});
    work_for("a@x.ch");
    page.set_report("Examen du genou droit.\n");
    press_key();
    ASSERT_TRUE(eventually([&] { return page.report() == "Examen du genou droit.\n" + std::string(knee_template); }));
    for (int i = 0; i < 8; ++i) speak();
    work_for("b@x.ch");
    press_key();
    const std::string not_filled =
        "Compte rendu non rempli (dictée faite pour le compte de a@x.ch) : voici la dictée. Rien n'a été envoyé à "
        "Quorvel : cette dictée est faite pour le compte de a@x.ch. Son audio est gardé sur ce poste et sera envoyé "
        "quand vous travaillerez de nouveau sur ce compte.";
    // The keeping of the take says first that nothing was sent; the template's card, which keeps the dictation,
    // comes over it and says it too.
    ASSERT_TRUE(eventually([&] { return widget::card_message(app) == not_filled; })) << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).text, "Fissure du ménisque interne.");
    EXPECT_EQ(server.count("fillRadiologyTemplate"), 0u);
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + std::string(knee_template)) << "nothing was replaced";
    auto folder = vault::dir();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(*folder) && vault::list_metadata(*folder).size() == 1;
    })) << "the recording waits";
    EXPECT_EQ(vault::read_meta(vault::list_metadata(*folder).front().stem().string())["account"], "a@x.ch");

    // « Insérer » puts the dictation in for the doctor at the desk, but never links the take's consultation to the
    // page under the session that serves b@x.ch.
    Guarded<std::vector<std::string>> linked;
    app.state<flow::State>().hooks.link_inserted = [&linked](App&, const std::string& id,
                                                             const std::optional<std::string>&,
                                                             const std::optional<account::RecordedFor>&) {
        linked.with([&](std::vector<std::string>& ids) { ids.push_back(id); });
    };
    ASSERT_TRUE(widget::card(app).card.pending_link_id) << "the card names the take's consultation";
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << widget::log_name(phase());
    EXPECT_TRUE(linked.get().empty());
}

// A press while the last take's template is still being filled starts no take, and so writes no second template
// into the report beside the one the fill is about to replace.
TEST_F(LiveExamTest, APressWhileTheTemplateIsFilledWritesNothingInTheReport) {
    server.realtime().script_take({.interims = {}, .final = "Fissure du ménisque interne."});
    server.on("fillRadiologyTemplate", valve.holding([](const standin::Request&) {
        return standin::Reply::json({{"document", "**Conclusion**\nFissure du ménisque interne."}});
    }));
    open_exam(AgentMode::Template{ReportTemplate{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)}});
    page.set_report("Examen du genou droit.\n");
    press_key();
    ASSERT_TRUE(eventually([&] { return page.report() == "Examen du genou droit.\n" + std::string(knee_template); }));
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(valve.await_request()) << "the template is being filled";
    auto writes = page.writes().size();
    // Another feature's late card takes the widget meanwhile: a press there would start a take.
    widget::set_phase(app, widget::Failed{"Une autre panne", std::nullopt});
    press_key();
    EXPECT_FALSE(std::holds_alternative<widget::Recording>(phase())) << "the last take is still being written";
    valve.open();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << widget::log_name(phase());
    EXPECT_EQ(page.report(), "Examen du genou droit.\n**Conclusion**\nFissure du ménisque interne.");
    EXPECT_EQ(page.writes().size(), writes + 1) << "the fill's replacement alone";
}

// The page opens the next exam in the very instant the take begins, just after the take read its own: the
// template is the exam's that the take records, and so never goes into the next exam's report.
TEST_F(LiveExamTest, TheTemplateIsWrittenForTheExamTheTakeBeganWith) {
    ReportTemplate knee{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)};
    open_exam(AgentMode::Template{knee});
    page.set_report("Examen du genou droit.\n");
    auto& hooks = live::controller_of(app)->hooks;
    hooks.exam_of = [this, knee, read = hooks.exam_of](App& app, const std::string& consultation) {
        auto exam = read(app, consultation);
        page.open(hip_exam);
        page.set_report("");
        // As the follower does: out of the knee's consultation, and into the hip's exam with the same template.
        consultation::leave(app);
        radiology::state_of(app).open_exam.set(exam::Shown{.exam_key = "exa:5678", .exam = "Radio hanche gauche"});
        app.state<modes::Modes>().mode.set(AgentMode::Template{knee});
        return exam;
    };
    log::Capture logs;
    press_key();
    ASSERT_TRUE(eventually([&] { return logs.contains("chablon : modèle"); }));
    flow::cancel_recording(app);
    EXPECT_EQ(page.report_of("exa:5678"), "");
    EXPECT_EQ(page.report_of("exa:1234"), "Examen du genou droit.\n");
}

// The follower moves on to the next patient's exam, prepared earlier, in the instant the take begins, between the
// take's look at its exam and its look at the template: that move puts the saved mode back, and a take that saw the
// knee's exam beside the mode after the move would lose the knee's template. The follower goes as far as it can
// before the take goes on: through its whole move when nothing holds it back. The take is the knee's, with the
// knee's template, written into the knee's report.
TEST_F(LiveExamTest, TheFollowersMoveNeverComesBetweenTheTakesExamAndItsTemplate) {
    ReportTemplate knee{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)};
    open_exam(AgentMode::Template{knee});
    page.set_report("Examen du genou droit.\n");
    auto hip = consultation::start_titled(app, "MARTIN Paul");
    radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
        exams.insert_or_assign("exa:5678", exam::Prepared{hip, "Radio hanche gauche", "CR", std::nullopt});
    });
    consultation::leave(app);
    app.state<modes::Modes>().mode.set(AgentMode::Template{knee});
    auto& hooks = live::controller_of(app)->hooks;
    hooks.exam_of = [this, hip, read = hooks.exam_of](App& app, const std::string& consultation) {
        auto exam = read(app, consultation);
        json::Json event{{"event", "examChanged"}, {"pageUrl", "https://xplore.example/exam/2"}};
        event.update(hip_exam);
        browser->send(event);
        auto& following = radiology::state_of(app).following;
        bool held = std::async(std::launch::async, [&following] {
                        if (!following.try_lock()) return true;
                        following.unlock();
                        return false;
                    }).get();
        if (!held) {
            EXPECT_TRUE(eventually([&] { return consultation::current_id(app) == hip; })) << "the follower moved on";
        }
        return exam;
    };
    log::Capture logs;
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(logs.contains("chablon : prise avec le modèle « IRM du genou »"));
    EXPECT_TRUE(eventually([&] {
        return page.report_of("exa:1234") == "Examen du genou droit.\n" + std::string(knee_template);
    })) << page.report_of("exa:1234");
    flow::cancel_recording(app);
    EXPECT_EQ(page.report_of("exa:5678"), "");
}

// The page opens the next patient's exam in the instant the take begins, and the follower makes that exam's
// consultation current just after the take read its own exam: the take is the knee's, and so is the consultation
// that keeps it and its card; the hip's report holds nothing of it.
TEST_F(LiveExamTest, ATakeIsKeptInTheConsultationOfTheExamItBeganWith) {
    server.realtime().script_take({.interims = {}, .final = "Ménisque interne fissuré."});
    open_exam(AgentMode::RadiologyLive{});
    auto& hooks = live::controller_of(app)->hooks;
    auto make_writer = hooks.writer_for_exam;
    auto knee = std::make_shared<std::optional<std::string>>();
    auto hip = std::make_shared<std::optional<std::string>>();
    hooks.writer_for_exam = [this, knee, hip, make_writer](App& app, const std::optional<std::string>& exam,
                                                           const account::RecordedFor& recorded_for) {
        auto writer = make_writer(app, exam, recorded_for);
        *knee = consultation::current_id(app);
        // As the follower does for the hip's event: out of the knee's consultation, into the hip's.
        page.open(hip_exam);
        page.set_report("");
        consultation::leave(app);
        radiology::state_of(app).open_exam.set(exam::Shown{.exam_key = "exa:5678", .exam = "Radio hanche gauche"});
        *hip = consultation::start_titled(app, "MARTIN Paul");
        radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
            exams.insert_or_assign("exa:5678", exam::Prepared{**hip, "Radio hanche gauche", "CR", std::nullopt});
        });
        return writer;
    };
    press_key();
    hooks.writer_for_exam = make_writer;
    ASSERT_TRUE(*knee && *hip) << "the take began in the knee's consultation, and the hip's was made current";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(widget::card(app).card.pending_link_id, *knee) << "the card belongs to the knee's consultation";
    auto content = [&](const std::string& id) {
        return server.store().with([&](const standin::Store& store) {
            auto found = store.reports.find(id);
            return found == store.reports.end() ? std::string()
                                                : json::string_at(found->second, "content").value_or("");
        });
    };
    ASSERT_TRUE(eventually([&] { return content(**knee) == "Ménisque interne fissuré."; })) << content(**knee);
    EXPECT_EQ(content(**hip), "") << "the hip's report holds nothing of the take";
}

TEST_F(LiveExamTest, ACancelledTakeTakesItsTemplateBackOut) {
    open_exam(AgentMode::Template{ReportTemplate{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)}});
    page.set_report("Examen du genou droit.\n");
    press_key();
    ASSERT_TRUE(eventually([&] { return page.report() == "Examen du genou droit.\n" + std::string(knee_template); }));
    speak();
    flow::cancel_recording(app);
    // The block stood alone at the end: the newline before it goes with it.
    EXPECT_TRUE(eventually([&] { return page.report() == "Examen du genou droit."; })) << page.report();
    EXPECT_EQ(server.count("fillRadiologyTemplate"), 0u);
}

// The exam's template was prepared ahead of the take, with its « Examen normal ? » card, and the microphone refuses
// the take: nothing of it began, so the card stays and « Oui » still keeps the template. A take that starts uses the
// prepared template and closes the card; cancelled, it leaves the template for the next take, without the card.
TEST_F(LiveExamTest, ATakeThatCannotStartLeavesThePreparedTemplateAndItsCard) {
    open_exam(AgentMode::Template{ReportTemplate{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)}});
    page.set_report("Examen du genou droit.\n" + std::string(knee_template));
    auto card = consultation::begin_card_with(app, "report", "Examen normal ?", "IRM genou droit", false, true,
                                              consultation::CardAction{"Oui", "exam_normal_yes"});
    auto& prepared = radiology::state_of(app).prepared;
    prepared.set(chablon::PreparedChablon{"exa:1234", "irm_genou", std::string(knee_template), card});
    auto shown = [&] {
        auto pending = consultation::state_of(app).store.get().pending;
        return std::any_of(pending.begin(), pending.end(),
                           [&](const consultation::PendingCard& each) { return each.id == card; });
    };
    auto writes = page.count("examInsertTake");

    microphone->fail_with({desktop::MicrophoneError::Kind::no_device, "none"});
    press_key();
    ASSERT_FALSE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(shown()) << "the refused take closed the card";
    EXPECT_TRUE(eventually([&] {
        auto held = prepared.get();
        return held && held->card_id == card;
    })) << "the template is no longer the card's";

    microphone->answer_again(48000);
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_FALSE(shown()) << "the take uses the prepared template";
    speak();
    flow::cancel_recording(app);
    ASSERT_TRUE(eventually([&] { return prepared.get().has_value(); }));
    EXPECT_EQ(prepared.get()->card_id, std::nullopt);
    EXPECT_EQ(page.count("examInsertTake"), writes);
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + std::string(knee_template));
}

// The refused take hands the prepared template back before the doctor can act again, even while another write to
// the report holds the agent's report tasks back: « Oui » pressed straight after keeps it as the report, and a take
// started straight after records into it rather than write a second template beside it.
TEST_F(LiveExamTest, ARefusedTakeHandsThePreparedTemplateBackAtOnce) {
    const ReportTemplate knee{
        .id = "irm_genou", .name = "IRM du genou", .prompt = "IRM.", .example = std::string(knee_template)};
    open_exam(AgentMode::Template{knee});
    const auto filled = "Examen du genou droit.\n" + std::string(knee_template);
    page.set_report(filled);
    auto& prepared = radiology::state_of(app).prepared;
    auto shown = [&](const std::string& card) {
        auto pending = consultation::state_of(app).store.get().pending;
        return std::any_of(pending.begin(), pending.end(),
                           [&](const consultation::PendingCard& each) { return each.id == card; });
    };
    auto settled = [&] { return eventually([&] { return radiology::state_of(app).tasks.running() == 0; }); };
    auto& writes = radiology::state_of(app).block_writes;
    std::optional<chablon::Serial::Turn> busy;
    // The exam's template prepared with its card, then a take that the microphone refuses while another write to
    // the report holds the turn.
    auto refuse_a_take = [&] {
        app.state<flow::State>().mode.set(AgentMode::Template{knee});
        app.state<modes::Modes>().mode.set(AgentMode::Template{knee});
        auto card = consultation::begin_card_with(app, "report", "Examen normal ?", "IRM genou droit", false, true,
                                                  consultation::CardAction{"Oui", "exam_normal_yes"});
        prepared.set(chablon::PreparedChablon{"exa:1234", "irm_genou", std::string(knee_template), card});
        busy.emplace(writes.wait(writes.take()));
        microphone->fail_with({desktop::MicrophoneError::Kind::no_device, "none"});
        press_key();
        EXPECT_FALSE(std::holds_alternative<widget::Recording>(phase()));
        EXPECT_TRUE(shown(card));
        return card;
    };
    auto writes_before = page.count("examInsertTake");

    {
        SCOPED_TRACE("« Oui » straight after");
        auto card = refuse_a_take();
        chablon::accept_normal(app, card);
        busy.reset();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(shown(card));
        EXPECT_EQ(prepared.get(), std::nullopt) << "the « Oui » was lost, the template waits for a take";
        EXPECT_TRUE(app.state<modes::Modes>().mode.get().is<AgentMode::RadiologyLive>()) << "the saved mode is back";
    }
    {
        SCOPED_TRACE("another take straight after");
        auto card = refuse_a_take();
        microphone->answer_again(48000);
        press_key();
        ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
        EXPECT_FALSE(shown(card)) << "the take did not use the prepared template";
        busy.reset();
        speak();
        flow::cancel_recording(app);
        ASSERT_TRUE(settled());
        EXPECT_FALSE(shown(card));
        EXPECT_EQ(page.count("examInsertTake"), writes_before) << "a second template went into the report";
        EXPECT_EQ(page.report(), filled);
        ASSERT_TRUE(prepared.get());
        EXPECT_EQ(prepared.get()->card_id, std::nullopt);
    }
}

// The account's first radiology template, and one for the chest.
void serve_radiology_templates(standin::Server& server) {
    server.on("getReportPrompts", [](const standin::Request&) {
        return standin::Reply::json(
            {{"reportPrompts",
              json::Json::array({{{"id", "radio_standard"},
                                  {"name", "Radiologie"},
                                  {"prompt", "Radiologie."},
                                  {"reportTypeKey", "radiology_report"}},
                                 {{"id", "radio_thorax"}, {"name", "Radio du thorax"}, {"prompt", "Thorax."}}})}});
    });
}

AgentMode template_mode(std::string id, std::string name, std::string prompt) {
    return AgentMode::Template{
        ReportTemplate{.id = std::move(id), .name = std::move(name), .prompt = std::move(prompt)}};
}

// A take that cannot go into the exam's report goes to the caret in front, formatted with the template chosen for
// the exam rather than with the account's first radiology template.
TEST_F(LiveExamTest, ATakeWrittenInFrontIsFormattedWithTheExamsTemplate) {
    serve_radiology_templates(server);
    open_exam(template_mode("radio_thorax", "Radio du thorax", "Thorax."));
    exam::ensure_consultation(app);  // The take's start: the exam's consultation, with the doctor's template.
    auto chosen = exam::template_of_current(app);
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->id, "radio_thorax");
    browser->close();
    ASSERT_TRUE(eventually([&] { return !app.state<wiring::Browser>().current.get()->connected(); }));

    live::write_direct(app, *live::controller_of(app),
                       live::Written{.text = "Pas de lésion osseuse.",
                                     .duration_ms = 4000,
                                     .began_in = consultation::current_id(app),
                                     .exam = "exa:1234"},
                       false);
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(server.count("formatRadiologyTake"), 1u) << "the exam's report was never reached";
    EXPECT_EQ(server.last("formatRadiologyTake")->json()["templateKey"], "radio_thorax");
}

// The page went to the hip exam and back to the knee exam as the take began: by its stop the follower has made the
// hip exam's consultation current, with the hip's template, and waits for the stop to end before it follows the page
// back. The take, the knee exam's, is formatted with the knee exam's template, in its report as at the caret in front.
class LaggingFollowerTest : public LiveExamTest {
protected:
    // Leaves the follower on the hip exam behind the take's stop; gives the knee exam's consultation.
    std::string lag_behind() {
        serve_radiology_templates(server);
        open_exam(template_mode("radio_thorax", "Radio du thorax", "Thorax."));
        exam::ensure_consultation(app);
        auto knee = consultation::current_id(app);
        EXPECT_TRUE(knee);
        auto asked = server.count("findPageReports");
        show_exam(hip_exam);
        EXPECT_TRUE(eventually([&] {
            return server.count("findPageReports") > asked && radiology::state_of(app).tasks.running() == 0;
        })) << "the follower left the knee exam for the hip exam";
        app.state<modes::Modes>().mode.set(template_mode("radio_standard", "Radiologie", "Radiologie."));
        exam::ensure_consultation(app);
        auto hip = exam::current(app);
        EXPECT_TRUE(hip && hip->first == "exa:5678" && hip->second.template_id == "radio_standard");
        widget::set_phase(app, widget::Transcribing{"direct"});  // The take's stop.
        show_exam(knee_exam);
        EXPECT_EQ(exam::current(app)->first, "exa:5678") << "the follower waits for the stop";
        return knee.value_or("");
    }

    // Writes the knee exam's take; `written` tells when it went in.
    void write_the_knee_take(const std::string& knee, const std::function<bool()>& written) {
        auto formatted = server.count("formatRadiologyTake");
        live::write_direct(
            app, *live::controller_of(app),
            live::Written{.text = "Pas de lésion osseuse.", .duration_ms = 4000, .began_in = knee, .exam = "exa:1234"},
            false);
        ASSERT_TRUE(eventually(written));
        ASSERT_EQ(server.count("formatRadiologyTake"), formatted + 1);
        EXPECT_EQ(server.last("formatRadiologyTake")->json()["templateKey"], "radio_thorax");
    }
};

TEST_F(LaggingFollowerTest, ATakeIsFormattedWithItsOwnExamsTemplateInItsReport) {
    auto knee = lag_behind();
    ASSERT_FALSE(HasFailure());
    auto writes = page.count("examInsertTake");
    write_the_knee_take(knee, [&] { return page.count("examInsertTake") == writes + 1; });
}

TEST_F(LaggingFollowerTest, ATakeIsFormattedWithItsOwnExamsTemplateAtTheCaretInFront) {
    auto knee = lag_behind();
    ASSERT_FALSE(HasFailure());
    browser->close();
    ASSERT_TRUE(eventually([&] { return !app.state<wiring::Browser>().current.get()->connected(); }));
    write_the_knee_take(knee, [&] { return pasted_once(); });
}

// A take begun as a plain dictation stays one in the exam's report, whatever mode the doctor chose before its end.
TEST_F(LiveExamTest, ATakeWrittenInTheExamIsFormattedForTheModeItBeganIn) {
    open_exam(AgentMode::RadiologyLive{});
    for (bool dictation : {true, false}) {
        SCOPED_TRACE(dictation ? "begun as a dictation" : "begun in the radiology mode");
        auto formatted = server.count("formatRadiologyTake");
        live::write_direct(
            app, *live::controller_of(app),
            live::Written{
                .text = "Pas de lésion osseuse.", .duration_ms = 4000, .exam = "exa:1234", .dictation = dictation},
            false);
        ASSERT_TRUE(eventually([&] { return server.count("formatRadiologyTake") == formatted + 1; }));
        EXPECT_EQ(server.last("formatRadiologyTake")->json().value("kind", ""), dictation ? "dictation" : "");
    }
    EXPECT_EQ(page.count("examInsertTake"), 2) << "both went into the exam's report";
    EXPECT_TRUE(pasted().empty());
}

}  // namespace
}  // namespace quorvel::testing
