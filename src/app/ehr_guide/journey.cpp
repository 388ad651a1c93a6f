// The guide's cards as the journeys of the real agent show them, without a browser: "offer", "invite",
// "reconfigure" (a report card with its re-run links) or "missed" (the missed-fields card). Only added when the
// journeys ask for their hooks.
#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/flow/flow.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::ehr_guide {

namespace {

void show_missed_example(App& app) {
    std::vector<ehr_mapping::Target> targets(3);
    targets[0].key = "reason";
    targets[1].key = "history";
    targets[1].purpose = "Antécédents";
    targets[2].key = "plan";
    targets[2].purpose = "Plan";
    web_bridge::ReplayResult result{{{.key = "reason", .ok = true, .verified = true},
                                     {.key = "history", .row = json::Json(1), .ok = false},
                                     {.key = "plan", .ok = true, .verified = false}}};
    std::map<std::string, json::Json> values{
        {"history", json::Json::array({"Hypertension artérielle", "Diabète de type 2"})},
        {"plan", "Contrôle tensionnel dans deux semaines, bilan lipidique à jeun."}};
    auto& seams = app.state<Guide>().seams;
    if (seams.show_missed)
        (void)seams.show_missed(app, "DPI Exemple", result, targets, values, flow::Context{}, nullptr);
    if (seams.reconfigure) seams.reconfigure(app, "dpi.example/consultation", {"history", "plan"});
    widget::refresh(app);
}

}  // namespace

void add_journey_commands(commands::Table& table) {
    table.add(
        "e2e_guide", commands::Run::main,
        [](const commands::Caller& caller, const std::string& name) {
            auto& app = caller.app;
            auto& cards = app.state<Cards>();
            if (name == "offer") {
                cards.offer.set(Offer{flow::Context{.mode = "consultation"}, flow::Paste{.text = "Rapport"},
                                      "dpi.example/consultation", New{}});
                widget::set_phase(app, widget::Idle{});
            } else if (name == "invite") {
                cards.offer.set(std::nullopt);
                cards.invite.set(true);
                widget::set_phase(app, widget::Idle{});
            } else if (name == "reconfigure") {
                // A report card after a replay that left two cards unfilled, with the links that re-run them.
                flow::show_card_with(app,
                                     "DPI Exemple : 2 champs non remplis. Rapport complet ci-dessous (« Copier »).",
                                     "Motif : douleur thoracique.\nPlan : contrôle dans deux semaines.", "r1", false);
                app.state<Guide>().seams.reconfigure(app, "dpi.example/consultation", {"history", "plan"});
                widget::refresh(app);
            } else if (name == "missed") {
                cards.offer.set(std::nullopt);
                cards.invite.set(false);
                show_missed_example(app);
            }
        },
        commands::key<std::string>("name"));
}

}  // namespace quorvel::ehr_guide
