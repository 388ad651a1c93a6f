// A report into a mapped browser EHR screen: split by the server, replayed by the linked extension on the agent's
// real bridge, and never written or pasted when the record changed meanwhile.
#include "app/insertion/mapping_route.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "app/ehr_guide/ehr_guide.hpp"
#include "app/menus/menus.hpp"

#include "ehr_page_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

constexpr std::string_view report = "Antécédents : HTA. Examen : normal.";

class MappingRouteTest : public EhrPageTest {
protected:
    // The account's mapping of the page's screen, on the server and in the cache, then a linked browser.
    void start_with_mapping(Json targets = Json::array({
                                {{"key", "history"}, {"purpose", "Antécédents"}, {"kind", "text"}, {"active", true}},
                                {{"key", "exam"}, {"purpose", "Examen"}, {"kind", "text"}, {"active", true}},
                                {{"key", "old"}, {"purpose", "Ancien"}, {"kind", "text"}, {"active", false}},
                            })) {
        Json mapping{{"id", "m-consult"},           {"origin", "https://dpi.example"},
                     {"screenKey", "consultation"}, {"name", "DPI Exemple"},
                     {"status", "personal"},        {"targets", targets}};
        server.store().with([&](standin::Store& store) { store.mappings["m-consult"] = mapping; });
        ASSERT_TRUE(ehr_mapping::MappingCache::store(cache_dir(), std::vector{*ehr_mapping::read_mapping(mapping)}));
        split_into({{"history", "HTA"}, {"exam", "normal"}});
        start();
        ASSERT_TRUE(lists_merged(1));
        ASSERT_EQ(book().size(), 1u);
        link_browser();
    }

    // Values for the split, as the server computes them; `during` runs while it works.
    void split_into(Json values, std::function<void()> during = {}) {
        server.on("ehrMappings/content", [values, during](const standin::Request&) {
            if (during) during();
            return standin::Reply::json({{"values", values}});
        });
    }

    // The extension writes the history but cannot confirm the examination.
    void miss_the_examination() {
        split_into({{"history", "HTA"}, {"exam", "normal"}});
        page.replay.set([](const Json&) -> std::optional<Json> {
            return Json{{"ok", true},
                        {"results",
                         {{{"key", "history"}, {"ok", true}, {"verified", true}},
                          {{"key", "exam"}, {"ok", false}, {"error", "champ introuvable"}}}}};
        });
    }

    // The page in front as the extension tells it, which the Insert menu is built for.
    bool report_page() {
        auto shown = page.screen.get();
        shown["event"] = "pageChanged";
        browser->send(shown);
        return eventually([&] { return app().state<ehr_guide::Guide>().screen.get().has_value(); });
    }

    void insert(std::string mode = "consultation") {
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = std::move(mode), .report_id = "r1", .record_ms = 900});
    }
    std::vector<Json> replays() const {
        std::vector<Json> found;
        for (const auto& request : browser->operations())
            if (request.value("op", "") == "replayMapping") found.push_back(request);
        return found;
    }
    std::vector<Json> mapping_log() {
        std::vector<Json> lines;
        auto text = files::read(InsertionLog::default_location()->path);
        if (!text) return lines;
        std::size_t start = 0;
        for (auto end = text->find('\n'); end != std::string::npos; start = end + 1, end = text->find('\n', start))
            if (auto line = json::parse(text->substr(start, end - start));
                line && (*line)["validationLevel"] == "ehr_mapping")
                lines.push_back(*line);
        return lines;
    }
};

TEST_F(MappingRouteTest, EveryFieldDoneShowsInsertedAndLogsOneLineATarget) {
    start_with_mapping();
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(flow::phase(app()), widget::Phase(widget::Done{"Inséré · DPI Exemple (2 champs)"}));
    ASSERT_EQ(replays().size(), 1u);
    auto replay = replays()[0];
    EXPECT_EQ(replay["targets"].size(), 2u);  // The inactive target stays out.
    EXPECT_EQ(replay["expectScreenKey"], "consultation");
    EXPECT_EQ(replay["expectPlace"], "patient-1");
    EXPECT_EQ(replay["expectTitleHash"], "t1");
    EXPECT_EQ(replay["mode"], "append");
    EXPECT_FALSE(replay.contains("prior"));
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto lines = mapping_log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["targetRole"], "history");
    EXPECT_EQ(lines[0]["outcome"], "inserted_verified");
    EXPECT_EQ(lines[0]["textLength"], 3);
    EXPECT_EQ(lines[0]["mode"], "consultation");
    EXPECT_EQ(lines[0]["recordMs"], 900);
}

TEST_F(MappingRouteTest, ARecordChangedDuringTheSplitGetsNothingAndTheCardKeepsTheReport) {
    const std::function<void(EhrPage&)> changes[] = {
        [](EhrPage& page) { page.set_place("patient-2"); },
        [](EhrPage& page) { page.screen.with([](Json& screen) { screen["titleHash"] = "t2"; }); },
        [](EhrPage& page) { page.screen.with([](Json& screen) { screen.erase("titleHash"); }); },
        [](EhrPage& page) { page.screen.set(nullptr); },
    };
    start_with_mapping();
    for (const auto& change : changes) {
        page.screen.set(Json{{"origin", "https://dpi.example"},
                             {"screenKey", "consultation"},
                             {"fieldCount", 4},
                             {"place", "patient-1"},
                             {"titleHash", "t1"}});
        split_into({{"history", "HTA"}, {"exam", "normal"}}, [&] { change(page); });
        widget::set_phase(app(), widget::Idle{});
        insert();
        ASSERT_TRUE(settled());
        EXPECT_EQ(failure_message(),
                  "DPI Exemple : le dossier ouvert a changé pendant la préparation. Rien n'a été "
                  "écrit : rouvrez la consultation, puis « Insérer ».");
        auto kept = flow::pending_paste(app());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->text, report);
        EXPECT_EQ(widget::card(app()).card.pending_report_id, "r1");
    }
    EXPECT_TRUE(replays().empty());
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(count("mapping DPI : écran changé pendant le découpage, rien n'est écrit"), 4u);
}

TEST_F(MappingRouteTest, ASecondInsertionAtThePlaceSendsWhatWasWrittenBefore) {
    start_with_mapping();
    miss_the_examination();
    insert();
    ASSERT_TRUE(settled());
    // The missed-fields card names what is left to fill by hand.
    EXPECT_EQ(failure_message(), "Les autres champs sont remplis.");
    page.replay.set({});
    widget::set_phase(app(), widget::Idle{});
    insert();
    ASSERT_TRUE(eventually([&] { return replays().size() == 2; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(replays()[0].contains("prior"));
    EXPECT_EQ(replays()[1]["prior"], Json({{"history", "HTA"}}));
    EXPECT_EQ(count("mapping DPI : déjà inséré à cet endroit, mise à jour plutôt que doublon"), 1u);
}

// The extension updates in place what it is told this agent wrote: only the same record's own texts may be named,
// never those of a record on another site that happens to share the place text, nor those of every record that
// the extension leaves without a place.
TEST_F(MappingRouteTest, WhatWasWrittenIsHandedOnlyToTheSameRecordOnTheSameSite) {
    start_with_mapping();
    auto at = [&](std::string origin, std::string place) {
        page.screen.with([&](Json& screen) {
            screen["origin"] = std::move(origin);
            screen["place"] = std::move(place);
        });
        widget::set_phase(app(), widget::Idle{});
        auto before = replays().size();
        insert();
        EXPECT_TRUE(eventually([&] { return replays().size() == before + 1; }));
        EXPECT_TRUE(settled());
        return replays().back();
    };
    struct Case {
        std::string origin;
        std::string place;
        bool prior;
    };
    for (const auto& [origin, place, prior] : std::vector<Case>{
             {"https://dpi.example", "patient-1", false},
             {"https://autre.example", "patient-1", false},
             {"https://dpi.example", "patient-1", true},
             {"https://dpi.example", "", false},
             {"https://dpi.example", "", false},
             {"https://dpi.example", " ", false},
             {"https://dpi.example", " ", false},
         })
        EXPECT_EQ(at(origin, place).contains("prior"), prior) << origin << " « " << place << " »";
    EXPECT_EQ(count("mapping DPI : déjà inséré à cet endroit, mise à jour plutôt que doublon"), 1u);
}

// What one doctor's insertion wrote at a place is never named to the extension for another doctor's record there:
// not after the server serves another account, not after a sign-out, not even when the first insertion ends only
// once the other account is in.
TEST_F(MappingRouteTest, WhatOneAccountWroteIsNeverHandedToTheNextOne) {
    start_with_mapping();
    ASSERT_TRUE(report_page());  // The origin that each account's list is asked for.
    auto second_has_prior = [&](const std::function<void()>& between) {
        widget::set_phase(app(), widget::Idle{});
        auto before = replays().size();
        insert();
        EXPECT_TRUE(settled());
        between();
        widget::set_phase(app(), widget::Idle{});
        insert();
        EXPECT_TRUE(eventually([&] { return replays().size() == before + 2; }));
        EXPECT_TRUE(settled());
        return replays().back().contains("prior");
    };
    auto open = [&](std::optional<std::string> account) {
        sign_in(std::move(account));
        auto load = ehr_guide::load(app());
        ASSERT_TRUE(load);
        (void)load->wait();
        ASSERT_EQ(book().size(), 1u);  // The server gives every account the screen's mapping.
    };
    EXPECT_TRUE(second_has_prior([] {})) << "the same account at the same place";
    EXPECT_FALSE(second_has_prior([&] { open("cabinet-b"); })) << "another account";
    EXPECT_FALSE(second_has_prior([&] {
        sign_out_of_the_book();
        open("cabinet-b");
    })) << "signed out and in again";

    // The first account's replay is held until the next account's book is open: what it wrote is noted after
    // the change, for the account whose mapping wrote it.
    Valve replaying;
    page.replay.set([&replaying](const Json& request) -> std::optional<Json> {
        replaying.pass();
        auto results = Json::array();
        for (const auto& target : request["targets"])
            results.push_back({{"key", target["key"]}, {"ok", true}, {"verified", true}});
        return Json{{"ok", true}, {"results", results}};
    });
    page.set_place("patient-2");
    widget::set_phase(app(), widget::Idle{});
    insert();
    ASSERT_TRUE(replaying.await_request());
    open("cabinet-c");
    replaying.open();
    ASSERT_TRUE(settled());
    widget::set_phase(app(), widget::Idle{});
    insert();
    ASSERT_TRUE(eventually([&] { return replays().size() == 8; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(replays().back().contains("prior")) << "an insertion that ended after the change";
}

// A change of account writes the configuration before its own load opens the new account's book: meanwhile the
// book still holds the mappings of the account before, and none of them fills a report of the account served now.
TEST_F(MappingRouteTest, TheMappingsOfTheAccountBeforeNeverFillAReportOfTheAccountSignedInSince) {
    start_with_mapping();
    sign_in("cabinet-b");
    insert();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(replays().empty());
    EXPECT_EQ(server.count("ehrMappings/content"), 0u);
    EXPECT_EQ(desktop->pasted.get().size(), 1u) << "the report is pasted as usual";
    EXPECT_EQ(count("mapping DPI : écran non configuré, collage habituel"), 1u);
}

// Another account served before the route starts, while the doctor's text waits for the report's other writers or
// is stored, or once the server has split the report: the text still goes in or waits on a card, but the take's
// report is neither stored, split nor linked to the page under the session of the other.
TEST_F(MappingRouteTest, AReportOfAnotherAccountIsNeitherSplitNorLinked) {
    start_with_mapping();
    Guarded<std::vector<std::string>> linked;
    app().state<flow::State>().hooks.link_inserted = [&](App&, const std::string& id, const std::optional<std::string>&,
                                                         const std::optional<account::RecordedFor>&) {
        linked.with([&](auto& all) { all.push_back(id); });
    };
    // Each switch loads the book of the account served on a task of its own: the first doctor's mapping is back
    // in the book once the switch back to that doctor has ended its load.
    auto loads = std::make_shared<Guarded<std::vector<Task<void>>>>();
    app().state<account::State>().hooks.reload_mappings = [&app = app(), loads] {
        if (auto load = ehr_guide::load(app)) loads->with([&](auto& all) { all.push_back(std::move(*load)); });
    };
    enum class Switch { before_the_route, while_held, while_stored, while_split };
    struct Case {
        std::string what;
        std::string mode;
        Switch moved;
    };
    for (const auto& [what, mode, moved] : std::vector<Case>{
             {"before the route", "consultation", Switch::before_the_route},
             {"while the report's other writers end", "manual", Switch::while_held},
             {"while the text is stored", "manual", Switch::while_stored},
             {"while the server splits", "consultation", Switch::while_split},
         }) {
        serve("a@x.ch");
        for (const auto& load : loads->get()) (void)load.wait();
        auto ids_for = account::recorded_for(AgentConfig::load());
        auto token = *AgentConfig::load().api_token;
        server.on("setReport", [this, token, moved = moved](const standin::Request&) {
            if (moved == Switch::while_stored) account::on_viewer(app(), "c@x.ch", token);
            return standin::Reply::json(Json::object());
        });
        split_into({{"history", "HTA"}, {"exam", "normal"}}, [&] { serve("c@x.ch"); });
        if (moved == Switch::before_the_route) serve("c@x.ch");
        if (moved == Switch::while_held) serve_once_writers_end("c@x.ch");
        auto stored = server.count("setReport");
        auto splits = server.count("ehrMappings/content");
        auto pasted = desktop->pasted.get().size();
        auto replayed = replays().size();
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = mode, .report_id = "r1", .ids_for = ids_for});
        // Each switch also tells the doctor that the account changed, once the widget is quiet: a notice that
        // looks only after the insertion's « Inséré » replaces it, as it may.
        auto account_notice = [&] {
            auto phase = flow::phase(app());
            const auto* notice = std::get_if<widget::Notice>(&phase);
            return notice && notice->message.starts_with("Votre compte a changé");
        };
        ASSERT_TRUE(eventually([&] {
            auto phase = flow::phase(app());
            return std::holds_alternative<widget::Failed>(phase) || std::holds_alternative<widget::Done>(phase) ||
                   account_notice();
        })) << what;
        EXPECT_EQ(linked.get(), std::vector<std::string>{}) << what;
        switch (moved) {
            case Switch::before_the_route:
                EXPECT_EQ(server.count("ehrMappings/content"), splits) << what;
                EXPECT_EQ(desktop->pasted.get().size(), pasted + 1) << what << ": the text goes in by the usual paste";
                break;
            case Switch::while_held:
                EXPECT_EQ(server.count("setReport"), stored) << what << ": nothing is stored under the other's session";
                [[fallthrough]];
            case Switch::while_stored:
                EXPECT_EQ(server.count("ehrMappings/content"), splits) << what;
                EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report) << what;
                EXPECT_EQ(desktop->pasted.get().size(), pasted) << what;
                break;
            case Switch::while_split:
                EXPECT_EQ(replays().size(), replayed + 1) << what;
                if (!account_notice()) {
                    EXPECT_EQ(flow::phase(app()), widget::Phase(widget::Done{"Inséré · DPI Exemple (2 champs)"}))
                        << what;
                }
                break;
        }
        widget::set_phase(app(), widget::Idle{});
    }
}

// The report goes with the page open once the fields are written; after a change of record during the replay,
// that page is another patient's.
TEST_F(MappingRouteTest, AReplayThatEndsOnAnotherRecordDoesNotLinkTheReportToIt) {
    start_with_mapping();
    Guarded<std::vector<std::string>> linked;
    app().state<flow::State>().hooks.link_inserted = [&](App&, const std::string& id, const std::optional<std::string>&,
                                                         const std::optional<account::RecordedFor>&) {
        linked.with([&](auto& all) { all.push_back(id); });
    };
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(linked.get(), std::vector<std::string>{"r1"});

    // The history goes in, then the doctor opens another record and the extension stops there.
    page.replay.set([&](const Json&) -> std::optional<Json> {
        page.set_place("patient-2");
        return Json{{"ok", true},
                    {"results", {{{"key", "history"}, {"ok", true}, {"verified", true}}}},
                    {"stopped", "placeChanged"}};
    });
    widget::set_phase(app(), widget::Idle{});
    insert();
    ASSERT_TRUE(eventually([&] { return replays().size() == 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(),
              "DPI Exemple : le dossier ouvert a changé. Rien n'a été écrit après le changement. Rapport complet "
              "ci-dessous (« Copier »).");
    EXPECT_EQ(linked.get(), std::vector<std::string>{"r1"}) << "the page open now is the other patient's";
}

// The doctor opens another exam's report during the replay, on a page whose record and title stay the same: the
// page open now is that exam's, and the report is not linked to it.
TEST_F(MappingRouteTest, AReplayThatEndsOnAnotherExamDoesNotLinkTheReportToIt) {
    start_with_mapping();
    Guarded<std::vector<std::string>> linked;
    app().state<flow::State>().hooks.link_inserted = [&](App&, const std::string& id, const std::optional<std::string>&,
                                                         const std::optional<account::RecordedFor>&) {
        linked.with([&](auto& all) { all.push_back(id); });
    };
    page.exam.set("exa:a");
    page.replay.set([&](const Json&) -> std::optional<Json> {
        page.exam.set("exa:b");
        return Json{{"ok", true},
                    {"results",
                     {{{"key", "history"}, {"ok", true}, {"verified", true}},
                      {{"key", "exam"}, {"ok", true}, {"verified", true}}}}};
    });
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "report", .report_id = "r1", .exam = widget::ExamOfText{"exa:a"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(replays().size(), 1u);
    EXPECT_TRUE(linked.get().empty()) << "the page open now is another exam's";
    EXPECT_EQ(count("mapping DPI : la page montre un autre examen que celui du texte, rapport non lié à la page"), 1u);
}

TEST_F(MappingRouteTest, AReplayTimeOutGivesACardAndNeverAPaste) {
    start_with_mapping();
    page.replay.set([](const Json&) -> std::optional<Json> { return std::nullopt; });
    insert();
    ASSERT_TRUE(eventually([&] { return replays().size() == 1; }));
    // The agent's own minute loop may sleep to the very instant that the replay's wait ends, even before the replay
    // waits: a minute at a time, until the wait is over.
    ASSERT_TRUE(eventually([&] {
        if (run->clock.await_wake_at(run->clock.now() + 60s, 50ms)) run->clock.advance(60s);
        return std::holds_alternative<widget::Failed>(flow::phase(app()));
    }));
    EXPECT_EQ(failure_message(),
              "DPI Exemple : l'extension n'a pas confirmé le remplissage. Des champs ont pu être "
              "écrits : vérifiez la consultation. Rapport complet ci-dessous (« Copier »).");
    EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto lines = mapping_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "failed_not_pasted");
    EXPECT_TRUE(lines[0]["targetRole"].is_null());
}

// The missed-fields card says that the fields it does not list are filled: one reported verified but not filled is
// listed there, with its text, and never counted as inserted.
TEST_F(MappingRouteTest, AFillReportedVerifiedButNotOkIsMissedNeverInserted) {
    start_with_mapping(Json::array({
        {{"key", "history"}, {"purpose", "Antécédents"}, {"kind", "text"}, {"active", true}},
        {{"key", "exam"}, {"purpose", "Examen"}, {"kind", "text"}, {"active", true}},
        {{"key", "plan"}, {"purpose", "Plan"}, {"kind", "text"}, {"active", true}},
    }));
    split_into({{"history", "HTA"}, {"exam", "normal"}, {"plan", "repos"}});
    page.replay.set([](const Json&) -> std::optional<Json> {
        return Json{{"ok", true},
                    {"results",
                     {{{"key", "history"}, {"ok", true}, {"verified", true}},
                      {{"key", "exam"}, {"ok", false}, {"verified", true}},
                      {{"key", "plan"}, {"ok", false}, {"error", "champ introuvable"}}}}};
    });
    insert();
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(), "Les autres champs sont remplis.");
    EXPECT_EQ(ehr_guide::missed_text(app(), 0), "normal");
    EXPECT_EQ(ehr_guide::missed_text(app(), 1), "repos");
    EXPECT_EQ(count("mapping DPI : « exam » non rempli (non vérifié)"), 1u);
    auto lines = mapping_log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["outcome"], "failed_not_pasted");
}

// A field with content that the extension says nothing about did not go in: the doctor sees that, with the report.
TEST_F(MappingRouteTest, AFieldTheExtensionLeftOutOfItsAnswerIsNeverShownAsInserted) {
    start_with_mapping();
    const std::pair<Json, std::string> answers[] = {
        {Json::array({{{"key", "history"}, {"ok", true}, {"verified", true}}}),
         "DPI Exemple : Examen non rempli. Les autres champs le sont. Rapport complet ci-dessous (« Copier »)."},
        // Also when another field is missed: the missed-fields card would say that the others are filled.
        {Json::array({{{"key", "history"}, {"ok", false}, {"error", "champ introuvable"}}}),
         "DPI Exemple : Antécédents, Examen non rempli. Aucun champ n'a été rempli. Rapport complet ci-dessous "
         "(« Copier »)."},
    };
    for (const auto& [results, message] : answers) {
        page.replay.set([results = results](const Json&) -> std::optional<Json> {
            return Json{{"ok", true}, {"results", results}};
        });
        widget::set_phase(app(), widget::Idle{});
        insert();
        ASSERT_TRUE(settled());
        EXPECT_EQ(failure_message(), message);
        EXPECT_EQ(flow::pending_paste(app()).value_or(flow::Paste{}).text, report);
    }
    EXPECT_EQ(count("mapping DPI : « exam » non rempli (sans réponse de l'extension)"), 2u);
}

// A field that the extension left out of its answer stayed empty as surely as one that it reported failed: the
// Insert menu offers its card first, marked, and the report card links to the re-run of that card.
TEST_F(MappingRouteTest, AFieldTheExtensionLeftUnansweredIsAFailedCardOfTheInsertMenu) {
    start_with_mapping();
    page.replay.set([](const Json&) -> std::optional<Json> {
        return Json{{"ok", true}, {"results", Json::array({{{"key", "history"}, {"ok", true}, {"verified", true}}})}};
    });
    ASSERT_TRUE(report_page());
    insert();
    ASSERT_TRUE(settled());
    auto answer = ehr_guide::insert_menu(app());
    const auto* menu = std::get_if<menus::PageCards>(&answer);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->cards.size(), 15u);
    EXPECT_EQ(menu->cards[0], (std::pair<std::string, std::string>{"exam", "⚠ Examen clinique"}));
    EXPECT_EQ(
        std::count_if(menu->cards.begin(), menu->cards.end(), [](const auto& card) { return card.first == "exam"; }),
        1);
    auto links = ehr_guide::card_view(app());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["key"], "exam");
    EXPECT_EQ(links[0]["label"], "Reconfigurer la carte Examen clinique");
}

// The marks of the Insert menu are the account's whose mapping left the cards unfilled: another account signed in
// on the same screen sees its own menu without them, and the first one finds them again when it comes back.
TEST_F(MappingRouteTest, TheFailedCardsOfTheInsertMenuAreThoseOfTheAccountSignedIn) {
    start_with_mapping();
    miss_the_examination();
    ASSERT_TRUE(report_page());
    insert();
    ASSERT_TRUE(settled());
    auto marked = [&] {
        auto answer = ehr_guide::insert_menu(app());
        const auto* menu = std::get_if<menus::PageCards>(&answer);
        std::vector<std::string> found;
        if (!menu) return std::vector<std::string>{"(no cards)"};
        for (const auto& [id, label] : menu->cards)
            if (label.starts_with("⚠")) found.push_back(id);
        return found;
    };
    ASSERT_EQ(marked(), std::vector<std::string>{"exam"});

    sign_in("cabinet-b");
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(2));
    ASSERT_EQ(book().size(), 1u);  // The server gives this account the screen's mapping too.
    EXPECT_EQ(marked(), std::vector<std::string>{});

    sign_in();
    ehr_guide::load(app());
    ASSERT_TRUE(lists_merged(3));
    EXPECT_EQ(marked(), std::vector<std::string>{"exam"});
}

// The links that re-run the failed cards come with the card that shows the result, never a moment after it: the
// slow offer below widens the moment that a view could otherwise find the card without them.
TEST_F(MappingRouteTest, TheCardOfAFailedFieldNeverShowsWithoutItsReRunLinks) {
    const std::pair<std::string, Json> answers[] = {
        {"the missed-fields card", Json::array({{{"key", "history"}, {"ok", true}, {"verified", true}},
                                                {{"key", "exam"}, {"ok", false}, {"error", "champ introuvable"}}})},
        {"the report card", Json::array({{{"key", "history"}, {"ok", true}, {"verified", true}}})},
    };
    start_with_mapping();
    auto& seams = app().state<ehr_guide::Guide>().seams;
    seams.reconfigure = [offer = seams.reconfigure](App& app, const std::string& screen_key,
                                                    const std::vector<std::string>& cards) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        offer(app, screen_key, cards);
    };
    for (const auto& [card, results] : answers) {
        SCOPED_TRACE(card);
        page.replay.set([results = results](const Json&) -> std::optional<Json> {
            return Json{{"ok", true}, {"results", results}};
        });
        widget::set_phase(app(), widget::Idle{});
        insert();
        ASSERT_TRUE(settled());
        auto links = ehr_guide::card_view(app());
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0]["key"], "exam");
    }
}

// A text that lacks some of the dictation says so wherever the route ends: in place of « Inséré » once every field
// is done, after the message of the card that keeps it, which keeps saying so at its own « Insérer », and on the
// missed-fields card.
TEST_F(MappingRouteTest, ATextLackingSomeOfTheDictationIsNeverShownAsInsertedWhole) {
    const flow::Context::Partial partial{.notice = "Dictée écrite en partie.", .on_card = "Dictée incomplète."};
    start_with_mapping();
    auto insert_partial = [&] {
        widget::set_phase(app(), widget::Idle{});
        flow::insert_with(
            app(), flow::Paste::plain(flow::paste_facts(app()), report),
            flow::Context{.mode = "consultation", .report_id = "r1", .link_id = "c1", .partial = partial});
    };
    insert_partial();
    ASSERT_TRUE(eventually([&] { return replays().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(flow::phase(app())); }))
        << widget::log_name(flow::phase(app()));
    EXPECT_EQ(std::get<widget::Notice>(flow::phase(app())).message, partial.notice);

    split_into({{"history", "HTA"}, {"exam", "normal"}}, [&] { page.set_place("patient-2"); });
    insert_partial();
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(),
              "DPI Exemple : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : rouvrez la "
              "consultation, puis « Insérer ». Dictée incomplète.");
    auto card = widget::card(app()).card;
    auto kept = app().state<flow::State>().pending->partial(card.revision);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->on_card, partial.on_card);
    EXPECT_EQ(card.pending_report_id, "r1");
    EXPECT_FALSE(card.pending_link_id) << "the card names the report it keeps, never the consultation's";
    EXPECT_EQ(replays().size(), 1u);

    // The missed-fields card says that the other fields are filled: with what of the dictation there was.
    page.set_place("patient-1");
    miss_the_examination();
    insert_partial();
    ASSERT_TRUE(settled());
    EXPECT_EQ(failure_message(), "Les autres champs sont remplis. Dictée incomplète.");
    EXPECT_EQ(ehr_guide::missed_text(app(), 0), "normal");
}

// A report of one exam, inserted while the page in front has moved on to another exam's report: the mapping never
// writes it there, and the usual paste that comes instead refuses that page too, keeping the text on its card. On a
// page that shows that very exam, or none at all, the mapping fills it as ever.
TEST_F(MappingRouteTest, AnExamsReportIsNeverReplayedIntoAPageThatShowsAnotherExam) {
    start_with_mapping();
    struct Row {
        std::optional<std::string> shown;
        bool replayed;
    };
    for (const auto& [shown, replayed] : {Row{"exa:b", false}, Row{"exa:a", true}, Row{std::nullopt, true}}) {
        SCOPED_TRACE(shown.value_or("no exam"));
        page.exam.set(shown);
        auto before = replays().size();
        auto pasted = desktop->pasted.get().size();
        widget::set_phase(app(), widget::Idle{});
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = "report", .report_id = "r1", .exam = widget::ExamOfText{"exa:a"}});
        ASSERT_TRUE(settled());
        EXPECT_EQ(replays().size() - before, replayed ? 1u : 0u);
        EXPECT_EQ(desktop->pasted.get().size(), pasted) << "the text went into another exam's report";
        if (!replayed) {
            EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
        }
    }
    EXPECT_EQ(count("mapping DPI : la page montre un autre examen que celui du texte, collage habituel"), 1u);
}

// The server takes its time to split the report, and the doctor may open another exam's report meanwhile on a page
// whose screen, record and title stay the same: the replay, which names no exam, must not go there either.
TEST_F(MappingRouteTest, AnExamsReportIsNotReplayedOnceThePageMovedToAnotherExamDuringTheSplit) {
    start_with_mapping();
    page.exam.set("exa:a");
    split_into({{"history", "HTA"}, {"exam", "normal"}}, [&] { page.exam.set("exa:b"); });
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "report", .report_id = "r1", .exam = widget::ExamOfText{"exa:a"}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.count("ehrMappings/content"), 1u);
    EXPECT_TRUE(replays().empty());
    EXPECT_TRUE(desktop->pasted.get().empty()) << "the usual paste came instead, and refused the page as well";
    EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
    EXPECT_EQ(count("mapping DPI : la page montre un autre examen que celui du texte, collage habituel"), 1u);
}

// The replay waits for its turn on the bridge behind another request of the agent, and the doctor opens another
// exam's report meanwhile, on a page whose screen, record and title stay the same: the exam is checked once the
// replay's turn came, so the values of one exam never go into another's.
TEST_F(MappingRouteTest, AnExamsReplayThatWaitedForTheBridgeIsNotSentOnceThePageMovedToAnotherExam) {
    start_with_mapping();
    page.exam.set("exa:a");
    auto insert_for_exam = [&] {
        widget::set_phase(app(), widget::Idle{});
        flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                          flow::Context{.mode = "report", .report_id = "r1", .exam = widget::ExamOfText{"exa:a"}});
    };
    insert_for_exam();
    ASSERT_TRUE(settled());
    ASSERT_EQ(replays().size(), 1u);

    // The second insertion at the place says so once its exam was checked, and just before its replay: there
    // another request takes the bridge, and the page holds its answer until the test has moved the page on.
    Valve busy;
    browser->set_script([script = page.script(), busy](const Json& request) mutable -> std::optional<Json> {
        if (request.value("op", "") != "examContext") return script(request);
        busy.pass();
        return Json{{"ok", true}};
    });
    auto bridge = *guide().seams.bridge(app());
    std::optional<std::thread> other;
    int sink = log::add_sink([&other, &busy, bridge](const log::Line& line) {
        if (other || line.message.find("déjà inséré à cet endroit") == std::string::npos) return;
        other.emplace([bridge] { (void)bridge.exam_context(); });
        (void)busy.await_request();
    });
    insert_for_exam();
    bool held = busy.await_request();
    page.exam.set("exa:b");
    busy.open();
    bool ended = settled();
    log::remove_sink(sink);
    if (other) other->join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ended);
    EXPECT_EQ(replays().size(), 1u) << "the values went into another exam's report";
    EXPECT_TRUE(desktop->pasted.get().empty()) << "the usual paste came instead, and refused the page as well";
    EXPECT_EQ(failure_message(), flow::other_exam_shown("exa:a"));
}

TEST_F(MappingRouteTest, WhereTheRouteDoesNotApplyTheUsualPasteRuns) {
    start_with_mapping();
    insert("dictation");
    ASSERT_TRUE(settled());
    EXPECT_EQ(count("mapping DPI : non concerné (mode dictation)"), 1u);
    // A take's card names its consultation for the page link only: the one take is never stored as its report.
    widget::set_phase(app(), widget::Idle{});
    flow::insert_with(app(), flow::Paste::plain(flow::paste_facts(app()), report),
                      flow::Context{.mode = "manual", .link_id = "r1"});
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(count("mapping DPI : rapport sans identifiant, collage habituel"), 1u);
    EXPECT_EQ(server.count("setReport"), 0u);
    // An extension that cannot name the open record: the report is pasted whole, with a note.
    page.screen.with([](Json& screen) { screen.erase("place"); });
    widget::set_phase(app(), widget::Idle{});
    insert();
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 3; }));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(failure_message().starts_with("DPI Exemple : l'extension Quorvel de ce navigateur ne sait pas encore"));
    EXPECT_TRUE(replays().empty());
}

}  // namespace
}  // namespace quorvel::testing
