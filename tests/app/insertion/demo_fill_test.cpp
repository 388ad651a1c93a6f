// The test and demo routines against a scripted EHR page on the agent's real bridge: what they send, what they
// confirm, and that an environment variable is what starts one.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>

#include "app/flow/flow_fixture.hpp"
#include "app/insertion/demo_fill.hpp"
#include "app/wiring/browser.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "core/ehr/axenita_blocks.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using json::Json;

Json field_json(std::string id, std::string kind, std::string label) {
    return {{"id", id}, {"kind", kind}, {"label", label}};
}

// An EHR page with a tab of fields and dialog menus: a menu opens with its title, and its fields fill verified.
struct EhrPage {
    Json tab = Json::array();
    Json dialog = Json::array();
    Json tab_results = Json::array();
    std::set<std::string> menus;  // The menus that open.

    std::optional<Json> answer(const Json& request) const {
        auto op = request.value("op", "");
        bool in_dialog = request.value("scope", "") == "dialog";
        if (op == "listFields") return Json{{"ok", true}, {"fields", in_dialog ? dialog : tab}};
        if (op == "fillFields" && !in_dialog) return Json{{"ok", true}, {"results", tab_results}};
        if (op == "fillFields") {
            Json results = Json::array();
            for (const auto& fill : request["fields"])
                results.push_back({{"id", fill["id"]}, {"ok", true}, {"verified", true}});
            return Json{{"ok", true}, {"results", results}};
        }
        if (op == "readFields")
            return Json{{"ok", true}, {"fields", Json::array({{{"id", "urgent"}, {"value", "true"}}})}};
        if (op == "openMenu") {
            bool opens = menus.contains(request.value("block", ""));
            return Json{{"ok", true}, {"result", {{"ok", opens}, {"title", opens ? "Allergie" : ""}}}};
        }
        if (op == "submitDialog") return Json{{"ok", true}, {"result", {{"ok", true}}}};
        return Json{{"ok", true}};
    }
};

std::vector<std::string> ops_of(const ScriptedBrowser& browser) {
    std::vector<std::string> ops;
    for (const auto& request : browser.operations()) ops.push_back(request.value("op", ""));
    return ops;
}

class DemoFillTest : public FlowTest {
protected:
    std::unique_ptr<ScriptedBrowser> link(const EhrPage& page) {
        auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                             [page](const Json& request) { return page.answer(request); });
        EXPECT_TRUE(browser);
        EXPECT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
        return browser;
    }
    demo_fill::Surroundings around() {
        return {.bridge = [this] { return app.state<wiring::Browser>().current.get(); },
                .click =
                    [this](double x, double y) {
                        clicks.push_back({x, y});
                        return true;
                    },
                .axenita_blocks = {},
                .clock = &clock,
                .stop = {}};
    }
    std::vector<std::pair<double, double>> clicks;
    log::Capture captured;
};

TEST_F(DemoFillTest, EveryFieldOfTheTabIsFilledThenConfirmedAndTheMenusFollow) {
    EhrPage page;
    page.tab = Json::array({field_json("name", "input", "Nom du patient"), field_json("story", "textarea", "Anamnèse"),
                            field_json("urgent", "checkbox", "Urgence"), field_json("note", "textarea", "Divers")});
    page.tab_results = Json::array({{{"id", "story"}, {"ok", true}, {"verified", true}},
                                    {{"id", "urgent"}, {"ok", true}, {"screenX", 120.5}, {"screenY", 300}},
                                    {{"id", "note"}, {"ok", false}, {"error", "verrouillé"}}});
    page.dialog =
        Json::array({field_json("drug", "autocomplete", "Médicament"), field_json("ok", "buttons", "Valider")});
    page.menus = {"Allergies"};
    auto browser = link(page);
    demo_fill::fill_every_field(around());

    auto requests = browser->operations();
    auto fill = std::ranges::find_if(requests, [](const Json& r) { return r.value("op", "") == "fillFields"; });
    ASSERT_NE(fill, requests.end());
    EXPECT_EQ((*fill)["fields"].size(), 3u);  // Never the patient's own field.
    EXPECT_EQ((*fill)["fields"][0]["text"], demo_fill::demo_text("Anamnèse"));
    EXPECT_EQ((*fill)["fields"][1], (Json{{"id", "urgent"}, {"mode", "choose"}, {"text", "true"}}));
    EXPECT_EQ(clicks, (std::vector<std::pair<double, double>>{{120.5, 300}}));
    EXPECT_TRUE(captured.contains("remplissage test : ✓ checkbox « Urgence » () — confirmé"));
    EXPECT_TRUE(captured.contains("remplissage test : ✗ textarea « Divers » () — verrouillé"));
    EXPECT_TRUE(captured.contains("remplissage test : 2/3 champs confirmés, 1 clics du bureau"));
    EXPECT_TRUE(captured.contains("menu « Allergies » : Valider ✓ en"));
    EXPECT_TRUE(captured.contains("(allergie ✓, mode de vie ✗, constantes ✗)"));
}

TEST_F(DemoFillTest, AMenuWithAFieldLeftUnconfirmedStaysOpenWithoutValider) {
    EhrPage page;
    page.menus = {"Allergies"};
    page.dialog = Json::array({field_json("drug", "autocomplete", "Médicament")});
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [page](const Json& request) {
        if (request.value("op", "") == "fillFields")
            return std::optional(Json{{"ok", true}, {"results", Json::array({{{"id", "drug"}, {"ok", true}}})}});
        return page.answer(request);
    });
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    auto bridge = app.state<wiring::Browser>().current.get();
    ASSERT_TRUE(bridge);
    EXPECT_FALSE(demo_fill::fill_menu(*bridge, "Allergies", demo_fill::allergy_plan, clock));
    auto ops = ops_of(*browser);
    EXPECT_EQ(std::ranges::count(ops, "submitDialog"), 0);
    EXPECT_TRUE(captured.contains("menu « Allergies » : un champ n'est pas confirmé, menu laissé ouvert sans Valider"));
}

// A dialog is submitted only when the page vouches for each field that was sent, by that field's own id: also for
// the questions that the first answer revealed, which no later pass would send again.
TEST_F(DemoFillTest, AMenuIsSubmittedOnlyWhenEverySentFieldIsVerifiedByItsOwnId) {
    auto verified = [](std::string id) { return Json{{"id", id}, {"ok", true}, {"verified", true}}; };
    struct Case {
        std::string name;
        Json revealed_results;  // The page's answer for the two revealed questions.
        bool submitted;
    };
    const std::vector<Case> cases{
        {"both", Json::array({verified("reaction"), verified("note")}), true},
        {"one question twice", Json::array({verified("reaction"), verified("reaction")}), false},
        {"another field", Json::array({verified("reaction"), verified("drug")}), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EhrPage page;
        page.menus = {"Allergies"};
        Json first = Json::array({field_json("drug", "autocomplete", "Médicament")});
        Json revealed =
            Json::array({field_json("drug", "autocomplete", "Médicament"),
                         field_json("reaction", "autocomplete", "Réaction"), field_json("note", "textarea", "Note")});
        auto fills = std::make_shared<std::atomic<int>>(0);
        auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [&, fills](const Json& request) {
            auto op = request.value("op", "");
            if (op == "listFields")
                return std::optional(Json{{"ok", true}, {"fields", *fills == 0 ? first : revealed}});
            if (op == "fillFields" && (*fills)++ > 0)
                return std::optional(Json{{"ok", true}, {"results", row.revealed_results}});
            return page.answer(request);
        });
        ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
        auto bridge = app.state<wiring::Browser>().current.get();
        ASSERT_TRUE(bridge);
        EXPECT_EQ(demo_fill::fill_menu(*bridge, "Allergies", demo_fill::allergy_plan, clock), row.submitted);
        EXPECT_EQ(std::ranges::count(ops_of(*browser), "submitDialog"), row.submitted ? 1 : 0);
        EXPECT_EQ(std::ranges::count(ops_of(*browser), "fillFields"), 2);
        browser->close();
        ASSERT_TRUE(eventually([&] { return !app.state<flow::State>().platform.browser->connected(); }));
    }
}

// A field read back after a real click is confirmed by its own value, never by another field's.
TEST_F(DemoFillTest, AClickedFieldIsConfirmedOnlyByItsOwnValue) {
    EhrPage page;
    page.tab = Json::array({field_json("consent", "checkbox", "Consentement")});
    page.tab_results = Json::array({{{"id", "consent"}, {"ok", true}, {"screenX", 10}, {"screenY", 20}}});
    auto browser = link(page);  // Its read-back answers for the field "urgent" only.
    demo_fill::fill_every_field(around());
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(captured.contains("remplissage test : ✗ checkbox « Consentement » () — sans réponse"));
    EXPECT_TRUE(captured.contains("remplissage test : 0/1 champs confirmés, 1 clics du bureau"));
}

// Two browsers show the same EHR page; the first is in front until it has answered `switch_op`, then the second.
ScriptedBrowser::Script front_until(bool first, const EhrPage& page, std::string switch_op,
                                    std::shared_ptr<std::atomic<bool>> switched) {
    return [=](const Json& request) -> std::optional<Json> {
        auto op = request.value("op", "");
        if (op == "ping") return Json{{"ok", true}, {"focused", first != switched->load()}};
        if (op == switch_op) switched->store(true);
        return page.answer(request);
    };
}

// The ids a page gave go back to that page alone, even when another browser comes to the front meanwhile: the tab's
// fill and the read-back of a clicked field go where the fields were listed, and a menu's fields and its Valider go
// where the menu opened. Another browser's page, another patient's maybe, gets none of them; a menu opened later
// opens in the browser then in front.
TEST_F(DemoFillTest, EveryIdGoesBackToTheBrowserWhosePageGaveIt) {
    struct Case {
        std::string name;
        std::set<std::string> menus;  // The menus that open.
        std::string switch_op;        // What the first browser answers before the second comes to the front.
        std::function<void()> run;
        std::vector<std::string> first_ops, second_ops;
    };
    const std::vector<Case> cases{
        {"tab",
         {},
         "listFields",
         [&] { demo_fill::fill_every_field(around()); },
         {"listFields", "fillFields", "readFields"},
         {"openMenu", "openMenu", "openMenu"}},
        {"menu",
         {"Allergies"},
         "openMenu",
         [&] {
             auto bridge = app.state<wiring::Browser>().current.get();
             ASSERT_TRUE(bridge);
             EXPECT_TRUE(demo_fill::fill_menu(*bridge, "Allergies", demo_fill::allergy_plan, clock));
         },
         {"openMenu", "listFields", "fillFields", "listFields", "submitDialog"},
         {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EhrPage page;
        page.tab =
            Json::array({field_json("story", "textarea", "Anamnèse"), field_json("urgent", "checkbox", "Urgence")});
        page.tab_results = Json::array({{{"id", "story"}, {"ok", true}, {"verified", true}},
                                        {{"id", "urgent"}, {"ok", true}, {"screenX", 12}, {"screenY", 34}}});
        page.dialog = Json::array({field_json("drug", "autocomplete", "Médicament")});
        page.menus = row.menus;
        auto switched = std::make_shared<std::atomic<bool>>(false);
        auto first =
            ScriptedBrowser::link(*web_bridge::server::bridge_path(), front_until(true, page, row.switch_op, switched));
        auto second = ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                            front_until(false, page, row.switch_op, switched));
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->browser_pids().size() == 2; }));
        row.run();
        EXPECT_EQ(ops_of(*first), row.first_ops);
        EXPECT_EQ(ops_of(*second), row.second_ops);
        first->close();
        second->close();
        ASSERT_TRUE(eventually([&] { return !app.state<flow::State>().platform.browser->connected(); }));
    }
}

// The newest finished report goes into the Axenita page by its keyed sections, each block logged with its fate.
TEST_F(DemoFillTest, AxenitaReceivesTheBlocksOfTheNewestFinishedReport) {
    server.script_next("getReports", standin::Reply::json({{"reports",
                                                            {{{"id", "r9"},
                                                              {"status", "completed"},
                                                              {"createdAt", "2025-02-01T08:00:00Z"},
                                                              {"content", "Toux. T 38,2. Contrôle."}}}}}));
    server.on("axenita/reportSections", [](const standin::Request&) {
        return standin::Reply::json({{"sections",
                                      {{{"key", "subjective"}, {"text", "Toux."}},
                                       {{"key", "objective"}, {"text", "T 38,2."}},
                                       {{"key", "plan"}, {"text", "Contrôle."}}}}});
    });
    // "Objektiv" is added by the page; "Plan" cannot be.
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [](const Json& request) {
        auto op = request.value("op", "");
        auto title = request.value("title", "");
        if (op == "addBlock" && title == "Plan")
            return std::optional(Json{{"ok", true}, {"result", {{"ok", false}, {"error", "absent"}}}});
        if (op == "addBlock")
            return std::optional(Json{{"ok", true}, {"result", {{"ok", true}, {"added", title == "Objektiv"}}}});
        if (op == "listFields")
            return std::optional(Json{{"ok", true},
                                      {"fields", Json::array({field_json("s", "textarea", "Subjektiv"),
                                                              field_json("o", "textarea", "Objektiv")})}});
        if (op == "fillFields") {
            auto id = request["fields"][0].value("id", "");
            return std::optional(Json{{"ok", true}, {"results", {{{"id", id}, {"ok", true}, {"verified", true}}}}});
        }
        return std::optional(Json{{"ok", true}});
    });
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    auto surroundings = around();
    surroundings.axenita_blocks = [](const Json& sections, const AgentConfig& config) {
        return axenita::blocks(sections, config.axenita_titles);
    };
    demo_fill::fill_axenita(surroundings);
    EXPECT_EQ(server.last("axenita/reportSections")->json()["reportId"], "r9");
    EXPECT_TRUE(captured.contains("Axenita : « Subjektiv » écrit et vérifié"));
    EXPECT_TRUE(captured.contains("Axenita : « Objektiv » ajouté, écrit et vérifié"));
    EXPECT_TRUE(captured.contains("Axenita : « Plan » non écrit (absent)"));
    EXPECT_TRUE(captured.contains("Axenita : 2/3 titres écrits en 0 ms"));
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// The variable is set before the agent starts, as a tester does in the shell.
struct AllergyVariable {
    AllergyVariable() { ::setenv("QUORVEL_TEST_ALLERGY", "", 1); }
    ~AllergyVariable() { ::unsetenv("QUORVEL_TEST_ALLERGY"); }
};

class AllergyRoutineTest : private AllergyVariable, public DemoFillTest {};

TEST_F(AllergyRoutineTest, AnEmptyVariableStartsTheAllergyMenuOnceTheExtensionLinks) {
    // The routine found no extension at start-up and waits half a second before it looks again.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(500)));
    EhrPage page;
    page.menus = {"Allergies"};
    page.dialog = Json::array({field_json("drug", "autocomplete", "Médicament")});
    auto browser = link(page);
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(eventually([&] { return captured.contains("menu « Allergies » : Valider ✓"); }));
    auto ops = ops_of(*browser);
    EXPECT_EQ(std::ranges::count(ops, "openMenu"), 1);
    EXPECT_EQ(std::ranges::count(ops, "listFields"), 2);  // The second pass found nothing new.
}

}  // namespace
}  // namespace quorvel::testing
