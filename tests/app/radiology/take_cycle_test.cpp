// The exam template around a live take, read in the report as the radiologist sees it.
#include "app/radiology/live_fill.hpp"
#include "app/radiology/radiology_fixture.hpp"
#include "app/radiology/state.hpp"
#include "base/log.hpp"

namespace quorvel::testing {
namespace {

const std::string filled =
    "**Indication**\nFissure du ménisque interne.\n\n**Résultats**\nFissure du ménisque interne.\n\n**Conclusion**\n"
    "Fissure du ménisque interne.";

class TakeCycle : public RadiologyTest {
protected:
    TakeCycle() {
        page.open(knee_exam());
        show_exam(knee_exam());
        eventually([&] { return server.count("findPageReports") >= 1 && settled(); });
        app.state<modes::Modes>().mode.set(AgentMode::Template{radiologist_list().templates.front()});
    }
    // The take's insertion has run to its end: the template is in the report and its block is known.
    bool inserted() { return capture.contains("chablon : modèle inséré dans Xplore"); }
    // The "Examen normal ?" card is shown and the prepared template knows it, so that its « Oui » acts.
    bool offered() {
        auto card = card_titled("Examen normal ?");
        return card && radiology::state_of(app).prepared.with(
                           [&](const auto& prepared) { return prepared && prepared->card_id == card->id; });
    }

    // The knee exam is prepared afresh: its template is in its report, held for its next take with its card.
    void prepare_the_knee_exam() {
        chablon::forget(app);
        widget::set_phase(app, widget::Idle{});
        page.open(knee_exam());
        page.set_report("");
        server_chooses("IRM genou droit", "irm_genou");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] { return offered() && settled(); }));
    }

    // The page does what `op` asks, but its answer never comes.
    void lose_answers_to(std::string op) {
        browser->set_script([script = page.script(), op = std::move(op)](const json::Json& request) {
            auto answer = script(request);
            return request.value("op", "") == op ? std::nullopt : answer;
        });
    }

    log::Capture capture;
};

TEST_F(TakeCycle, WritesTheTemplateAtTheStartWithoutHoldingUpCapture) {
    page.set_report("Examen du genou droit.\n");
    page.hold_writes();
    start_take();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << "capture runs while the browser is slow";
    page.release_writes();
    EXPECT_TRUE(eventually([&] { return inserted(); }));
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + std::string(knee_example));
}

// The page writes the template at the take's start, but its answer never comes: the report read back shows it
// there, so that the filled report takes its place at the end instead of going in beside it.
TEST_F(TakeCycle, ATemplateWhoseAnswerWasLostIsFoundInTheReportReadBack) {
    page.set_report("Examen du genou droit.\n");
    lose_answers_to("examInsertTake");
    start_take();
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    auto given_up = [&](std::chrono::milliseconds limit) {
        return testing::eventually([&] { return capture.contains("chablon : modèle"); }, limit);
    };
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(2))) << "the agent waits for the answer";
    clock.advance(std::chrono::seconds(3));  // The write's answer is given up; the reads after it are answered.
    // A read begun at the same instant waits until the same deadline: the write's own wait may then have begun only
    // after the advance, and waits for one more.
    if (!given_up(std::chrono::seconds(2)) &&
        clock.await_wake_at(clock.now() + std::chrono::seconds(2), std::chrono::milliseconds(100)))
        clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(given_up(std::chrono::seconds(20)));
    EXPECT_TRUE(inserted());
    browser->set_script(page.script());
    stop_take();
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + filled);
    EXPECT_EQ(page.count("examInsertTake"), 1) << "never written twice";
}

// The caret stands before a heading that the template also begins with: the block is found where it went.
TEST_F(TakeCycle, FinishReplacesOnlyItsBlockAndKeepsEditsElsewhere) {
    page.set_report("Patient vu ce jour.\n**Conclusion**\nAncienne conclusion.");
    page.put_caret_before("**Conclusion**");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    page.edit("Patient vu ce jour.", "Patient vu ce jour, genou droit.");
    page.edit("Ancienne conclusion.", "Ancienne conclusion, relue.");
    stop_take();
    EXPECT_EQ(page.report(),
              "Patient vu ce jour, genou droit.\n" + filled + "\n**Conclusion**\nAncienne conclusion, relue.");
    EXPECT_TRUE(std::holds_alternative<widget::Done>(phase()));
}

TEST_F(TakeCycle, OneCharacterChangedInsideTheBlockWritesNothingAndOffersTheFilledReport) {
    page.set_report("");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    page.edit("**Résultats**", "**Resultats**");
    auto edited = page.report();
    stop_take();
    EXPECT_EQ(page.report(), edited);
    EXPECT_EQ(page.count("applyDocument"), 0);
    auto shown = phase();
    auto failed = std::get_if<widget::Failed>(&shown);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message,
              "Le modèle a changé dans Xplore pendant la dictée : rien n'a été remplacé. Voici le compte rendu "
              "rempli, à insérer à la main.");
    EXPECT_NE(failed->text.value_or("").find("Fissure du ménisque interne."), std::string::npos);
}

// The page puts the filled report in, but its answer never comes: the report read back says whether it went in,
// so that the doctor is never told that nothing was replaced, and asked to insert the report a second time.
TEST_F(TakeCycle, AFilledReportWhoseAnswerWasLostIsReadBackBeforeTheDoctorIsTold) {
    page.set_report("Examen du genou droit.\n");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    lose_answers_to("applyDocument");
    flow::toggle(app);
    shell.run_posted();
    ASSERT_TRUE(eventually([&] { return page.count("applyDocument") == 1; }));
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(10))) << "the agent waits for the answer";
    clock.advance(std::chrono::seconds(11));  // The write's answer is given up; the reads after it are answered.
    live->join();
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + filled);
    EXPECT_FALSE(capture.contains("chablon : compte rendu non écrit dans Xplore"));
    EXPECT_FALSE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
}

TEST_F(TakeCycle, CancelRemovesAnInsertedBlock) {
    page.set_report("Examen du genou droit.\n");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    flow::cancel_recording(app);
    // The block stood alone at the end: the newline before it goes with it.
    EXPECT_TRUE(eventually([&] { return page.report() == "Examen du genou droit."; })) << page.report();
}

// The page shows another exam by the time the take is cancelled: its report is never written, even where it holds
// the same template text, and the cancelled take's block stays in its own.
TEST_F(TakeCycle, CancelWritesNothingOnceThePageShowsAnotherExam) {
    page.set_report("Examen du genou droit.\n");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    auto first_report = page.report();
    page.open(knee_exam("exa:5678", "IRM genou gauche"));
    page.set_report("Genou gauche.\n" + std::string(knee_example));
    auto writes = page.writes().size();
    flow::cancel_recording(app);
    ASSERT_TRUE(eventually([&] { return capture.contains("chablon : modèle laissé dans Xplore"); }));
    EXPECT_EQ(page.writes().size(), writes);
    EXPECT_EQ(page.report_of("exa:5678"), "Genou gauche.\n" + std::string(knee_example));
    EXPECT_EQ(page.report_of("exa:1234"), first_report);
}

// A take cancelled and the next one begun at once: the removal and the new insertion never interleave.
TEST_F(TakeCycle, ACancelledTakesRemovalRunsBeforeTheNextTakesInsertion) {
    page.set_report("Examen du genou droit.\n");
    start_take();
    ASSERT_TRUE(eventually([&] { return inserted(); }));
    flow::cancel_recording(app);
    start_take();
    ASSERT_TRUE(eventually([&] {
        auto lines = capture.lines();
        return std::count_if(lines.begin(), lines.end(), [](const log::Line& line) {
                   return line.message.find("chablon : modèle inséré dans Xplore") != std::string::npos;
               }) == 2;
    }));
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + std::string(knee_example));
    stop_take();
    EXPECT_EQ(page.report(), "Examen du genou droit.\n" + filled);
}

TEST_F(TakeCycle, CancelLeavesAPreparedBlockForTheNextTake) {
    page.set_report("");
    server_chooses("IRM genou droit", "irm_genou");
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return offered(); }));
    auto prepared = page.report();
    auto writes = page.count("examInsertTake");
    start_take();
    EXPECT_FALSE(card_titled("Examen normal ?")) << "the take uses the prepared template";
    flow::cancel_recording(app);
    ASSERT_TRUE(eventually([&] { return radiology::state_of(app).prepared.get().has_value(); }));
    EXPECT_EQ(page.report(), prepared);
    EXPECT_EQ(page.count("examInsertTake"), writes);
    EXPECT_EQ(radiology::state_of(app).prepared.get()->card_id, std::nullopt);
}

// A take that used its exam's prepared template is cancelled once the next exam's preparation has put up its own
// template, or its « Examen normal ? » card as well: that exam's template and card stay, so that its « Oui » still
// keeps its template and its next take still finds it, and neither report is touched.
TEST_F(TakeCycle, ACancelledTakeLeavesTheTemplateAndCardOfAnotherExam) {
    const auto knee = radiologist_list().templates.front();
    for (bool card_shown : {false, true}) {
        SCOPED_TRACE(card_shown ? "card shown" : "template only");
        ASSERT_NO_FATAL_FAILURE(prepare_the_knee_exam());
        auto first_report = page.report();
        start_take();
        ASSERT_FALSE(radiology::state_of(app).prepared.get()) << "the take uses the prepared template";

        page.open(knee_exam("exa:5678", "IRM genou gauche"));
        page.set_report("");
        ASSERT_TRUE(chablon::prepare(app, "exa:5678", knee, std::string(knee_example)));
        std::optional<std::string> card;
        if (card_shown) {
            card = consultation::begin_card_with(app, "report", "Examen normal ?", "IRM genou gauche", false, true,
                                                 consultation::CardAction{"Oui", "exam_normal_yes"});
            ASSERT_TRUE(chablon::set_card(app, "exa:5678", *card));
        }
        auto other = radiology::state_of(app).prepared.get();
        auto other_report = page.report();
        flow::cancel_recording(app);
        ASSERT_TRUE(eventually([&] { return settled(); }));

        auto held = radiology::state_of(app).prepared.get();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->exam_key, "exa:5678");
        EXPECT_EQ(held->card_id, card);
        EXPECT_EQ(held, other);
        EXPECT_EQ(page.report_of("exa:1234"), first_report);
        EXPECT_EQ(page.report_of("exa:5678"), other_report);
        if (card) {
            chablon::accept_normal(app, card);
            EXPECT_FALSE(radiology::state_of(app).prepared.get()) << "« Oui » keeps that exam's template";
            EXPECT_TRUE(std::holds_alternative<widget::Done>(phase()));
        }
    }
}

// A take, whether it used its exam's prepared template or wrote its own, ends with text once the next exam's
// preparation has put up its own template, or its « Examen normal ? » card as well: the take's end leaves that
// template, its card and the mode that it set, so that its « Oui » still keeps its template and its next take
// still finds it. With nothing prepared meanwhile, the saved mode comes back.
TEST_F(TakeCycle, ATakeEndedWithTextLeavesTheTemplateCardAndModeOfAnotherExam) {
    const auto knee = radiologist_list().templates.front();
    enum class Meanwhile { nothing, template_only, card_shown };
    for (bool prepared_take : {true, false})
        for (auto meanwhile : {Meanwhile::nothing, Meanwhile::template_only, Meanwhile::card_shown}) {
            SCOPED_TRACE(std::string(prepared_take ? "prepared take, " : "own template, ") +
                         std::to_string(static_cast<int>(meanwhile)));
            std::shared_ptr<live::TemplateFill> take;
            if (prepared_take) {
                ASSERT_NO_FATAL_FAILURE(prepare_the_knee_exam());
                take = chablon::fill_for_take(app, "exa:1234");
                ASSERT_FALSE(radiology::state_of(app).prepared.get()) << "the take uses the prepared template";
            } else {
                chablon::forget(app);
                page.open(knee_exam());
                page.set_report("");
                app.state<modes::Modes>().mode.set(AgentMode::Template{knee});
                take = chablon::fill_for_take(app, "exa:1234");
                ASSERT_TRUE(eventually([&] { return page.report_of("exa:1234") == knee_example; }));
            }
            ASSERT_TRUE(take);
            take->begun();

            std::optional<std::string> card;
            if (meanwhile != Meanwhile::nothing) {
                page.open(knee_exam("exa:5678", "IRM genou gauche"));
                page.set_report("");
                ASSERT_TRUE(chablon::prepare(app, "exa:5678", knee, std::string(knee_example)));
            }
            if (meanwhile == Meanwhile::card_shown) {
                card = consultation::begin_card_with(app, "report", "Examen normal ?", "IRM genou gauche", false, true,
                                                     consultation::CardAction{"Oui", "exam_normal_yes"});
                ASSERT_TRUE(chablon::set_card(app, "exa:5678", *card));
            }
            auto other = radiology::state_of(app).prepared.get();
            auto config = AgentConfig::load();
            (void)take->finish("Fissure du ménisque interne.",
                               account::take_client(account::recorded_for(config), config));
            take->restore();

            auto held = radiology::state_of(app).prepared.get();
            ASSERT_EQ(held.has_value(), meanwhile != Meanwhile::nothing);
            EXPECT_EQ(held, other);
            EXPECT_EQ(chablon::template_of_mode(app).has_value(), held.has_value())
                << "the other exam's template stays the mode";
            if (card) {
                EXPECT_EQ(held->card_id, card);
                chablon::accept_normal(app, card);
                EXPECT_FALSE(radiology::state_of(app).prepared.get()) << "« Oui » keeps that exam's template";
                EXPECT_TRUE(std::holds_alternative<widget::Done>(phase()));
            }
        }
}

// Another exam's template was prepared before the take began on this exam, which wrote its own: the take's end
// drops it with the saved mode's return, as any template that a take ends with.
TEST_F(TakeCycle, ATakeEndedWithTextDropsAnotherExamsTemplatePreparedBeforeIt) {
    const auto knee = radiologist_list().templates.front();
    page.open(knee_exam("exa:5678", "IRM genou gauche"));
    page.set_report("");
    ASSERT_TRUE(chablon::prepare(app, "exa:5678", knee, std::string(knee_example)));
    page.open(knee_exam());
    page.set_report("");
    auto take = chablon::fill_for_take(app, "exa:1234");
    ASSERT_TRUE(take);
    take->begun();
    ASSERT_TRUE(eventually([&] { return page.report_of("exa:1234") == knee_example; }));
    EXPECT_TRUE(radiology::state_of(app).prepared.get()) << "the take leaves the other exam's template in place";
    auto config = AgentConfig::load();
    (void)take->finish("Fissure du ménisque interne.", account::take_client(account::recorded_for(config), config));
    take->restore();
    EXPECT_FALSE(radiology::state_of(app).prepared.get());
    EXPECT_FALSE(chablon::template_of_mode(app));
}

// Another account's template list comes while a prepared template is written into its exam's report: the template
// of the list before never becomes the mode over the new list.
TEST_F(TakeCycle, APreparedTemplateNeverBecomesTheModeOfAListThatCameWhileItWasWritten) {
    const auto knee = radiologist_list().templates.front();
    app.state<modes::Modes>().mode.set(AgentMode::RadiologyLive{});
    page.set_report("");
    page.hold_writes();
    auto writes = page.count("examInsertTake");
    std::jthread preparing([&] { (void)chablon::prepare(app, "exa:1234", knee, std::string(knee_example)); });
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") > writes; }));

    auto other = radiologist_list();
    other.viewer_email = "autre@example.ch";
    other.templates = {ReportTemplate{.id = "scanner_crane", .name = "Scanner du crâne", .prompt = "Crâne."}};
    modes::apply_list(app, other);
    auto theirs = app.state<modes::Modes>().mode.get();
    page.release_writes();
    preparing.join();
    EXPECT_EQ(app.state<modes::Modes>().mode.get(), theirs)
        << "not « " << modes::template_name(app).value_or("") << " »";
}

TEST_F(TakeCycle, OnlyTheHeldCardsYesKeepsTheTemplate) {
    page.set_report("");
    server_chooses("IRM genou droit", "irm_genou");
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return offered(); }));
    chablon::accept_normal(app, "carte-d-un-autre-examen");
    EXPECT_TRUE(radiology::state_of(app).prepared.get().has_value());
    EXPECT_FALSE(std::holds_alternative<widget::Done>(phase()));

    chablon::accept_normal(app, card_titled("Examen normal ?")->id);
    EXPECT_FALSE(radiology::state_of(app).prepared.get().has_value());
    EXPECT_FALSE(card_titled("Examen normal ?"));
    EXPECT_TRUE(std::holds_alternative<widget::Done>(phase()));
}

// Another exam is prepared just as the « Oui » of the previous exam's card has found its own template held: that
// « Oui » keeps only its own template as the report. The template prepared since stays held with its card, for its
// exam's next take, which would otherwise write a second template into that report.
TEST_F(TakeCycle, YesLeavesTheTemplatePreparedJustAfterItFoundItsOwn) {
    ASSERT_NO_FATAL_FAILURE(prepare_the_knee_exam());
    auto card = card_titled("Examen normal ?")->id;
    auto other = consultation::begin_card_with(app, "report", "Examen normal ?", "IRM genou gauche", false, true,
                                               consultation::CardAction{"Oui", "exam_normal_yes"});
    const chablon::PreparedChablon since{"exa:5678", "irm_genou", std::string(knee_example), other};
    // The line that « Oui » writes once it has found its template: the other preparation lands there.
    int sink = log::add_sink([&app = app, since](const log::Line& line) {
        if (line.message == "chablon : examen normal, modèle gardé tel quel dans Xplore")
            radiology::state_of(app).prepared.set(since);
    });
    chablon::accept_normal(app, card);
    log::remove_sink(sink);
    EXPECT_EQ(radiology::state_of(app).prepared.get(), since);
    auto open = cards();
    EXPECT_TRUE(std::any_of(open.begin(), open.end(), [&](const auto& shown) { return shown.id == other; }))
        << "the other exam's card stays";
    EXPECT_FALSE(std::any_of(open.begin(), open.end(), [&](const auto& shown) { return shown.id == card; }));
}

TEST_F(TakeCycle, YesWithoutACardIdKeepsTheHeldTemplate) {
    page.set_report("");
    server_chooses("IRM genou droit", "irm_genou");
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return offered(); }));
    auto prepared = page.report();
    chablon::accept_normal(app, std::nullopt);
    EXPECT_FALSE(radiology::state_of(app).prepared.get().has_value());
    EXPECT_FALSE(card_titled("Examen normal ?")) << "the held template's card closes with it";
    EXPECT_TRUE(std::holds_alternative<widget::Done>(phase()));
    EXPECT_EQ(page.report(), prepared) << "the template stays as the report";
}

// The consultation panel, with its normal-exam card, shows during a take and beside a dictation kept for
// insertion: « Oui » there keeps the template, and never takes the widget from them.
TEST_F(TakeCycle, YesNeverCoversATakeOrAKeptDictation) {
    const widget::Phase busy[] = {
        widget::Recording{clock.now()},
        widget::Failed{"La dictée n'a pas pu aller dans le compte rendu de l'examen.",
                       std::string("Ménisque interne fissuré.")},
    };
    for (const auto& shown : busy) {
        SCOPED_TRACE(widget::log_name(shown));
        widget::set_phase(app, widget::Idle{});
        page.set_report("");
        server_chooses("IRM genou droit", "irm_genou");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] { return offered() && settled(); }));
        widget::set_phase(app, shown);
        chablon::accept_normal(app, card_titled("Examen normal ?")->id);
        EXPECT_FALSE(radiology::state_of(app).prepared.get().has_value()) << "the template is kept as the report";
        EXPECT_EQ(phase(), shown);
    }
}

TEST_F(TakeCycle, WritingAtTheCaretTriesThreeTimesWhileItMoves) {
    const std::pair<int, bool> cases[] = {{2, true}, {3, false}};
    for (auto [moves, writes] : cases) {
        page.set_report("Texte");
        page.move_caret_on_next_writes(moves);
        auto before = page.count("examInsertTake");
        auto wrote = chablon::write_at_caret(app, "exa:1234", "Suite.");
        EXPECT_EQ(page.count("examInsertTake") - before, 3);
        EXPECT_EQ(wrote.has_value(), writes);
        if (writes) {
            EXPECT_EQ(page.report(), "Texte\nSuite.");
        } else {
            EXPECT_EQ(wrote.error(), "le curseur bouge sans cesse");
        }
    }
}

// The template goes in trimmed, on lines of its own, and the block answered is what the report read back holds.
TEST_F(TakeCycle, TheTemplateIsInsertedOnLinesOfItsOwn) {
    struct Case {
        std::string_view what;
        std::string report;
        std::size_t caret;
        std::string written, block;
    };
    const Case cases[] = {
        {"between two lines", "Avant\n\nApres", 6, "Avant\nT\nApres", "T"},
        {"into an empty report", "", 0, "T", "T"},
        {"between two words", "Genou droit", 6, "Genou \nT\ndroit", "\nT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page.set_report(c.report, c.caret);
        auto block = chablon::insert(app, "exa:1234", "  T \n");
        ASSERT_TRUE(block) << block.error();
        EXPECT_EQ(*block, c.block);
        EXPECT_EQ(page.report(), c.written);
    }
}

// A write that the page says it made but that the report does not show, and a report that changes between the
// read and the write of a replacement: each ends in its message, and nothing more is written.
TEST_F(TakeCycle, AReportThatDoesNotShowTheWriteExpectedSaysSo) {
    page.set_report("Examen du genou droit.\n");
    browser->set_script([script = page.script()](const json::Json& request) -> std::optional<json::Json> {
        if (request.value("op", "") == "examInsertTake") return json::Json{{"result", {{"ok", true}}}};
        return script(request);
    });
    auto inserted = chablon::insert(app, "exa:1234", "T");
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error(), "modèle introuvable dans le compte rendu après l'insertion");

    page.set_report("Examen.\nT\n");
    browser->set_script([&page = page, script = page.script()](const json::Json& request) {
        if (request.value("op", "") == "applyDocument") page.edit("Examen.", "Examen du genou.");
        return script(request);
    });
    auto replaced = chablon::replace(app, "exa:1234", "T", "Rempli");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "compte rendu modifié pendant l'écriture");
    EXPECT_EQ(page.report(), "Examen du genou.\nT\n");
}

TEST_F(TakeCycle, WithoutALinkedBrowserEveryOperationSaysSo) {
    browser->close();
    ASSERT_TRUE(eventually([&] { return !app.state<radiology::State>().hooks.bridge()->connected(); }));
    EXPECT_EQ(chablon::read(app, "exa:1234").error(), "extension non reliée");
    EXPECT_EQ(chablon::insert(app, "exa:1234", "x").error(), "extension non reliée");
    EXPECT_EQ(chablon::replace(app, "exa:1234", "x", "").error(), "extension non reliée");
}

TEST(BlockWrites, TakeTurnsInTheOrderTheyWereAskedFor) {
    chablon::Serial serial;
    auto first = serial.take();
    auto second = serial.take();
    std::vector<int> order;
    std::mutex mutex;
    std::thread later([&] {
        auto turn = serial.wait(second);
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    {
        auto turn = serial.wait(first);
        std::lock_guard lock(mutex);
        order.push_back(1);
    }
    later.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quorvel::testing
