#pragma once
// The insertion route of the FVSR surgical registry, a web form in the browser. It asks the extension where the
// form stands, gets a fill plan (the report's own registry block, or the server's plan of the report), fills the
// form page by page in passes through the extension, and tells the doctor what was filled and what is left. It
// never saves the form: the doctor reviews and saves it in the browser.
//
// Everything here runs on the insertion thread and blocks it, for up to two minutes a bridge request or server
// call. Only this thread talks to the bridge; a route of pages asks the server for its plans on threads of its own.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "app/flow/state.hpp"
#include "app/insertion/registry_decisions.hpp"
#include "bridge/handle.hpp"

namespace quorvel::insertion {

// The running bridge, read at each insertion; none without one.
using RegistryBridge = std::function<std::optional<web_bridge::BridgeHandle>(App&)>;

// The route for the insertion chain. It declines without a linked browser, and when the page in front is not the
// registry (unless the report carries a registry block for an extension too old to say).
flow::Route registry_route(RegistryBridge bridge);

// Handled: the form was filled, or a card says why nothing was written.
bool insert_into_registry(App& app, const web_bridge::BridgeHandle& bridge, const flow::Paste& paste,
                          const flow::Context& context);

// The take's report, which a plan request names to the server only while it serves the account the report is
// for: the server may switch accounts during the minutes that a form takes to fill.
struct PlanReport {
    std::optional<std::string> id;
    std::optional<account::RecordedFor> ids_for;  // None: the report is the session's own.

    // The id to name now; none once the server serves another account. Reads the configuration.
    std::optional<std::string> named_now() const;
};

// The server's plan for one page of the form; with `fields`, for the questions that the page has just shown.
ApiResult<api::FillPlan> read_registry_plan(const PlanReport& report, std::string_view text,
                                            const registry_fvsr::RegistryPageInfo& page,
                                            const std::optional<std::vector<json::Json>>& fields);
// The extension's own account of a request, at information level.
void log_trace(std::string_view label, std::span<const std::string> trace);

// One page to fill in passes.
struct PageJob {
    std::string patient;
    std::string name;  // The registry's name, for the progress and the results.
    registry_fvsr::RegistryPageInfo info;
    std::string text;
    PlanReport report;
    std::vector<registry_fvsr::RegistryStep> steps;
    std::vector<std::string> tabs;  // Tabs whose questions are to be read before the first fill.
    std::optional<std::string> page;
    bool keep = false;
    std::optional<std::string> label;  // "{page} ({i}/{n})" inside a route of pages.
};
// At most four passes, each of at most one scan, one plan request and one fill; the later passes fill what the
// earlier ones discovered. A message when the first fill failed.
Result<RegistryOutcome, std::string> fill_page_rounds(App& app, const web_bridge::BridgeHandle& bridge, PageJob job);

// The registry's name and what the pages of a route gathered, or the message that ends the route. The plans of
// every page are requested together, while the earlier pages are filled.
struct RouteFill {
    std::string name;
    RegistryOutcome outcome;
};
Result<RouteFill, std::string> fill_registry_route(App& app, const web_bridge::BridgeHandle& bridge,
                                                   const web_bridge::RegistryPage& page,
                                                   std::span<const registry_fvsr::RegistryPageInfo> infos,
                                                   std::string_view text, const PlanReport& report);

}  // namespace quorvel::insertion
