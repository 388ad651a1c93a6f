// The Axenita route through a whole agent, against a scripted extension that holds an Axenita consultation page
// and the stand-in server that cuts the report into sections.
#include <set>

#include "../flow/flow_fixture.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

// The consultation page as the extension sees it: its blocks in order, those it can add, the open
// consultation's identity, and what was written into which block. The extension's thread and the test share it.
struct PageState {
    std::string context = "patient 12 · consultation 7";
    std::optional<std::string> context_later;  // What later reads see: another consultation was opened.
    int later_from = 1;                        // The first read that sees it.
    // Or: once the page added this block, it shows that other record.
    std::optional<std::pair<std::string, std::string>> opened_after_adding;
    // Or: as it lists its fields for this time (from 1), before it answers, the page shows that other record.
    std::optional<std::pair<int, std::string>> opened_while_listing;
    int listings = 0;
    std::vector<std::string> blocks{"Subjektiv", "Objektiv", "Procedere"};
    std::set<std::string> addable;
    std::set<std::string> ambiguous;  // Labels that two editable consultations show.
    bool lists_titles = true;
    std::map<std::string, std::string> written;
    std::vector<std::pair<std::string, std::string>> added;  // (record shown then, block title) of each block added.
    int context_reads = 0;

    // The record the page shows now: a change seen by the reads from `later_from` on happened after the read before.
    const std::string& shown() const { return context_later && context_reads >= later_from ? *context_later : context; }
};

std::optional<Json> page_answer(PageState& page, const Json& request) {
    auto op = request.value("op", "");
    if (op == "hasBlocks") {
        auto seen = page.context_reads++ < page.later_from || !page.context_later ? page.context : *page.context_later;
        return Json{{"ok", true}, {"result", {{"found", true}, {"context", seen}}}};
    }
    if (op == "listBlockTitles") {
        if (!page.lists_titles) return Json{{"ok", false}, {"error", "unknown-op"}};
        return Json{{"ok", true}, {"result", {{"ok", true}, {"titles", page.blocks}, {"host", " Praxis.Axenita.CH "}}}};
    }
    if (op == "addBlock") {
        auto title = request.value("title", "");
        if (std::find(page.blocks.begin(), page.blocks.end(), title) != page.blocks.end())
            return Json{{"ok", true}, {"result", {{"ok", true}, {"added", false}}}};
        if (!page.addable.contains(title)) return Json{{"ok", true}, {"result", {{"ok", false}, {"error", "unknown"}}}};
        page.blocks.push_back(title);
        page.added.emplace_back(page.shown(), title);
        if (page.opened_after_adding && page.opened_after_adding->first == title)
            page.context = page.opened_after_adding->second;
        return Json{{"ok", true}, {"result", {{"ok", true}, {"added", true}}}};
    }
    if (op == "listFields") {
        if (page.opened_while_listing && ++page.listings == page.opened_while_listing->first)
            page.context = page.opened_while_listing->second;
        Json list = Json::array();
        for (const auto& title : page.blocks) {
            list.push_back({{"id", "f:" + title}, {"label", title}, {"kind", "textarea"}});
            if (page.ambiguous.contains(title)) list.push_back({{"id", "g:" + title}, {"label", title}});
        }
        return Json{{"ok", true}, {"fields", list}};
    }
    if (op == "fillFields") {
        auto field = request["fields"][0];
        auto id = field.value("id", "");
        page.written[id.substr(2)] = field.value("text", "");
        return Json{{"ok", true}, {"results", {{{"id", id}, {"ok", true}, {"verified", true}}}}};
    }
    return Json{{"ok", true}};
}

using Written = std::map<std::string, std::string>;

const Json keyed_sections = {
    {"sections",
     {{{"key", "subjective"}, {"text", "Toux depuis 3 jours."}}, {{"key", "objective"}, {"text", "T 38,2."}}}}};

const Json headed_sections = {
    {"sections", {{{"key", "subjective"}, {"text", "Toux."}}, {{"key", "objective"}, {"text", "Contrôle."}}}},
    {"headings", {{{"title", "Anamnèse"}, {"text", "Toux."}}, {{"title", "Plan"}, {"text", "Contrôle."}}}}};

class AxenitaRouteTest : public FlowTest {
protected:
    AxenitaRouteTest() {
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [this](const Json& request) {
            return page.with([&](PageState& state) { return page_answer(state, request); });
        });
        EXPECT_TRUE(browser);
        EXPECT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
        app.state<flow::State>().hooks.link_inserted =
            [this](App&, const std::string& id, const std::optional<std::string>&,
                   const std::optional<account::RecordedFor>&) { linked.with([&](auto& all) { all.push_back(id); }); };
    }
    ~AxenitaRouteTest() override {
        // The insertion's last steps call the hooks above: they end before the members the hooks write to go.
        run_while_time_passes(clock, [&] { flow::stop_all(app); });
        browser.reset();
    }

    void server_cuts(const Json& answer) {
        server.on("axenita/reportSections", [answer](const standin::Request&) { return standin::Reply::json(answer); });
    }
    void server_maps(const Json& map) {
        server.on("ehrMappings/fieldMap", [map](const standin::Request&) {
            return standin::Reply::json({{"map", map}});
        });
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> found;
        for (const auto& request : browser->operations()) found.push_back(request.value("op", ""));
        return found;
    }
    std::size_t count(std::string_view op) const {
        auto all = ops();
        return std::size_t(std::count(all.begin(), all.end(), std::string(op)));
    }
    Written written() const {
        return page.with([](const PageState& state) { return state.written; });
    }

    flow::Paste paste = flow::Paste::plain({}, "Toux depuis 3 jours.\nT 38,2.");
    mutable Guarded<PageState> page;
    Guarded<std::vector<std::string>> linked;  // The reports linked to the page open at that moment.
    std::unique_ptr<ScriptedBrowser> browser;
};

TEST_F(AxenitaRouteTest, KeyedSectionsGoIntoTheirBuiltInBlocks) {
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1", .record_ms = 3000});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(std::get<widget::Done>(phase()).message, "Inséré · Axenita (2 titres)");
    EXPECT_EQ(written(), (Written{{"Subjektiv", "Toux depuis 3 jours."}, {"Objektiv", "T 38,2."}}));
    EXPECT_EQ(count("listBlockTitles"), 0u);
    EXPECT_EQ(server.count("ehrMappings/fieldMap"), 0u);
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto line = log_lines().back();
    EXPECT_EQ(line["outcome"], "inserted_verified");
    EXPECT_EQ(line["validationLevel"], "axenita_titles");
    EXPECT_EQ(line["verifyMethod"], "axenita");
    EXPECT_EQ(line["textLength"], text::utf16_length(paste.text));
    EXPECT_EQ(line["recordMs"], 3000);
    EXPECT_EQ(linked.get(), std::vector<std::string>{"r1"});
}

// The order of preference: the server's map of the practice's titles, else blocks of the headings' own names,
// else the keyed sections.
TEST_F(AxenitaRouteTest, HeadingsGoByTheServersMapThenByTheirNamesThenByKey) {
    struct Case {
        std::string name;
        Json map;
        std::set<std::string> addable;
        Written written;
    };
    for (const auto& [name, map, addable, expected] : std::vector<Case>{
             {"map",
              {{"Anamnèse", "subjektiv"}, {"Plan", "procedere"}},
              {},
              {{"Subjektiv", "Toux."}, {"Procedere", "Contrôle."}}},
             {"same name",
              {{"Anamnèse", nullptr}, {"Plan", nullptr}},
              {"Plan"},
              {{"Plan", "Anamnèse :\nToux.\n\nContrôle."}}},
             {"keys", {{"Anamnèse", nullptr}}, {}, {{"Subjektiv", "Toux."}, {"Objektiv", "Contrôle."}}},
         }) {
        page.set(PageState{.addable = addable});
        server_cuts(headed_sections);
        server_maps(map);
        flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << name;
        EXPECT_EQ(written(), expected) << name;
        widget::set_phase(app, widget::Idle{});
    }
    EXPECT_EQ(server.last("ehrMappings/fieldMap")->json()["software"], "axenita:praxis.axenita.ch");
}

TEST_F(AxenitaRouteTest, APageThatListsNoTitlesAsksForABlockOfEveryHeadingInOrder) {
    page.set(PageState{.addable = {"Anamnèse", "Plan"}, .lists_titles = false});
    server_cuts(headed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    std::vector<std::string> added;
    for (const auto& request : browser->operations())
        if (request.value("op", "") == "addBlock") added.push_back(request.value("title", ""));
    // Two asks of the same-name rule, then the fill adds (finds) each block again before writing it.
    EXPECT_EQ(added, (std::vector<std::string>{"Anamnèse", "Plan", "Anamnèse", "Plan"}));
    EXPECT_EQ(server.count("ehrMappings/fieldMap"), 0u);
}

TEST_F(AxenitaRouteTest, AConsultationChangedDuringThePreparationGetsNothingWritten) {
    page.with([](PageState& state) { state.context_later = "patient 31 · consultation 2"; });
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : "
              "rouvrez la consultation, puis « Insérer ».");
    EXPECT_EQ(card.text, paste.text);
    EXPECT_EQ(flow::pending_paste(app), paste);
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r1");
    EXPECT_EQ(count("addBlock") + count("fillFields"), 0u);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_TRUE(log_lines().empty());  // Only a fill is logged; nothing was tried.
}

// Another record opened just after the route's own check of the page, before the first block is asked for: no block
// is added to that record, not even an empty one, whether the route writes keyed sections or asks for blocks of the
// headings' own names.
TEST_F(AxenitaRouteTest, ARecordOpenedJustAfterTheLastCheckGetsNoBlockAdded) {
    struct Case {
        std::string_view name;
        Json sections;
        bool lists_titles;
    };
    const Case cases[] = {
        {"keyed sections",
         {{"sections", {{{"key", "plan"}, {"text", "Contrôle."}}, {{"key", "subjective"}, {"text", "Toux."}}}}},
         true},
        {"same-name rule", headed_sections, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        widget::set_phase(app, widget::Idle{});
        // The first read is before the sections are asked for, the second the route's check just before writing.
        page.set(PageState{.context_later = "patient 31 · consultation 2",
                           .later_from = 2,
                           .addable = {"Plan", "Anamnèse"},
                           .lists_titles = row.lists_titles});
        server_cuts(row.sections);
        auto asked = count("addBlock");
        flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
        ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Inserting>(phase()); }));
        ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
        EXPECT_EQ(std::get<widget::Failed>(phase()).message,
                  "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : "
                  "rouvrez la consultation, puis « Insérer ».");
        EXPECT_EQ(page.with([](const PageState& state) { return state.added; }),
                  (std::vector<std::pair<std::string, std::string>>{}));
        EXPECT_EQ(count("addBlock"), asked);
        EXPECT_TRUE(written().empty());
        EXPECT_TRUE(linked.get().empty());
        EXPECT_EQ(flow::pending_paste(app), paste);
        EXPECT_TRUE(desktop->pasted.get().empty());
    }
}

// The page is read again before each block is added or written: once another record is open, nothing more goes in.
// The page is read before the writing, then before each block and once it has listed the block's field: the fifth
// read is the one before the second block.
TEST_F(AxenitaRouteTest, AConsultationChangedDuringTheWritingGetsNoMoreBlocks) {
    page.set(PageState{.context_later = "patient 31 · consultation 2", .later_from = 4});
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Axenita : le dossier ouvert a changé pendant l'écriture. Rubriques non écrites : Objektiv. Rouvrez la "
              "consultation, puis collez-les vous-même (« Copier »).");
    EXPECT_EQ(card.text, "Objektiv :\nT 38,2.");
    EXPECT_EQ(widget::card(app).card.pending_report_id, std::nullopt);
    EXPECT_EQ(written(), (Written{{"Subjektiv", "Toux depuis 3 jours."}}));
    EXPECT_TRUE(linked.get().empty());  // The page open now is another patient's.

    // Another record opened as the last block was written: every block went in, and no link goes to that record.
    widget::set_phase(app, widget::Idle{});
    page.set(PageState{.context_later = "patient 31 · consultation 2", .later_from = 6});
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(written().size(), 2u);
    EXPECT_TRUE(linked.get().empty());

    // Blocks of the headings' own names, each asked for after a read of the page: the second is not even added.
    widget::set_phase(app, widget::Idle{});
    page.set(PageState{.context_later = "patient 31 · consultation 2",
                       .later_from = 3,
                       .addable = {"Anamnèse", "Plan"},
                       .lists_titles = false});
    server_cuts(headed_sections);
    auto added = count("addBlock");
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : "
              "rouvrez la consultation, puis « Insérer ».");
    EXPECT_EQ(count("addBlock"), added + 1);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// The last block the same-name rule asks for may be the moment another record opens: the first write must not follow.
TEST_F(AxenitaRouteTest, ARecordOpenedWhileTheLastBlockIsAddedGetsNothingWritten) {
    page.set(PageState{.opened_after_adding = std::pair{"Plan", "patient 31 · consultation 2"},
                       .addable = {"Anamnèse", "Plan"},
                       .lists_titles = false});
    server_cuts(headed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : "
              "rouvrez la consultation, puis « Insérer ».");
    EXPECT_EQ(count("addBlock"), 2u);
    EXPECT_EQ(count("fillFields"), 0u);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(linked.get().empty());
    EXPECT_EQ(flow::pending_paste(app), paste);
}

// The page may open another record while a block is being added: the text of that block must not follow into it.
TEST_F(AxenitaRouteTest, ARecordOpenedWhileABlockIsAddedForItsTextGetsNothingWritten) {
    page.set(PageState{.opened_after_adding = std::pair{"Plan", "patient 31 · consultation 2"}, .addable = {"Plan"}});
    server_cuts(
        {{"sections",
          {{{"key", "subjective"}, {"text", "Toux depuis 3 jours."}}, {{"key", "plan"}, {"text", "Contrôle."}}}}});
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Inserting>(phase()); }));
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Axenita : le dossier ouvert a changé pendant l'écriture. Rubriques non écrites : Plan. Rouvrez la "
              "consultation, puis collez-les vous-même (« Copier »).");
    EXPECT_EQ(written(), (Written{{"Subjektiv", "Toux depuis 3 jours."}}));
    EXPECT_EQ(count("fillFields"), 1u);
    EXPECT_TRUE(linked.get().empty());
    EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
}

// Another record opened just as a block's field is looked up: the page is checked once it has listed its fields,
// in the same exchange as the write, so that the text never follows into the record open now.
TEST_F(AxenitaRouteTest, ARecordOpenedAsABlocksFieldIsLookedUpGetsNothingWritten) {
    struct Case {
        std::string_view name;
        int opened_at;  // The listing during which the other record opens: one per block.
        Written written;
        std::string_view card;
    };
    const Case cases[] = {
        {"at the first block",
         1,
         {},
         "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : rouvrez la consultation, "
         "puis « Insérer »."},
        {"at the second block",
         2,
         {{"Subjektiv", "Toux depuis 3 jours."}},
         "Axenita : le dossier ouvert a changé pendant l'écriture. Rubriques non écrites : Objektiv. Rouvrez la "
         "consultation, puis collez-les vous-même (« Copier »)."},
    };
    server_cuts(keyed_sections);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        widget::set_phase(app, widget::Idle{});
        page.set(PageState{.opened_while_listing = std::pair{row.opened_at, "patient 31 · consultation 2"}});
        flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
        ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Inserting>(phase()); }));
        ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
        EXPECT_EQ(std::get<widget::Failed>(phase()).message, row.card);
        EXPECT_EQ(written(), row.written);
        EXPECT_TRUE(linked.get().empty());
        EXPECT_TRUE(desktop->pasted.get().empty());
    }
}

// A block whose label names two editable fields is left alone, and the next one is still written. The card then
// holds only the missed part, without the report's id: its « Insérer » must never store a fragment as the report.
TEST_F(AxenitaRouteTest, AnAmbiguousBlockIsLeftAndTheCardKeepsOnlyWhatIsMissing) {
    page.with([](PageState& state) { state.ambiguous = {"Subjektiv"}; });
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1", .link_id = "l1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Rubriques manquantes dans Axenita : Subjektiv. Le reste est inséré ; collez ces "
              "rubriques vous-même (« Copier »).");
    EXPECT_EQ(card.text, "Subjektiv :\nToux depuis 3 jours.");
    EXPECT_EQ(written(), (Written{{"Objektiv", "T 38,2."}}));
    auto kept = widget::card(app).card;
    EXPECT_EQ(kept.pending_report_id, std::nullopt);
    EXPECT_EQ(kept.pending_link_id, std::nullopt);
    EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
}

// A text that lacks some of the dictation says so wherever the route ends: in place of « Inséré », and after the
// message of the card that keeps the report or only its missed part.
TEST_F(AxenitaRouteTest, ATextLackingSomeOfTheDictationIsNeverShownAsInsertedWhole) {
    const flow::Context::Partial partial{.notice = "Dictée écrite en partie.", .on_card = "Dictée incomplète."};
    server_cuts(keyed_sections);
    const std::vector<std::pair<std::set<std::string>, std::string>> cases = {
        {{}, ""},
        {{"Subjektiv"}, "Rubriques manquantes dans Axenita : Subjektiv."},
        {{"Subjektiv", "Objektiv"}, "Rien n'a été écrit : plusieurs consultations"},
    };
    for (const auto& [ambiguous_fields, begins] : cases) {
        const auto& ambiguous = ambiguous_fields;  // A plain reference, which the lambda below can capture.
        widget::set_phase(app, widget::Idle{});
        page.with([&](PageState& state) { state.ambiguous = ambiguous; });
        flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1", .partial = partial});
        if (begins.empty()) {
            ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
                << widget::log_name(phase());
            EXPECT_EQ(std::get<widget::Notice>(phase()).message, partial.notice);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << begins;
        auto message = std::get<widget::Failed>(phase()).message;
        EXPECT_TRUE(message.starts_with(begins)) << message;
        EXPECT_TRUE(message.ends_with(" Dictée incomplète.")) << message;
        auto kept = app.state<flow::State>().pending->partial(widget::card(app).card.revision);
        ASSERT_TRUE(kept) << begins;
        EXPECT_EQ(kept->on_card, partial.on_card);
    }
}

TEST_F(AxenitaRouteTest, WhenNothingWasWrittenTheCardKeepsTheReportAndItsId) {
    page.with([](PageState& state) { state.ambiguous = {"Subjektiv", "Objektiv"}; });
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message,
              "Rien n'a été écrit : plusieurs consultations sont ouvertes en modification dans "
              "Axenita. Fermez celle d'avant, puis « Insérer ».");
    EXPECT_EQ(card.text, paste.text);
    EXPECT_EQ(flow::pending_paste(app), paste);
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r1");
}

// The account may change while the server cuts the report (another doctor chosen in the web application). A card
// that keeps the whole report keeps the account of its take too: « Insérer » under the other account never stores
// the text in that take's report; under the same account it does.
TEST_F(AxenitaRouteTest, ACardThatKeepsTheReportKeepsTheAccountOfItsTake) {
    struct Case {
        std::string what;
        std::function<void(PageState&)> page_then;
        std::string meanwhile;  // The account served when the server has cut the report.
        bool report_touched;
    };
    for (const auto& [what, page_then, meanwhile, report_touched] : std::vector<Case>{
             {"page changed, another account", [](PageState& state) { state.context_later = "patient 31"; }, "c@x.ch",
              false},
             {"nothing written, another account",
              [](PageState& state) {
                  state.ambiguous = {"Subjektiv", "Objektiv"};
              },
              "c@x.ch", false},
             {"nothing written, the same account",
              [](PageState& state) {
                  state.ambiguous = {"Subjektiv", "Objektiv"};
              },
              "a@x.ch", true},
         }) {
        work_for("a@x.ch");
        const auto& change_page = page_then;  // A plain reference, which the lambda can capture.
        page.with([&](PageState& state) { change_page(state); });
        auto token = *AgentConfig::load().api_token;
        server.on("axenita/reportSections", [this, account = meanwhile, token](const standin::Request&) {
            account::on_viewer(app, account, token);
            return standin::Reply::json(keyed_sections);
        });
        auto report_id = "rapport : " + what;
        flow::insert_with(
            app, paste,
            flow::Context{.mode = "t1", .report_id = report_id, .ids_for = account::recorded_for(AgentConfig::load())});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << what;
        ASSERT_EQ(widget::card(app).card.pending_report_id, report_id) << what;

        EXPECT_EQ(rejection(*shell.call("widget", "insert_pending")), "") << what;
        ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Inserting>(phase()); })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(stored_in(report_id), report_touched ? 1u : 0u) << what;
        page.with([](PageState& state) { state = PageState{}; });
        widget::set_phase(app, widget::Idle{});
    }
}

// Another account served before the route starts, while the doctor's text waits for the report's other writers or
// is stored, or once the server has cut the report: the text still goes in, but the report of the take is neither
// asked for, stored nor linked under the session of the other.
TEST_F(AxenitaRouteTest, AReportOfAnotherAccountIsNeitherCutStoredNorLinked) {
    enum class Switch { before_the_route, while_held, while_stored, while_cut };
    struct Case {
        std::string what;
        std::string mode;
        Switch moved;
    };
    for (const auto& [what, mode, moved] : std::vector<Case>{
             {"before the route", "t1", Switch::before_the_route},
             {"before the route, by hand", "manual", Switch::before_the_route},
             {"while the report's other writers end", "manual", Switch::while_held},
             {"while the text is stored", "manual", Switch::while_stored},
             {"while the server cuts", "t1", Switch::while_cut},
             {"while the server cuts, by hand", "manual", Switch::while_cut},
         }) {
        work_for("a@x.ch");
        auto ids_for = account::recorded_for(AgentConfig::load());
        auto token = *AgentConfig::load().api_token;
        auto switch_during = [this, token](std::string route, Switch now, Switch when, Json answer) {
            server.on(route, [this, token, now, when, answer](const standin::Request&) {
                if (now == when) account::on_viewer(app, "c@x.ch", token);
                return standin::Reply::json(answer);
            });
        };
        switch_during("setReport", moved, Switch::while_stored, Json::object());
        switch_during("axenita/reportSections", moved, Switch::while_cut, keyed_sections);
        if (moved == Switch::before_the_route) account::on_viewer(app, "c@x.ch", token);
        if (moved == Switch::while_held) serve_once_writers_end("c@x.ch");
        auto report_id = "rapport : " + what;
        auto cut = server.count("axenita/reportSections");
        auto pasted = desktop->pasted.get().size();
        flow::insert_with(app, paste, flow::Context{.mode = mode, .report_id = report_id, .ids_for = ids_for});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(linked.get(), std::vector<std::string>{}) << what;
        if (moved == Switch::while_cut) {
            EXPECT_EQ(written(), (Written{{"Subjektiv", "Toux depuis 3 jours."}, {"Objektiv", "T 38,2."}})) << what;
        } else {
            EXPECT_EQ(server.count("axenita/reportSections"), cut) << what;
            EXPECT_EQ(stored_in(report_id), moved == Switch::while_stored ? 1u : 0u) << what;
            EXPECT_EQ(desktop->pasted.get().size(), pasted + 1) << what << ": the text goes in by the usual paste";
        }
        page.with([](PageState& state) { state = PageState{}; });
        widget::set_phase(app, widget::Idle{});
    }
}

TEST_F(AxenitaRouteTest, AManualInsertionStoresTheTextBeforeAskingForItsSections) {
    server_cuts(keyed_sections);
    flow::insert_with(app, paste, flow::Context{.mode = "manual", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    std::vector<std::string> routes;
    for (const auto& request : server.received())
        if (request.route == "setReport" || request.route == "axenita/reportSections") routes.push_back(request.route);
    EXPECT_EQ(routes, (std::vector<std::string>{"setReport", "axenita/reportSections"}));
    EXPECT_EQ(server.last("setReport")->json()["content"], paste.text);
}

// Where the route cannot start, the generic paste runs, and the only line in the log is the paste's own.
TEST_F(AxenitaRouteTest, DeclinesWhenItDoesNotApply) {
    struct Case {
        std::string name;
        flow::Context context;
        Json sections;
    };
    for (const auto& [name, context, sections] : std::vector<Case>{
             {"dictation", {.mode = "dictation", .report_id = "r1"}, keyed_sections},
             {"live", {.mode = "radiology_live", .report_id = "r1"}, keyed_sections},
             {"no report", {.mode = "t1"}, keyed_sections},
             // A take's card names its consultation for the page link only, never as the report of its one take.
             {"take card", {.mode = "manual", .link_id = "c1"}, keyed_sections},
             {"nothing to write", {.mode = "t1", .report_id = "r1"}, Json{{"sections", Json::array()}}},
         }) {
        server_cuts(sections);
        auto pasted = desktop->pasted.get().size();
        flow::insert_with(app, paste, context);
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == pasted + 1; })) << name;
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << name;
        widget::set_phase(app, widget::Idle{});
    }
    EXPECT_EQ(count("addBlock") + count("fillFields"), 0u);
    EXPECT_EQ(server.count("axenita/reportSections"), 1u);  // Only the report that had nothing to write.
    EXPECT_EQ(server.count("setReport"), 0u);
    for (const auto& line : log_lines()) EXPECT_EQ(line["validationLevel"], "pid_only");
}

TEST_F(AxenitaRouteTest, APageWithoutBlocksOrASectionFailureLeavesTheTextToTheGenericPaste) {
    server.script_next("axenita/reportSections", standin::Reply::error(500, "panne"));
    log::Capture captured;
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 1; }));
    EXPECT_TRUE(
        captured.contains("Axenita : rapport non découpé (axenita/reportSections : HTTP 500 \u2014 panne), "
                          "collé d'un bloc"));
    browser->set_script([](const Json&) { return Json{{"ok", true}, {"result", {{"found", false}}}}; });
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 2; }));
    EXPECT_EQ(server.count("axenita/reportSections"), 1u);
}

// The server's answer can take long: a record opened meanwhile gets neither the blocks nor the generic paste.
TEST_F(AxenitaRouteTest, ARecordOpenedWhileTheServerFailedGetsNoPasteEither) {
    page.with([](PageState& state) { state.context_later = "patient 31 · consultation 2"; });
    server.script_next("axenita/reportSections", standin::Reply::error(500, "panne"));
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r1");
    EXPECT_EQ(flow::pending_paste(app), paste);
    EXPECT_TRUE(desktop->pasted.get().empty());
}

}  // namespace
}  // namespace quorvel::testing
