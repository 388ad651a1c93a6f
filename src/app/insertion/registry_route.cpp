// Whether the registry route applies, which plan it follows, and what it tells the doctor at the end.
#include "app/insertion/registry_route.hpp"
#include "app/insertion/route_log.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/ehr/registry_fvsr.hpp"

namespace quorvel::insertion {
namespace {

// The page that the local plan fills: the operation's own questions.
constexpr std::string_view local_page = "Intervention";

registry_fvsr::RegistryPageInfo info_of(const web_bridge::RegistryPage& page) {
    registry_fvsr::RegistryPageInfo info{page.url, page.nodes, page.tabs, {}, page.node, page.page_key};
    for (const auto& entry : page.route) info.route.push_back({entry.key, entry.folder, entry.page});
    return info;
}

// The page of each entry of a route: its own node, with the folder's address and nodes.
std::vector<registry_fvsr::RegistryPageInfo> route_infos(const web_bridge::RegistryPage& page) {
    std::vector<registry_fvsr::RegistryPageInfo> infos;
    for (const auto& entry : page.route) infos.push_back({page.url, page.nodes, {}, {}, entry.page, std::nullopt});
    return infos;
}

// Why the route cannot start on this page, or none when it fills it.
std::optional<std::string> refusal_before_fill(const web_bridge::RegistryPage& page, bool block) {
    if (!page.found && page.route.empty())
        return "Registre : ouvrez une page du patient qui affiche ses questions (Intervention, Préopératoire…), pas "
               "un dossier comme « Séjour », puis « Insérer ». Rien n'a été écrit.";
    if (text::trim(page.patient).empty()) return "eCRF FVSR : numéro de patient illisible, rien n'a été écrit.";
    if (!block && text::trim(page.url).empty())
        return fmt::format("{} pour remplir ce registre. Rien n'a été écrit.", update_extension_text);
    return std::nullopt;
}

// In "manual" mode the doctor may have edited the text: the server's copy follows it before any plan is made,
// once a rewrite of that report in the background has ended, and only under the account the report is for.
void prepare(App& app, const flow::Paste& paste, const flow::Context& context) {
    if (context.mode != "manual" || !context.report_id) return;
    if (auto updated = flow::store_inserted_text(app, context, *context.report_id, paste.text); !updated)
        log::warn(flow::log_target, "eCRF FVSR : rapport non mis à jour ({})", updated.error());
}

struct Filling {
    App& app;
    const web_bridge::BridgeHandle& bridge;
    const web_bridge::RegistryPage& page;
    const flow::Paste& paste;
    PlanReport report;

    void loading(std::string message) const { (void)flow::show_progress(app, std::move(message)); }

    Result<RouteFill, std::string> local(const std::string& block) const {
        loading("Remplissage eCRF…");
        auto filled = TRY(fill_page_rounds(app, bridge,
                                           PageJob{.patient = page.patient,
                                                   .name = std::string(local_registry_name),
                                                   .info = info_of(page),
                                                   .text = paste.text,
                                                   .report = report,
                                                   .steps = registry_fvsr::steps(block),
                                                   .page = std::string(local_page)}));
        return RouteFill{std::string(local_registry_name), std::move(filled)};
    }

    Result<RouteFill, std::string> pages() const {
        loading(fmt::format("Lecture du dossier · {} pages…", page.route.size()));
        auto infos = route_infos(page);
        return fill_registry_route(app, bridge, page, infos, paste.text, report);
    }

    Result<RouteFill, std::string> server() const {
        loading("Lecture du rapport…");
        auto info = info_of(page);
        auto route = registry_route_plan(false, read_registry_plan(report, paste.text, info, std::nullopt));
        if (std::holds_alternative<plan_route::NotKnown>(route))
            return fail(std::string("Ce registre n'est pas encore connu de Quorvel. Rien n'a été écrit."));
        if (const auto* failed = std::get_if<plan_route::Failed>(&route)) {
            log::warn(flow::log_target, "registre : rapport non lu ({})", failed->why);
            return fail(
                fmt::format("Le rapport n'a pas pu être lu pour ce registre ({}). Rien n'a été écrit.", failed->why));
        }
        const auto* planned = std::get_if<plan_route::Plan>(&route);
        if (!planned)
            return fail(std::string("Aucune information de ce registre dans ce rapport. Rien n'a été écrit."));
        const auto& plan = planned->plan;
        auto filled = TRY(fill_page_rounds(app, bridge,
                                           PageJob{.patient = page.patient,
                                                   .name = plan.registry,
                                                   .info = std::move(info),
                                                   .text = paste.text,
                                                   .report = report,
                                                   .steps = plan.steps,
                                                   .tabs = plan.unknownTabs,
                                                   .page = plan.node}));
        return RouteFill{plan.registry, std::move(filled)};
    }
};

bool any_filled(const RegistryOutcome& outcome) {
    return std::ranges::any_of(outcome.fill.results,
                               [](const auto& result) { return result.status == web_bridge::StepStatus::Filled; });
}

// The card for a fill that stopped before writing anything, or the summary of what went in.
Summary outcome_text(const RouteFill& filled, std::string_view patient) {
    const auto& stopped = filled.outcome.fill.stopped;
    if (stopped == "no-patient" && !any_filled(filled.outcome))
        return {true, fmt::format("{} : numéro de patient illisible, rien n'a été écrit.", filled.name)};
    if (stopped == "no-page" && !any_filled(filled.outcome))
        return {true, fmt::format("{} : la page du patient n'est plus affichée, rien n'a été écrit.", filled.name)};
    return registry_summary(filled.name, patient, filled.outcome);
}

void log_outcome(App& app, const RegistryOutcome& outcome, const flow::Paste& paste, const flow::Context& context,
                 TimePoint started) {
    auto result = any_filled(outcome) ? InsertionOutcome::inserted_verified : InsertionOutcome::failed_not_pasted;
    auto entry = log_entry_of(app, context, result, validation_level::registry_fvsr, started);
    entry.verify_method = "registry";
    entry.text_length = text::scalar_length(paste.text);
    flow::log_entry(app, entry);
}

void fill_registry(App& app, const web_bridge::BridgeHandle& bridge, const web_bridge::RegistryPage& page,
                   const std::optional<std::string>& block, const flow::Paste& paste, const flow::Context& context) {
    auto started = app.clock().now();
    // A report of another account than the one served now is neither stored nor named to the server for the plan.
    auto own = flow::without_foreign_ids(context);
    prepare(app, paste, own);
    Filling filling{app, bridge, page, paste, {own.report_id ? own.report_id : own.link_id, context.ids_for}};
    auto filled = block ? filling.local(*block) : !page.route.empty() ? filling.pages() : filling.server();
    if (!filled) return show_route_card(app, filled.error(), paste, context);
    for (const auto& result : filled->outcome.fill.results) log::info(flow::log_target, "{}", step_log_line(result));
    auto summary = outcome_text(*filled, page.patient);
    log_outcome(app, filled->outcome, paste, context, started);
    // The card keeps the text, so that the doctor can still insert it by hand; its size follows its lines.
    if (summary.card) return show_route_card(app, summary.text, paste, context);
    flow::show_written(app, std::move(summary.text), context);
}

}  // namespace

bool insert_into_registry(App& app, const web_bridge::BridgeHandle& bridge, const flow::Paste& paste,
                          const flow::Context& context) {
    if (!bridge.connected()) return false;
    auto block = registry_fvsr::split(paste.text).second;
    auto page = bridge.registry_context();
    if (!page) {
        // An extension too old to know the registry cannot say whether this is its page; the report's block can.
        if (!block || !bridge.registry_unsupported()) return false;
        show_route_card(app, fmt::format("{} pour remplir l'eCRF FVSR. Rien n'a été écrit.", update_extension_text),
                        paste, context);
        return true;
    }
    if (auto refusal = refusal_before_fill(*page, block.has_value())) {
        show_route_card(app, *refusal, paste, context);
        return true;
    }
    fill_registry(app, bridge, *page, block, paste, context);
    return true;
}

flow::Route registry_route(RegistryBridge bridge) {
    return [bridge = std::move(bridge)](App& app, const flow::Paste& paste, const flow::Context& context, bool) {
        auto handle = bridge ? bridge(app) : std::nullopt;
        if (!handle) return flow::RouteAnswer{};
        return flow::RouteAnswer{.handled = insert_into_registry(app, *handle, paste, context)};
    };
}

}  // namespace quorvel::insertion
