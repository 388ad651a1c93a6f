// A report inserted while the FVSR registry form is in the browser: the whole agent, its real bridge, a scripted
// registry page and the stand-in server's planner. What the doctor sees, what the page is sent, and the log line.
#include <fmt/format.h>

#include <map>

#include "app/flow/flow_fixture.hpp"
#include "base/log.hpp"
#include "bridge/bridge.hpp"
#include "bridge/bridge_file.hpp"
#include "standins/server/functions/registry_plans.hpp"
#include "support/registry_form.hpp"
#include "support/time_passes.hpp"

namespace quorvel::testing {
namespace {

using json::Json;
using standin::RegistryPlans;

constexpr std::string_view operation_report =
    "Compte rendu opératoire : duodénopancréatectomie céphalique.\n\n"
    "Données registre FVSR\n"
    "Général\n"
    "- Type de geste : DPC\n"
    "Résection\n"
    "- Coupe à gauche de l'isthme (cm) : 2\n"
    "Anastomose biliaire\n"
    "- Fils : monobrin / PDS / 4/0\n"
    "Fermeture\n"
    "- Durée opératoire (min) : 1h30\n"
    "- Pertes sanguines (ml) : 1 200 ml\n"
    "- Concentrés globulaires / plaquettaires / PFC : 2/0/1\n";

constexpr std::string_view short_block =
    "Données registre FVSR\nGénéral\n- Type de geste : DPC\nExploration\n- Ascite : Non\nFermeture\n"
    "- Transfusion : Oui\n";

class RegistryRouteTest : public FlowTest {
protected:
    ~RegistryRouteTest() override { finish(); }

    void link() {
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), form.script());
        ASSERT_TRUE(browser);
        ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    }

    void insert(std::string_view text, flow::Context context = {.mode = "dictation", .record_ms = 4000}) {
        paste = flow::Paste::report(flow::paste_facts(app), text);
        flow::insert_with(app, paste, std::move(context));
    }

    // The end of the insertion: a result shown for a moment, or a card.
    std::optional<widget::Done> done() {
        auto end = ended();
        auto* shown = std::get_if<widget::Done>(&end);
        return shown ? std::optional(*shown) : std::nullopt;
    }
    std::optional<widget::Failed> card() {
        auto end = ended();
        auto* shown = std::get_if<widget::Failed>(&end);
        return shown ? std::optional(*shown) : std::nullopt;
    }

    // What the widget shows while the page is being filled: the insertion waits for the page's answer.
    RegistryForm::Round recording_progress(RegistryForm::Round round) {
        return [this, round](const Json& request, std::size_t index) {
            auto now = phase();
            if (auto* loading = std::get_if<widget::Loading>(&now))
                progress.with([&](auto& all) { all.push_back(loading->message); });
            return round ? round(request, index) : std::nullopt;
        };
    }

    // The card of a fill that put nothing of the report into the form: it keeps the text for « Insérer ».
    void expect_nothing_written() {
        auto shown = card();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->message.starts_with("Registre FVSR · patient 12345\n🟣 0 champs remplis par Quorvel\n"))
            << shown->message;
        EXPECT_EQ(shown->text, paste.text);
        EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
    }

    // The view that the page last received, once it shows the card.
    Json view_of_card() {
        std::optional<Json> view;
        EXPECT_TRUE(eventually([&] {
            shell.run_posted();
            auto views = emitted("view");
            view = views.empty() ? std::nullopt : json::parse(views.back());
            return view && (*view)["phase"] == "failed";
        }));
        return view.value_or(Json());
    }

    RegistryForm form;
    RegistryPlans plans{server};
    std::unique_ptr<ScriptedBrowser> browser;
    flow::Paste paste;
    Guarded<std::vector<std::string>> progress;

private:
    widget::Phase ended() {
        auto is_end = [](const widget::Phase& phase) {
            return std::holds_alternative<widget::Done>(phase) || std::holds_alternative<widget::Failed>(phase);
        };
        EXPECT_TRUE(eventually([&] { return is_end(phase()); }));
        return phase();
    }
    // The insertion ends before the form and the planner go: a result waits 2.5 s on the test clock.
    void finish() {
        run_while_time_passes(clock, [&] { flow::stop_all(app); });
    }
};

// A round on a page that has not the plan's tab: every step is absent for that reason.
Json tab_not_shown(const Json& request) {
    Json results = Json::array();
    for (const auto& step : request["steps"])
        results.push_back({{"tab", step["tab"]},
                           {"label", step["label"]},
                           {"status", "absent"},
                           {"detail", "Onglet « Opération » introuvable"}});
    return Json{{"results", results}};
}

// The value of each step sent, by section and label.
std::map<std::pair<std::string, std::string>, Json> values_of(const Json& fill) {
    std::map<std::pair<std::string, std::string>, Json> values;
    for (const auto& step : fill["steps"]) values[{step["section"], step["label"]}] = step["value"];
    return values;
}

TEST_F(RegistryRouteTest, AReportWithABlockSendsEveryStepWithItsConvertedValue) {
    form.on_round(recording_progress(nullptr));
    link();
    insert(operation_report);
    auto shown = done();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "eCRF FVSR · 10 champs remplis · relisez puis Enregistrer");

    // One pass: the page discovered nothing more.
    ASSERT_EQ(form.fills().size(), 1u);
    auto fill = form.fills().front();
    EXPECT_EQ(fill["page"], "Intervention");
    EXPECT_EQ(fill["patient"], "12345");
    EXPECT_EQ(fill["keep"], false);
    EXPECT_EQ(fill["known"], Json::array());
    ASSERT_EQ(fill["steps"].size(), 84u);
    auto values = values_of(fill);
    EXPECT_EQ((values[{"", "Type de geste"}]), "DPC");
    EXPECT_EQ((values[{"Résection ( Duodénopancréatectomie )", "Localisation de la coupe à gauche de l'isthme"}]), "2");
    EXPECT_EQ((values[{"Anastomose biliaire", "Caractéristiques fils"}]), "monobrin");
    EXPECT_EQ((values[{"Anastomose biliaire", "Type de fils utilisés"}]), "PDS");
    EXPECT_EQ((values[{"Anastomose biliaire", "Taille des fils"}]), "4-0");
    EXPECT_EQ((values[{"Module fermeture", "Durée opératoire"}]), "90");
    EXPECT_EQ((values[{"Module fermeture", "Pertes sanguines"}]), "1200");
    EXPECT_EQ((values[{"Module fermeture", "Nombre de Concentré Globulaire Rouge"}]), "2");
    EXPECT_EQ((values[{"Module fermeture", "Nombre de Concentré Plaquettaire"}]), "0");
    EXPECT_EQ((values[{"Module fermeture", "Nombre de Plasma Frais Congelés"}]), "1");
    EXPECT_EQ((values[{"Lésions observées", "Présence d'ascite"}]), nullptr);
    EXPECT_FALSE(fill["steps"][0].contains("check"));
    EXPECT_TRUE(plans.bodies().empty());  // The block is its own plan.
    EXPECT_EQ(progress.get(), std::vector<std::string>{"Remplissage · eCRF FVSR…"});

    auto line = log_lines().back();
    EXPECT_EQ(line["outcome"], "inserted_verified");
    EXPECT_EQ(line["validationLevel"], "registry_fvsr");
    EXPECT_EQ(line["verifyMethod"], "registry");
    EXPECT_EQ(line["mode"], "dictation");
    EXPECT_EQ(line["recordMs"], 4000);
    EXPECT_EQ(line["textLength"], text::scalar_length(paste.text));
    EXPECT_TRUE(desktop->pasted.get().empty());
}

TEST_F(RegistryRouteTest, DiscoveryTakesAtMostFourPasses) {
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    plans.plan_for_fields(Json::array({RegistryPlans::step("Général", "Question suivante", "Oui")}));
    // Every fill shows one more question, for ever.
    form.on_round([](const Json& request, std::size_t) {
        auto result = RegistryForm::filled_all(request);
        result["discovered"] = Json::array({{{"tab", "Général"}, {"label", "Question suivante"}}});
        return result;
    });
    link();
    insert("Compte rendu sans bloc registre.");
    auto shown = done();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Registre FVSR · 4 champs remplis · relisez puis Enregistrer");

    auto fills = form.fills();
    ASSERT_EQ(fills.size(), 4u);
    for (std::size_t pass = 0; pass < fills.size(); ++pass) EXPECT_EQ(fills[pass]["known"].size(), pass);
    EXPECT_EQ(fills[1]["known"][0], (Json{{"label", "Type de geste"}, {"tab", "Général"}}));
    auto bodies = plans.bodies();
    ASSERT_EQ(bodies.size(), 4u);  // The report's plan, then the questions of three passes.
    EXPECT_FALSE(bodies[0].contains("fields"));
    EXPECT_EQ(bodies[1]["fields"].size(), 1u);
}

TEST_F(RegistryRouteTest, ThePlansOfSeveralPagesAreRequestedTogether) {
    form.show(Json{{"found", false},
                   {"ecrf", true},
                   {"patient", "12345"},
                   {"url", "https://registre.quorvel.example/ecrf/dossier"},
                   {"route", Json::array({{{"key", "k1"}, {"page", "Préopératoire"}},
                                          {{"key", "k2"}, {"page", "Intervention"}},
                                          {{"key", "k3"}, {"page", "Suites"}}})}});
    plans.plan("Préopératoire", Json::array({RegistryPlans::step("Préopératoire", "ASA", "2")}));
    plans.plan("Suites", Json::array({RegistryPlans::step("Suites", "Fistule", "Non")}));
    plans.hold_until(3);  // No plan is answered before all three were asked.
    form.on_round(recording_progress(nullptr));
    link();
    insert("Compte rendu sans bloc registre.");
    auto shown = done();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Registre FVSR · 2 champs remplis · relisez puis Enregistrer");
    EXPECT_TRUE(plans.arrived_together());

    std::vector<std::tuple<std::string, std::size_t, bool>> sent;
    for (const auto& fill : form.fills())
        sent.emplace_back(fill["page"].get<std::string>(), fill["steps"].size(), fill["keep"].get<bool>());
    // The page without anything to enter is never opened.
    EXPECT_EQ(sent, (std::vector<std::tuple<std::string, std::size_t, bool>>{
                        {"k1", 0, false}, {"k1", 1, true}, {"k3", 0, true}, {"k3", 1, true}}));
    EXPECT_EQ(progress.get(),
              (std::vector<std::string>{"Ouverture · Préopératoire (1/3)…",
                                        "Remplissage · Registre FVSR · Préopératoire (1/3)…",
                                        "Ouverture · Suites (3/3)…", "Remplissage · Registre FVSR · Suites (3/3)…"}));
}

// The one page with something to enter does not open, and the other has nothing: not one value reached the form.
// That is no success, whether the page refused to open or stopped for a reason of its own.
TEST_F(RegistryRouteTest, ARouteWhosePageWithValuesNeverOpenedIsACardThatKeepsTheText) {
    form.show(Json{
        {"found", false},
        {"ecrf", true},
        {"patient", "12345"},
        {"url", "https://registre.quorvel.example/ecrf/dossier"},
        {"route", Json::array({{{"key", "k1"}, {"page", "Préopératoire"}}, {{"key", "k2"}, {"page", "Suites"}}})}});
    plans.plan("Préopératoire", Json::array({RegistryPlans::step("Préopératoire", "ASA", "2")}));
    link();
    for (const Json& opening :
         {Json{{"ok", false}, {"error", "nav-failed"}}, Json{{"results", Json::array()}, {"stopped", "locked"}}}) {
        form.on_round([&](const Json&, std::size_t) -> std::optional<Json> { return opening; });
        SCOPED_TRACE(opening.dump());
        insert("Compte rendu sans bloc registre.");
        expect_nothing_written();
    }
}

TEST_F(RegistryRouteTest, AChangedPatientStopsTheFillAndShowsTheLongCard) {
    form.on_round([](const Json& request, std::size_t) -> std::optional<Json> {
        Json results = Json::array();
        for (const auto& step : request["steps"]) {
            std::string status = "unspecified";
            if (step["label"] == "Type de geste" || step["label"] == "Présence d'ascite") status = "filled";
            if (step["label"] == "Transfusion") status = "error";
            results.push_back({{"tab", step["tab"]}, {"label", step["label"]}, {"status", status}});
        }
        Json missing = Json::array();
        for (int i = 1; i <= 9; ++i) missing.push_back({{"label", fmt::format("Q{}", i)}});
        return Json{{"results", results}, {"stopped", "patient-changed"}, {"missing", missing}};
    });
    link();
    insert(short_block);
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_EQ(
        shown->message,
        "Le patient affiché a changé : remplissage arrêté.\n"
        "eCRF FVSR · patient 12345\n"
        "🟣 2 champs remplis par Quorvel\n"
        "🟡 Questions importantes sans réponse dans les documents : Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8 et 1 autre\n"
        "✖️ 1 non rempli : Transfusion\n"
        "Vérifiez aussi la date de l'intervention. Rien n'est enregistré : relisez puis Enregistrer.");
    EXPECT_EQ(shown->text, paste.text);  // The text stays at hand, for « Insérer ».
    EXPECT_EQ(form.fills().size(), 1u);
    EXPECT_EQ(flow::pending_paste(app), paste);
    EXPECT_GT(view_of_card()["pillHeight"].get<double>(), 300);  // Taller than a card of four short lines.
    EXPECT_EQ(log_lines().back()["outcome"], "inserted_verified");
}

TEST_F(RegistryRouteTest, NothingFilledIsACardThatKeepsTheText) {
    form.on_round([](const Json& request, std::size_t) -> std::optional<Json> {
        Json results = Json::array();
        for (const auto& step : request["steps"])
            results.push_back({{"tab", step["tab"]}, {"label", step["label"]}, {"status", "error"}});
        return Json{{"results", results}};
    });
    link();
    insert(short_block, flow::Context{.mode = "manual", .link_id = "page-7"});
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(
        shown->message.starts_with("eCRF FVSR · patient 12345\n🟣 0 champs remplis par Quorvel\n"
                                   "✖️ 3 non remplis : Type de geste, Présence d'ascite, Transfusion\n"))
        << shown->message;
    EXPECT_EQ(shown->text, paste.text);
    EXPECT_EQ(widget::card(app).card.pending_link_id, "page-7");
    EXPECT_EQ(log_lines().back()["outcome"], "failed_not_pasted");
}

// A fill that the page stopped before anything was written is no success: its card says why, also when the page
// stopped before it answered a single step. Only a page that went away after something was written gets the short
// summary.
TEST_F(RegistryRouteTest, AFillStoppedByThePageTellsWhyUnlessSomethingWasWritten) {
    struct Case {
        std::string stopped;
        bool wrote;
        std::optional<std::string> card;  // None: the short summary.
        bool answered = true;             // False: the page sends no result at all.
    };
    link();
    for (const auto& c : std::initializer_list<Case>{
             {"no-patient", false, "eCRF FVSR : numéro de patient illisible, rien n'a été écrit."},
             // What went in before the number became unreadable is in the form: the card sums it up, never says
             // that nothing was written.
             {"no-patient", true,
              "eCRF FVSR · patient 12345\n🟣 3 champs remplis par Quorvel\n"
              "Vérifiez aussi la date de l'intervention. Rien n'est enregistré : relisez puis Enregistrer."},
             {"no-page", false, "eCRF FVSR : la page du patient n'est plus affichée, rien n'a été écrit."},
             {"no-page", true, std::nullopt},
             {"page-closed", false,
              "eCRF FVSR · patient 12345\n🟣 0 champs remplis par Quorvel\n"
              "Vérifiez aussi la date de l'intervention. Rien n'est enregistré : relisez puis Enregistrer.",
              false}}) {
        form.on_round([&](const Json& request, std::size_t) -> std::optional<Json> {
            auto result = RegistryForm::filled_all(request);
            if (!c.wrote)
                for (auto& step : result["results"]) step["status"] = "not-reached";
            if (!c.answered) result["results"] = Json::array();
            result["stopped"] = c.stopped;
            return result;
        });
        insert(short_block);
        auto shown_card = card();
        if (c.card) {
            ASSERT_TRUE(shown_card) << c.stopped;
            EXPECT_EQ(shown_card->message, *c.card);
            EXPECT_EQ(shown_card->text, paste.text);
            EXPECT_EQ(log_lines().back()["outcome"], c.wrote ? "inserted_verified" : "failed_not_pasted");
        } else {
            auto shown = done();
            ASSERT_TRUE(shown) << c.stopped;
            EXPECT_EQ(shown->message, "eCRF FVSR · 3 champs remplis · relisez puis Enregistrer");
            EXPECT_EQ(log_lines().back()["outcome"], "inserted_verified");
        }
    }
}

// A later pass that fails takes nothing back from the first one: no card, the first pass's summary, a warning.
TEST_F(RegistryRouteTest, ALaterPassThatFailsLeavesTheFirstPassSummedUp) {
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    plans.plan_for_fields(Json::array({RegistryPlans::step("Général", "Question suivante", "Oui")}));
    form.on_round([](const Json& request, std::size_t round) -> std::optional<Json> {
        if (round > 0) return Json{{"ok", false}, {"error", "page-gone"}};
        auto result = RegistryForm::filled_all(request);
        result["discovered"] = Json::array({{{"tab", "Général"}, {"label", "Question suivante"}}});
        return result;
    });
    log::Capture captured;
    link();
    insert("Compte rendu sans bloc registre.");
    auto shown = done();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Registre FVSR · 1 champs remplis · relisez puis Enregistrer");
    EXPECT_EQ(form.fills().size(), 2u);
    EXPECT_TRUE(captured.contains("eCRF : tour 1 non rempli (")) << captured.text();
    EXPECT_EQ(log_lines().back()["outcome"], "inserted_verified");
}

// An earlier take fails while the form is being filled: its card stays on show through the later passes and the
// form's own result, which would take it down unseen.
TEST_F(RegistryRouteTest, AnEarlierTakesFailureShownDuringTheFillStaysOnShow) {
    constexpr std::string_view earlier = "Transcription échouée : délai dépassé";
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    plans.plan_for_fields(Json::array({RegistryPlans::step("Général", "Question suivante", "Oui")}));
    form.on_round([&](const Json& request, std::size_t round) -> std::optional<Json> {
        auto result = RegistryForm::filled_all(request);
        if (round > 0) return result;
        EXPECT_TRUE(flow::show_late_failure(app, std::string(earlier)));
        result["discovered"] = Json::array({{{"tab", "Général"}, {"label", "Question suivante"}}});
        return result;
    });
    link();
    insert("Compte rendu sans bloc registre.");
    ASSERT_TRUE(eventually([&] { return !log_lines().empty(); }));
    EXPECT_EQ(form.fills().size(), 2u);  // The second pass still ran, under the earlier take's card.
    EXPECT_EQ(log_lines().back()["outcome"], "inserted_verified");
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, earlier);
}

TEST_F(RegistryRouteTest, ResultsSetAsideLeaveTheirStepsOutOfThePairing) {
    plans.plan("", Json::array({RegistryPlans::step("Opération", "Voie", "Ouverte"),
                                RegistryPlans::step("Opération", "Durée", "90")}));
    plans.plan_for_fields(Json::array({RegistryPlans::step("", "Côté opéré", "Droit", "côté à confirmer")}));
    form.scan_finds(Json{{"fields", Json::array({{{"label", "Côté opéré"}}})}});
    form.on_round([](const Json& request, std::size_t round) -> std::optional<Json> {
        if (round == 0) return tab_not_shown(request);  // These results say nothing about the form.
        Json results = Json::array();
        results.push_back({{"tab", ""}, {"label", "Côté opéré"}, {"status", "filled"}});
        return Json{{"results", results}, {"stopped", "patient-changed"}};
    });
    link();
    insert("Compte rendu sans bloc registre.");
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->message.find("⚠️ À vérifier : Côté opéré (côté à confirmer)"), std::string::npos)
        << shown->message;
    EXPECT_EQ(shown->message.find("non rempli"), std::string::npos);
    ASSERT_EQ(form.scans().size(), 1u);
    EXPECT_EQ(form.scans()[0]["tabs"], Json::array({""}));  // The questions of the page shown are read instead.
    ASSERT_EQ(form.fills().size(), 2u);
    EXPECT_EQ(form.fills()[1]["known"].size(), 2u);  // The page still hears of every step it was sent.
}

// A plan whose tabs the page does not show, and a page whose own questions give nothing more: not one field took a
// value of the report. That is no success, whatever the set-aside results left to count.
TEST_F(RegistryRouteTest, AFillWhoseEveryResultWasSetAsideIsACardThatKeepsTheText) {
    plans.plan("", Json::array({RegistryPlans::step("Opération", "Voie", "Ouverte"),
                                RegistryPlans::step("Opération", "Durée", "90")}));
    form.on_round([](const Json& request, std::size_t) -> std::optional<Json> { return tab_not_shown(request); });
    link();
    insert("Compte rendu sans bloc registre.", flow::Context{.mode = "t1", .report_id = "r1"});
    expect_nothing_written();
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r1");
    EXPECT_EQ(form.scans().size(), 1u);  // The page's own questions were read, and gave none.
}

// A text that lacks some of the dictation fills the form as any other, but never shows as filled whole: the form's
// line stays, for it says what is left to do, with the notice after it; a card that keeps the text says it too.
TEST_F(RegistryRouteTest, ATextLackingSomeOfTheDictationSaysSoAfterTheFormsLineAndOnItsCard) {
    const flow::Context partial{.mode = "radiology_live",
                                .record_ms = 4000,
                                .partial = flow::Context::Partial{"Dictée écrite en partie.", "Dictée incomplète."}};
    link();
    insert(operation_report, partial);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "eCRF FVSR · 10 champs remplis · relisez puis Enregistrer · Dictée écrite en partie.");

    plans.plan("", Json::array({RegistryPlans::step("Opération", "Voie", "Ouverte")}));
    form.on_round([](const Json& request, std::size_t) -> std::optional<Json> { return tab_not_shown(request); });
    insert("Compte rendu sans bloc registre.", partial);
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->message.starts_with("Registre FVSR · patient 12345\n")) << shown->message;
    EXPECT_TRUE(shown->message.ends_with(" Dictée incomplète.")) << shown->message;
    EXPECT_EQ(shown->text, paste.text);
}

// A plan that only names tabs whose questions it must read first: when they cannot be read, nothing of the report
// reached the form, and the text stays at hand.
TEST_F(RegistryRouteTest, TabsThatCouldNotBeReadAreACardThatKeepsTheText) {
    plans.plan("", Json::array(), Json::array({"Suites"}));
    link();
    for (const Json& scanned :
         {Json{{"ok", false}, {"error", "tab-gone"}},
          Json{{"fields", Json::array({{{"label", "Fistule"}}})}, {"stopped", "patient-changed"}}}) {
        SCOPED_TRACE(scanned.dump());
        form.scan_finds(scanned);
        insert("Compte rendu sans bloc registre.");
        expect_nothing_written();
    }
    EXPECT_EQ(form.scans().size(), 2u);
    EXPECT_TRUE(form.fills().empty());
}

TEST_F(RegistryRouteTest, AnOldExtensionGivesTheUpdateCardOnlyForAReportWithABlock) {
    form.show(std::nullopt);
    link();
    insert(short_block);
    auto shown = card();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Mettez à jour l'extension Quorvel pour remplir l'eCRF FVSR. Rien n'a été écrit.");
    EXPECT_EQ(shown->text, paste.text);
    EXPECT_EQ(widget::card_action(app), (widget::CardAction{"extension-update", "Mettre à jour l'extension"}));
    EXPECT_TRUE(log_lines().empty());

    // Without a block nothing says that the page is the registry: the next routes and the paste go on.
    insert("Compte rendu sans bloc registre.");
    ASSERT_TRUE(done());
    EXPECT_EQ(desktop->pasted.get().size(), 1u);
}

TEST_F(RegistryRouteTest, DeclinesWhenThePageIsNotTheRegistryOrNoBrowserIsLinked) {
    insert(short_block);  // No browser linked yet.
    ASSERT_TRUE(done());
    EXPECT_EQ(desktop->pasted.get().size(), 1u);

    form.show(Json{{"found", false}});  // A page of another site.
    link();
    insert(short_block);
    ASSERT_TRUE(eventually([&] { return log_lines().size() == 2u; }));
    EXPECT_EQ(desktop->pasted.get().size(), 2u);
    EXPECT_TRUE(form.fills().empty());
    EXPECT_EQ(log_lines().back()["validationLevel"], "pid_only");
}

TEST_F(RegistryRouteTest, TheFirstFillRefusedGivesTheCardOfItsReason) {
    struct Case {
        std::string reason, message;
    };
    link();
    for (const auto& c : std::initializer_list<Case>{
             {"busy", "Un remplissage de l'eCRF est déjà en cours."},
             {"no-focus",
              "eCRF FVSR : mettez la fenêtre de l'eCRF au premier plan, puis « Insérer ». Rien n'a été écrit."},
             {"page-gone", "eCRF FVSR : le remplissage n'a pas pu se faire (page-gone). Rien n'a été enregistré."}}) {
        form.on_round([&](const Json&, std::size_t) -> std::optional<Json> {
            return Json{{"ok", false}, {"error", c.reason}};
        });
        insert(short_block);
        auto shown = card();
        ASSERT_TRUE(shown) << c.reason;
        EXPECT_EQ(shown->message, c.message);
        EXPECT_EQ(shown->text, paste.text);
    }
    EXPECT_TRUE(log_lines().empty());  // Nothing reached the form.
}

TEST_F(RegistryRouteTest, AManualInsertionStoresTheTextBeforeThePlanIsAsked) {
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    link();
    insert("Compte rendu relu par le médecin.", flow::Context{.mode = "manual", .report_id = "r-1"});
    ASSERT_TRUE(done());
    std::vector<std::string> routes;
    for (const auto& request : server.received())
        if (request.route == "setReport" || request.route == "registryFillPlan") routes.push_back(request.route);
    ASSERT_EQ(routes, (std::vector<std::string>{"setReport", "registryFillPlan"}));
    auto stored = server.received("setReport").front().json();
    EXPECT_EQ(stored["reportId"], "r-1");
    EXPECT_EQ(stored["content"], paste.text);
    EXPECT_EQ(plans.bodies().front()["reportId"], "r-1");
}

// A report of another account than the one served before the route starts, or once the doctor's text has waited
// for the report's other writers: the form is still filled from the text, but the report is neither stored nor
// named to the server under the session of the other.
TEST_F(RegistryRouteTest, AReportOfAnotherAccountIsNeitherStoredNorNamedForThePlan) {
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    link();
    for (auto [what, while_held] :
         {std::pair{"before the route", false}, std::pair{"while the report's other writers end", true}}) {
        work_for("a@x.ch");
        auto ids_for = account::recorded_for(AgentConfig::load());
        if (while_held)
            serve_once_writers_end("c@x.ch");
        else
            work_for("c@x.ch");
        auto report_id = fmt::format("rapport : {}", what);
        auto planned = plans.bodies().size();
        insert("Compte rendu relu par le médecin.",
               flow::Context{.mode = "manual", .report_id = report_id, .link_id = "page-7", .ids_for = ids_for});
        ASSERT_TRUE(done()) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(stored_in(report_id), 0u) << what;
        ASSERT_EQ(plans.bodies().size(), planned + 1) << what;
        EXPECT_FALSE(plans.bodies().back().contains("reportId")) << what << ": " << plans.bodies().back().dump();
        widget::set_phase(app, widget::Idle{});
    }
}

// The server switches accounts while the form is filled: the questions that the page shows next are still planned
// from the text, but their plan no longer names the report of the first account under the session of the other.
TEST_F(RegistryRouteTest, AReportIsNotNamedForTheNextQuestionsOnceTheServerServesAnotherAccount) {
    plans.plan("", Json::array({RegistryPlans::step("Général", "Type de geste", "DPC")}));
    plans.plan_for_fields(Json::array({RegistryPlans::step("Général", "Question suivante", "Oui")}));
    work_for("a@x.ch");
    auto ids_for = account::recorded_for(AgentConfig::load());
    auto token = *AgentConfig::load().api_token;
    form.on_round([this, token](const Json& request, std::size_t index) -> std::optional<Json> {
        if (index > 0) return std::nullopt;
        account::on_viewer(app, "c@x.ch", token);
        auto result = RegistryForm::filled_all(request);
        result["discovered"] = Json::array({{{"tab", "Général"}, {"label", "Question suivante"}}});
        return result;
    });
    link();
    insert("Compte rendu sans bloc registre.", flow::Context{.mode = "t1", .report_id = "r-1", .ids_for = ids_for});
    ASSERT_TRUE(done());
    auto bodies = plans.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["reportId"], "r-1");
    EXPECT_TRUE(bodies[1].contains("fields"));
    EXPECT_FALSE(bodies[1].contains("reportId")) << bodies[1].dump();
}

}  // namespace
}  // namespace quorvel::testing
