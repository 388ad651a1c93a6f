// A route of pages: the registry folder in front offers several pages of the patient's file. Their plans are asked
// of the server all at once; each page with something to enter is then opened and filled in turn, while the plans
// of the later pages are still being written.
#include <fmt/format.h>

#include <variant>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/registry_route.hpp"
#include "base/log.hpp"
#include "base/task.hpp"

namespace quorvel::insertion {
namespace {

using PlanResult = ApiResult<api::FillPlan>;

// The plan requests of a route, one thread each; nothing returns before every one has ended.
class PlanRequests {
public:
    // Each thread gets its own copy of the page info, the text and the report, so none of them
    // depends on the views that the route holds.
    PlanRequests(std::span<const registry_fvsr::RegistryPageInfo> infos, std::string_view text,
                 const PlanReport& report) {
        for (const auto& info : infos)
            tasks_.push_back(spawn("registry-plan", [info, text = std::string(text), report](std::stop_token) {
                return read_registry_plan(report, text, info, std::nullopt);
            }));
    }
    // Waits for the plans that nobody took as well, and drops their results.
    ~PlanRequests() {
        for (const auto& task : tasks_) (void)task.wait();
    }
    PlanRequests(const PlanRequests&) = delete;
    PlanRequests& operator=(const PlanRequests&) = delete;

    // Blocks until the plan of this page has come. A task that ended without a result becomes an
    // ordinary error, so the page counts as not read and the route goes on.
    PlanResult take(std::size_t index) const {
        auto result = tasks_[index].wait();
        if (!result) return fail(AgentError::other("lecture interrompue"));
        return std::move(*result);
    }

private:
    std::vector<Task<PlanResult>> tasks_;
};

// What opening a page gave: the page is shown, the route stops for a reason of the page, or a message.
struct Opened {};
// Ends the route like a stop during a fill: the reason becomes the outcome's stopped, which
// registry_summary reads.
struct Stop {
    std::string reason;
};
// Unless final, it concerns one page: the text is logged and the later pages are still tried.
struct Message {
    std::string text;
    bool final = false;  // The page refused for the whole route ("busy", "no-focus").
};
using Opening = std::variant<Opened, Stop, Message>;

// Runs one route: run takes the plans in page order, visit opens and fills each page worth it, and
// finish chooses between an outcome and a message. Once stop_reason_ or final_message_ is set, no
// further page is opened. It holds references and views, so the caller's arguments must outlive
// it, and it serves for one run, since finish moves its state out.
class RoutePages {
public:
    RoutePages(App& app, const web_bridge::BridgeHandle& bridge, const web_bridge::RegistryPage& page,
               std::span<const registry_fvsr::RegistryPageInfo> infos, std::string_view text, const PlanReport& report)
        : app_(app), bridge_(bridge), page_(page), infos_(infos), text_(text), report_(report) {}

    Result<RouteFill, std::string> run() {
        std::vector<PlanResult> results;
        {
            // The inner scope ends the requests, and so waits for their threads, before finish
            // draws the conclusion.
            PlanRequests requests(infos_, text_, report_);
            for (std::size_t i = 0; i < infos_.size(); ++i) {
                // Every plan is taken, even after a stop, so results has one entry per page. The
                // reference given to visit holds until the next push_back.
                results.push_back(requests.take(i));
                visit(i, results.back());
            }
        }
        return finish(results);
    }

private:
    // The index is not checked: page_.route must have at least as many entries as infos_, in the
    // same order.
    const web_bridge::RoutePage& entry(std::size_t i) const { return page_.route[i]; }

    void visit(std::size_t i, const PlanResult& result) {
        if (!result) log::warn(flow::log_target, "registre : page {} non lue ({})", entry(i).page, result.error());
        // Read before the tests below, so a page with nothing to enter can still name the registry
        // for the messages of later pages.
        if (result && name_.empty()) name_ = result->registry;
        auto route = registry_route_plan(false, result);
        const auto* usable = std::get_if<plan_route::Plan>(&route);
        if (!usable || stop_reason_ || final_message_) return;
        // Set before the opening: a page that refuses to open still makes finish return an
        // outcome, with its values counted as unanswered, unless a final message takes precedence.
        tried_ = true;
        auto label = route_label(entry(i).page, i, infos_.size());
        auto opening = open(i, label);
        if (std::holds_alternative<Opened>(opening)) return fill(i, usable->plan, label);
        // What this page had to enter went nowhere: a route that wrote nothing elsewhere is no success.
        count_unanswered(outcome_, usable->plan.steps);
        if (auto* stop = std::get_if<Stop>(&opening)) stop_reason_ = std::move(stop->reason);
        if (auto* message = std::get_if<Message>(&opening)) not_opened(i, std::move(*message));
    }

    Opening open(std::size_t i, const std::string& label) {
        (void)flow::show_progress(app_, fmt::format("Ouverture · {}…", label));
        auto reply = bridge_.registry_fill_page(entry(i).key, page_.patient, {}, {}, went_through_passes_);
        if (!reply) return opening_refused(i, reply.error());
        log_trace("ouverture " + label, reply->trace);
        // A page that did not show is a matter of that page, and the route goes on. Any other stop
        // ends the route.
        if (!reply->stopped) return Opened{};
        if (*reply->stopped == "page-not-shown")
            return Message{fmt::format("{} : la page « {} » ne s'est pas affichée. Rien n'a été écrit dessus.", name_,
                                       entry(i).page)};
        return Stop{*reply->stopped};
    }

    // Three cases: an error other than a rejection is quoted for this page; "busy" and "no-focus"
    // end the route; any other rejection gives its message and lets the next page be tried.
    Opening opening_refused(std::size_t i, const web_bridge::BridgeError& error) {
        if (error.kind != web_bridge::BridgeError::Kind::Rejected)
            return Message{fmt::format("{} : la page « {} » n'a pas pu être ouverte ({}). Rien n'a été enregistré.",
                                       name_, entry(i).page, error)};
        if (error.text == "busy" || error.text == "no-focus") {
            log::warn(flow::log_target, "registre : parcours arrêté à {} ({})", entry(i).page, error.text);
            return Message{registry_refusal(error.text), true};
        }
        return Message{registry_refusal(error.text)};
    }

    // With 3 pages and nothing filled, a failure at i = 1 is just logged, while one at i = 2 sets
    // the final message, as 2 + 1 equals 3.
    void not_opened(std::size_t i, Message message) {
        if (message.final) {
            final_message_ = std::move(message.text);
            return;
        }
        log::warn(flow::log_target, "registre : page {} non ouverte ({})", entry(i).page, message.text);
        // Only a route that can go no further and has filled nothing tells why.
        if (!went_through_passes_ && i + 1 == infos_.size()) final_message_ = std::move(message.text);
    }

    void fill(std::size_t i, const api::FillPlan& plan, const std::string& label) {
        log::debug(flow::log_target, "registre : page {} ouverte", entry(i).page);
        auto filled = fill_page_rounds(app_, bridge_,
                                       PageJob{.patient = page_.patient,
                                               .name = name_,
                                               .info = infos_[i],
                                               .text = std::string(text_),
                                               .report = report_,
                                               .steps = plan.steps,
                                               .tabs = plan.unknownTabs,
                                               .page = entry(i).key,
                                               .keep = true,
                                               .label = label});
        // Set before the result is looked at, so a failed fill counts too: from here on, a page
        // that does not open is logged without a final message.
        went_through_passes_ = true;
        if (!filled) return fill_failed(i, std::move(filled).error());
        // Leaving the page ends the work on that page alone; any other stop is kept and ends the
        // route.
        if (filled->fill.stopped == "page-not-shown")
            log::warn(flow::log_target, "registre : page {} quittée pendant le remplissage", entry(i).page);
        else if (filled->fill.stopped)
            stop_reason_ = filled->fill.stopped;
        // Copied before the move below, because add_outcome does not carry it over.
        outcome_.fill.missing = filled->fill.missing;
        add_outcome(outcome_, std::move(*filled));
    }

    // The message is for the doctor as long as no page has given a result.
    void fill_failed(std::size_t i, std::string message) {
        if (outcome_.fill.results.empty()) {
            final_message_ = std::move(message);
            return;
        }
        // What the earlier pages filled stands; the route ends here without a word to the doctor.
        log::warn(flow::log_target, "registre : page {} : {}", entry(i).page, message);
        // Set but empty: visit opens nothing more, and finish passes over it and returns what was
        // gathered.
        final_message_ = std::string();
    }

    // A message wins only while there are no results. If page 1 gave results and page 2 answers
    // "busy", that text is dropped and the outcome is returned.
    Result<RouteFill, std::string> finish(std::span<const PlanResult> results) {
        if (final_message_ && !final_message_->empty() && outcome_.fill.results.empty())
            return fail(std::move(*final_message_));
        if (tried_) {
            outcome_.fill.stopped = stop_reason_;
            return RouteFill{name_, std::move(outcome_)};
        }
        // No page was tried, so no plan was worth following. route_plans judges by the same
        // registry_route_plan as visit, and tells an unknown registry, a failed reading and an
        // empty file apart.
        auto plans = route_plans(results);
        if (!plans) return fail(std::move(plans).error());
        return fail(std::string("Aucune information de ce registre dans ce dossier. Rien n'a été écrit."));
    }

    App& app_;
    const web_bridge::BridgeHandle& bridge_;
    const web_bridge::RegistryPage& page_;
    std::span<const registry_fvsr::RegistryPageInfo> infos_;
    std::string_view text_;
    const PlanReport& report_;

    std::string name_;
    // Gathers all the pages; moved out by finish.
    RegistryOutcome outcome_;
    std::optional<std::string> stop_reason_;
    std::optional<std::string> final_message_;  // Empty: the route ends silently.
    bool went_through_passes_ = false;
    // Some page had a plan worth following, whether or not it then opened.
    bool tried_ = false;
};

}  // namespace

// Blocks the calling thread until the last page is done and every plan request has ended.
Result<RouteFill, std::string> fill_registry_route(App& app, const web_bridge::BridgeHandle& bridge,
                                                   const web_bridge::RegistryPage& page,
                                                   std::span<const registry_fvsr::RegistryPageInfo> infos,
                                                   std::string_view text, const PlanReport& report) {
    return RoutePages(app, bridge, page, infos, text, report).run();
}

}  // namespace quorvel::insertion
