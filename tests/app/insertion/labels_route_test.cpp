// A report into a browser EHR page that has no mapping, by the labels of its text boxes.
#include <atomic>
#include <memory>

#include "app/insertion/labels_route_blocks.hpp"
#include "app/insertion/mapping_route.hpp"
#include "app/mappings/guide.hpp"
#include "ehr_page_fixture.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

constexpr std::string_view report = "Anamnèse : toux. Examen : normal. Conclusion : bronchite.";

std::vector<web_bridge::WebField> fields_of(std::vector<std::tuple<std::string, std::string, bool>> rows) {
    std::vector<web_bridge::WebField> fields;
    for (auto& [label, kind, writable] : rows)
        fields.push_back({.id = label, .label = label, .kind = kind, .disabled = !writable});
    return fields;
}

TEST(LabelledBoxes, OnlyWritableTextBoxesWithALabelNoOtherBoxShares) {
    auto fields = fields_of({{"  Anamnèse   du  jour ", "textarea", true},
                             {"Examen", "textarea", true},
                             {"examen  ", "contenteditable", true},
                             {"Conclusion", "input", true},
                             {"Traitement", "textarea", false},
                             {"  ", "textarea", true},
                             {"Suivi", "contenteditable", true}});
    EXPECT_EQ(insertion::labelled_boxes(fields), (std::vector<std::string>{"Anamnèse du jour", "Suivi"}));
}

TEST(LabelBlocks, HeadingsWithoutALabelJoinTheirNeighbours) {
    axenita::Blocks headings{{"Motif", "toux"},
                             {"Anamnèse", "depuis 3 jours"},
                             {"Divers", "rien"},
                             {"Examen", "normal"},
                             {"Histoire", "HTA"}};
    axenita::TitleMap map{{"Anamnèse", "Notes"}, {"examen", "notes "}, {"Histoire", "Passé"}};
    auto blocks = axenita::blocks_by_map(headings, map);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(*blocks, (axenita::Blocks{{"Notes", "Motif :\ntoux\n\ndepuis 3 jours\n\nDivers :\nrien\n\nnormal"},
                                        {"Passé", "HTA"}}));
    // Only ASCII letters are compared without case.
    EXPECT_EQ(axenita::missed_text(*blocks, std::vector<std::string>{"PASSÉ"}), "");
    EXPECT_EQ(axenita::missed_text(*blocks, std::vector<std::string>{"passé"}), "Passé :\nHTA");
    EXPECT_EQ(axenita::missed_text(*blocks, std::vector<std::string>{"NOTES"}).substr(0, 12), "Notes :\nMoti");
    EXPECT_FALSE(axenita::blocks_by_map(headings, {}));
}

class LabelsRouteTest : public EhrPageTest {
protected:
    void SetUp() override {
        page.fields.set({EhrPage::box("f-anam", "Anamnèse"), EhrPage::box("f-anam2", " anamnèse "),
                         EhrPage::box("f-exam", "Examen"), EhrPage::box("f-concl", "Conclusion")});
        server.on("axenita/reportSections",
                  [](const standin::Request&) { return standin::Reply::json(report_sections()); });
        // The server knows every heading's box, in its own letter case.
        server.on("ehrMappings/fieldMap", [](const standin::Request&) {
            return standin::Reply::json(
                {{"map", {{"Anamnèse", "anamnèse"}, {"Examen", "EXAMEN"}, {"Conclusion", "conclusion"}}}});
        });
        start();
        ASSERT_TRUE(lists_merged(1));
        link_browser();
        app().state<flow::State>().hooks.link_inserted =
            [this](App&, const std::string& id, const std::optional<std::string>&,
                   const std::optional<account::RecordedFor>&) { linked.with([&](auto& all) { all.push_back(id); }); };
    }

    static json::Json report_sections() {
        return {{"headings",
                 {{{"title", "Anamnèse"}, {"text", "toux"}},
                  {{"title", "Examen"}, {"text", "normal"}},
                  {{"title", "Conclusion"}, {"text", "bronchite"}}}}};
    }

    void insert() {
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = "consultation", .report_id = "r7"});
    }

    Guarded<std::vector<std::string>> linked;  // The reports linked to the page open at that moment.
};

TEST_F(LabelsRouteTest, ADuplicatedLabelIsNeverFilled) {
    insert();
    ASSERT_TRUE(settled());
    // The history has no box of its own: it goes with the next block, under its heading.
    EXPECT_EQ(page.filled.get(), (std::vector<std::pair<std::string, std::string>>{
                                     {"f-exam", "Anamnèse :\ntoux\n\nnormal"}, {"f-concl", "bronchite"}}));
    EXPECT_EQ(flow::phase(app()), widget::Phase(widget::Done{"Inséré · dpi.example (2 cases)"}));
    auto titles = server.last("ehrMappings/fieldMap")->json()["titles"];
    EXPECT_EQ(titles, Json({"Examen", "Conclusion"}));
    EXPECT_EQ(server.last("ehrMappings/fieldMap")->json()["software"], "app:dpi.example");
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(linked.get(), std::vector<std::string>{"r7"});
}

// Another account served before the route starts, while the doctor's text waits for the report's other writers,
// once the server has cut the report, or once it has placed the sections: the text still goes in, but the take's
// report is neither stored, cut, placed nor linked to the page under the session of the other.
TEST_F(LabelsRouteTest, AReportOfAnotherAccountIsNeitherCutNorLinked) {
    enum class Switch { before_the_route, while_held, while_cut, while_placed };
    struct Case {
        const char* what;
        const char* mode;
        Switch moved;
    };
    for (auto [what, mode, moved] : {Case{"before the route", "consultation", Switch::before_the_route},
                                     Case{"while the report's other writers end", "manual", Switch::while_held},
                                     Case{"while the server cuts", "consultation", Switch::while_cut},
                                     Case{"while the server places", "consultation", Switch::while_placed}}) {
        serve("a@x.ch");
        auto ids_for = account::recorded_for(AgentConfig::load());
        server.on("axenita/reportSections", [this, moved = moved](const standin::Request&) {
            if (moved == Switch::while_cut) serve("c@x.ch");
            return standin::Reply::json(report_sections());
        });
        server.on("ehrMappings/fieldMap", [this, moved = moved](const standin::Request&) {
            if (moved == Switch::while_placed) serve("c@x.ch");
            return standin::Reply::json(
                {{"map", {{"Anamnèse", "anamnèse"}, {"Examen", "EXAMEN"}, {"Conclusion", "conclusion"}}}});
        });
        if (moved == Switch::before_the_route) serve("c@x.ch");
        if (moved == Switch::while_held) serve_once_writers_end("c@x.ch");
        auto stored = server.count("setReport");
        auto cut = server.count("axenita/reportSections");
        auto placed = server.count("ehrMappings/fieldMap");
        auto pasted = desktop->pasted.get().size();
        constexpr std::string_view offer = "mapping DPI : écran non configuré, guide proposé";
        auto offered = count(offer);
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = mode, .report_id = "r7", .ids_for = ids_for});
        switch (moved) {
            case Switch::before_the_route:
                ASSERT_TRUE(settled()) << what;
                EXPECT_EQ(server.count("axenita/reportSections"), cut) << what;
                EXPECT_EQ(desktop->pasted.get().size(), pasted + 1) << what << ": the text goes in by the usual paste";
                break;
            case Switch::while_held:
                // Nothing of the report went to the server: the page is one the guide can configure.
                ASSERT_TRUE(eventually([&] { return count(offer) == offered + 1; })) << what;
                EXPECT_EQ(server.count("setReport"), stored) << what << ": nothing is stored under the other's session";
                EXPECT_EQ(server.count("axenita/reportSections"), cut) << what;
                break;
            case Switch::while_cut:
                // Without the sections placed, the page is one the guide can configure, as after any failed cut.
                ASSERT_TRUE(eventually([&] { return count(offer) == offered + 1; })) << what;
                EXPECT_EQ(server.count("ehrMappings/fieldMap"), placed) << what;
                break;
            case Switch::while_placed:
                ASSERT_TRUE(settled()) << what;
                EXPECT_EQ(flow::phase(app()), widget::Phase(widget::Done{"Inséré · dpi.example (2 cases)"})) << what;
                break;
        }
        EXPECT_EQ(linked.get(), std::vector<std::string>{}) << what;
        widget::set_phase(app(), widget::Idle{});
    }
}

// The doctor now looks at another patient: the card says so, and holds only the rest, for the record it belongs to.
TEST_F(LabelsRouteTest, ARecordChangedAfterABlockGetsNothingMoreAndTheCardAsksToReopenTheFirstOne) {
    page.after_fill.set([&](const std::string&) { page.set_place("patient-2"); });
    insert();
    ASSERT_TRUE(settled());
    ASSERT_EQ(page.filled.get().size(), 1u);
    EXPECT_EQ(page.filled.get()[0].first, "f-exam");
    EXPECT_EQ(failure_message(),
              "dpi.example : le dossier ouvert a changé pendant l'écriture. Cases non écrites : Conclusion. Rouvrez la "
              "consultation de départ, puis « Insérer » ou « Copier ».");
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, "Conclusion :\nbronchite");
    // A piece of the report: « Insérer » must never store it as the whole report.
    EXPECT_FALSE(widget::card(app()).card.pending_report_id);
    EXPECT_EQ(count("mapping IA web : écran changé avant « Conclusion », la suite n'est pas écrite"), 1u);
    EXPECT_TRUE(linked.get().empty());  // The page open now is the other patient's.
}

// Another record opened as the last box was written: every box went in, but the page open now is not the report's.
TEST_F(LabelsRouteTest, ARecordOpenedAsTheLastBoxIsWrittenIsNotLinkedToTheReport) {
    page.after_fill.set([&](const std::string& id) {
        if (id == "f-concl") page.set_place("patient-2");
    });
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(page.filled.get().size(), 2u);
    EXPECT_TRUE(linked.get().empty());
}

TEST_F(LabelsRouteTest, ARecordChangedAfterAFailedFirstBlockKeepsTheWholeReportForTheFirstOne) {
    page.unverified.set({"f-exam"});
    page.after_fill.set([&](const std::string&) { page.set_place("patient-2"); });
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(),
              "dpi.example : le dossier ouvert a changé pendant l'écriture. Rien n'a été écrit : rouvrez la "
              "consultation, puis « Insérer ».");
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
    EXPECT_EQ(widget::card(app()).card.pending_report_id, "r7");
    EXPECT_EQ(page.filled.get().size(), 1u);
}

// The doctor opens another record, or another exam, just as a box is being looked up on the page: the page is
// checked once it has listed its boxes, in the same exchange as the write, so that nothing goes into what it shows
// now. The page lists its boxes once before the server is asked, then once for each box written.
TEST_F(LabelsRouteTest, APageThatMovesAsItsBoxesAreListedGetsNoFurtherBox) {
    struct Case {
        std::string_view name;
        bool exam;     // Another exam of the same record, else another record.
        int moved_at;  // The listing during which the page moves.
        std::size_t boxes_written;
        std::string_view card;  // Empty: no card.
    };
    const Case cases[] = {
        {"another record, at the first box", false, 2, 0,
         "dpi.example : le dossier ouvert a changé pendant l'écriture. Rien n'a été écrit : rouvrez la consultation, "
         "puis « Insérer »."},
        {"another record, at the second box", false, 3, 1,
         "dpi.example : le dossier ouvert a changé pendant l'écriture. Cases non écrites : Conclusion. Rouvrez la "
         "consultation de départ, puis « Insérer » ou « Copier »."},
        // The usual paste takes the route's place, and it too refuses another exam's page.
        {"another exam, at the first box", true, 2, 0, flow::other_exam_shown("exa:a")},
        {"another exam, at the second box", true, 3, 1,
         "dpi.example : le dossier ouvert a changé pendant l'écriture. Cases non écrites : Conclusion. Rouvrez la "
         "consultation de départ, puis « Insérer » ou « Copier »."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        page.set_place("patient-1");
        page.exam.set(row.exam ? std::optional<std::string>("exa:a") : std::nullopt);
        page.filled.set({});
        linked.set({});
        auto listings = std::make_shared<std::atomic<int>>(0);
        page.before_list.set([this, listings, row] {
            if (++*listings != row.moved_at) return;
            if (row.exam)
                page.exam.set("exa:b");
            else
                page.set_place("patient-2");
        });
        auto pasted_before = desktop->pasted.get().size();
        widget::set_phase(app(), widget::Idle{});
        flow::Context context{.mode = "report", .report_id = "r7"};
        if (row.exam) context.exam = widget::ExamOfText{"exa:a"};
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report), context);
        ASSERT_TRUE(settled());
        EXPECT_EQ(page.filled.get().size(), row.boxes_written);
        EXPECT_EQ(desktop->pasted.get().size(), pasted_before) << "the text went into what the page shows now";
        if (!row.card.empty()) {
            EXPECT_EQ(failure_message(), row.card);
        }
        EXPECT_TRUE(linked.get().empty());
        page.before_list.set({});
    }
}

// The page in front shows another exam's report than the one the text was kept for: no box of it is written, nor
// does the usual paste that comes instead put the text there; its card keeps the text for its exam.
TEST_F(LabelsRouteTest, AnExamsReportIsNeverWrittenIntoThePageOfAnotherExam) {
    page.exam.set("exa:b");
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "report", .report_id = "r7", .exam = widget::ExamOfText{"exa:a"}});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(page.filled.get().empty());
    EXPECT_EQ(server.count("axenita/reportSections"), 0u);
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
}

// The doctor opens another exam's report while the boxes are written, on a page whose record and title stay the
// same: the other exam gets no further box of this one, the report is not linked to it, and a report of which
// nothing went in steps aside for the usual paste, which refuses that page as well.
TEST_F(LabelsRouteTest, AnExamsReportStopsAtTheBoxWhereThePageMovedToAnotherExam) {
    struct Case {
        std::string_view name;
        std::set<std::string> unverified;
        std::string moved_after;  // The box after whose write the page shows exam "exa:b".
        std::size_t boxes_asked;
        bool usual_paste;  // Nothing went in, so the usual paste comes, and refuses the other exam's page.
        std::string_view line;
    };
    const Case cases[] = {
        {"after a written box",
         {},
         "f-exam",
         1,
         false,
         "mapping IA web : la page montre un autre examen que celui du texte avant « Conclusion », la suite n'est "
         "pas écrite"},
        {"after a box that did not go in",
         {"f-exam"},
         "f-exam",
         1,
         true,
         "mapping IA web : la page montre un autre examen que celui du texte avant « Conclusion », rien n'est "
         "écrit, collage habituel"},
        {"as the last box is written",
         {},
         "f-concl",
         2,
         false,
         "mapping IA web : la page montre un autre examen que celui du texte : le rapport n'est pas lié à la page"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        page.exam.set("exa:a");
        page.filled.set({});
        linked.set({});
        page.unverified.set(row.unverified);
        page.after_fill.set([&](const std::string& id) {
            if (id == row.moved_after) page.exam.set("exa:b");
        });
        auto pasted_before = desktop->pasted.get().size();
        widget::set_phase(app(), widget::Idle{});
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = "report", .report_id = "r7", .exam = widget::ExamOfText{"exa:a"}});
        ASSERT_TRUE(settled());
        EXPECT_EQ(page.filled.get().size(), row.boxes_asked);
        EXPECT_EQ(desktop->pasted.get().size(), pasted_before) << "the text went into another exam's report";
        EXPECT_EQ(count(row.line), 1u);
        EXPECT_TRUE(linked.get().empty());
        if (row.usual_paste) {
            EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
        }
    }
}

// What the card keeps once the page moved to another exam after a box went in: the rest alone, still for its exam.
TEST_F(LabelsRouteTest, TheRestOfAnExamsReportStaysOnItsCardForThatExam) {
    page.exam.set("exa:a");
    page.after_fill.set([&](const std::string&) { page.exam.set("exa:b"); });
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "report", .report_id = "r7", .exam = widget::ExamOfText{"exa:a"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(),
              "dpi.example : le dossier ouvert a changé pendant l'écriture. Cases non écrites : Conclusion. Rouvrez la "
              "consultation de départ, puis « Insérer » ou « Copier ».");
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, "Conclusion :\nbronchite");
    auto card = widget::card(app()).card;
    EXPECT_FALSE(card.pending_report_id);
    ASSERT_TRUE(card.pending_exam);
    EXPECT_EQ(card.pending_exam->key, "exa:a");
    EXPECT_TRUE(desktop->pasted.get().empty());
}

TEST_F(LabelsRouteTest, WhenEveryFillFailsTheCardKeepsTheWholeReport) {
    page.unverified.set({"f-exam", "f-concl"});
    insert();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(failure_message().starts_with("Rien n'a pu être écrit dans dpi.example."));
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
    EXPECT_EQ(widget::card(app()).card.pending_report_id, "r7");
    EXPECT_EQ(count("mapping IA web : « Examen » non écrit (non vérifié)"), 1u);
}

// When the route does not apply, the insertion goes on to the plain paste: a press meanwhile must not start a take,
// whose recording the paste's outcome would then replace on the widget.
TEST_F(LabelsRouteTest, ARouteThatDoesNotApplyLeavesTheWidgetInsertingUntilThePasteEnds) {
    server.on("ehrMappings/fieldMap",
              [](const standin::Request&) { return standin::Reply::error(503, "indisponible"); });
    app().state<ehr_guide::Guide>().seams.offer_guide = nullptr;  // No guide offered: the usual paste follows.
    Guarded<std::vector<std::string>> phases_at_paste;
    desktop->on_paste = [&] {
        auto phase = flow::phase(app());
        phases_at_paste.with([&](auto& all) {
            all.push_back(std::holds_alternative<widget::Inserting>(phase) ? "inserting" : "other");
        });
    };
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(count("mapping IA web : rubriques indisponibles ("), 1u);
    EXPECT_EQ(phases_at_paste.get(), std::vector<std::string>{"inserting"});
}

// A text that lacks some of the dictation says so wherever the route ends: in place of « Inséré », and after the
// message of the card that keeps it, whole or in part, which keeps saying so at its own « Insérer ».
TEST_F(LabelsRouteTest, ATextLackingSomeOfTheDictationIsNeverShownAsInsertedWhole) {
    const flow::Context::Partial partial{.notice = "Dictée écrite en partie.", .on_card = "Dictée incomplète."};
    auto insert_partial = [&] {
        widget::set_phase(app(), widget::Idle{});
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = "consultation", .report_id = "r7", .partial = partial});
    };
    insert_partial();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(flow::phase(app())); }))
        << widget::log_name(flow::phase(app()));
    EXPECT_EQ(std::get<widget::Notice>(flow::phase(app())).message, partial.notice);

    const std::pair<std::set<std::string>, std::string> failing[] = {
        {{"f-concl"}, "Non inséré : Conclusion."},
        {{"f-exam", "f-concl"}, "Rien n'a pu être écrit dans dpi.example."},
    };
    for (const auto& [unverified, begins] : failing) {
        page.unverified.set(unverified);
        insert_partial();
        ASSERT_TRUE(settled());
        auto message = failure_message();
        EXPECT_TRUE(message.starts_with(begins)) << message;
        EXPECT_TRUE(message.ends_with(". Dictée incomplète.")) << message;
        auto card = widget::card(app()).card;
        auto kept = app().state<flow::State>().pending->partial(card.revision);
        ASSERT_TRUE(kept) << begins;
        EXPECT_EQ(kept->on_card, partial.on_card);
    }
}

// An earlier take fails while the boxes are listed or the server places the sections: its card stays on show
// through the route's own progress, the boxes it writes and its « Inséré », which would take it down unseen.
TEST_F(LabelsRouteTest, AnEarlierTakesFailureShownDuringTheRouteStaysOnShow) {
    constexpr std::string_view earlier = "Transcription échouée : délai dépassé";
    struct Case {
        std::string_view name;
        bool while_listed;  // As the page lists its boxes, else as the server places the sections.
    };
    for (const auto& row : {Case{"as the page lists its boxes", true}, Case{"as the server places them", false}}) {
        SCOPED_TRACE(row.name);
        widget::set_phase(app(), widget::Idle{});
        page.filled.set({});
        auto refused = count("non affiché, un échec est à l'écran");
        // Once in each row: the page lists its boxes again before each box it writes.
        std::function<void()> fail = [this, earlier, shown = std::make_shared<std::atomic<bool>>(false)] {
            if (!shown->exchange(true)) {
                EXPECT_TRUE(flow::show_late_failure(app(), std::string(earlier)));
            }
        };
        if (row.while_listed) page.before_list.set(fail);
        server.on("ehrMappings/fieldMap", [fail, while_listed = row.while_listed](const standin::Request&) {
            if (!while_listed) fail();
            return standin::Reply::json(
                {{"map", {{"Anamnèse", "anamnèse"}, {"Examen", "EXAMEN"}, {"Conclusion", "conclusion"}}}});
        });
        insert();
        ASSERT_TRUE(eventually([&] {
            return std::holds_alternative<widget::Done>(flow::phase(app())) ||
                   count("non affiché, un échec est à l'écran") > refused;
        }));
        EXPECT_EQ(page.filled.get().size(), 2u);
        EXPECT_EQ(failure_message(), earlier);
        page.before_list.set({});
    }
}

TEST_F(LabelsRouteTest, APageChangedDuringThePreparationGetsNothing) {
    // Only the insertion's own request, answered before the test ends, moves the page: the fixture drops the
    // page before the agent stops, and a later request must not reach it.
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.on("ehrMappings/fieldMap", [first, page = &page](const standin::Request&) {
        if (first->exchange(false)) page->set_place("patient-2");
        return standin::Reply::json({{"map", {{"Examen", "Examen"}}}});
    });
    insert();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(page.filled.get().empty());
    EXPECT_EQ(failure_message(),
              "dpi.example : le dossier ouvert a changé pendant la préparation. Rien n'a été "
              "écrit : rouvrez la consultation, puis « Insérer ».");
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
}

// The doctor opened another exam's report while the server placed the sections, on a page whose record and title
// stay the same: no box of it gets the first exam's text, nor does the guide hold it back; the usual paste that
// comes instead refuses that page too.
TEST_F(LabelsRouteTest, AnExamsReportIsNotWrittenOnceThePageMovedToAnotherExamDuringThePreparation) {
    page.exam.set("exa:a");
    server.on("ehrMappings/fieldMap", [&](const standin::Request&) {
        page.exam.set("exa:b");
        return standin::Reply::json(
            {{"map", {{"Anamnèse", "anamnèse"}, {"Examen", "EXAMEN"}, {"Conclusion", "conclusion"}}}});
    });
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "report", .report_id = "r7", .exam = widget::ExamOfText{"exa:a"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.count("ehrMappings/fieldMap"), 1u);
    EXPECT_TRUE(page.filled.get().empty());
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
    EXPECT_EQ(count("mapping DPI : la page montre un autre examen que celui du texte, collage habituel"), 1u);
}

}  // namespace
}  // namespace quorvel::testing
