// The passes on one page of the registry form: fill what the plan knows, then read and plan the questions that
// the page showed meanwhile (a choice may open new questions, a tab may hold its own), and fill those in turn.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/registry_route.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::insertion {
namespace {

using registry_fvsr::RegistryStep;

// A choice can open questions whose answers open further ones, so the loop needs a bound. What the
// fourth reply discovers is neither planned nor sent.
constexpr int most_passes = 4;

bool has_value(const RegistryStep& step) { return step.value && !text::trim(*step.value).empty(); }

// Work moves through queues: tabs_to_read_ is scanned into fields_to_plan_, which the server's
// plan turns into to_send_, which a fill moves to sent_; the reply then feeds the first two again.
// One object serves one run() for one page.
class PagePasses {
public:
    PagePasses(App& app, const web_bridge::BridgeHandle& bridge, PageJob job)
        : app_(app),
          bridge_(bridge),
          job_(std::move(job)),
          to_send_(std::move(job_.steps)),
          tabs_to_read_(std::move(job_.tabs)),
          suffix_(job_.label ? fmt::format(" · {}", *job_.label) : std::string()) {
        for (const auto& step : to_send_) known_tabs_.insert(step.tab);
        known_tabs_.insert(tabs_to_read_.begin(), tabs_to_read_.end());
    }

    Result<RegistryOutcome, std::string> run() {
        for (int pass = 0; pass < most_passes; ++pass) {
            read_tabs();
            plan_fields();
            // Nothing to send ends the job here, even on the first pass, with whatever outcome_
            // holds by then, such as questions_unread.
            if (to_send_.empty()) break;
            // The first pass sends the plan even when it answers nothing: the page learns what the form holds.
            if (pass > 0 && std::ranges::none_of(to_send_, has_value)) break;
            auto reply = fill(pass);
            if (!reply) {
                // Once a pass has gone through, its results must still reach the caller, so a
                // later failure only ends the loop. sent_ is still empty here only when the first
                // fill failed.
                if (!sent_.empty()) {
                    log::warn(flow::log_target, "eCRF : tour {} non rempli ({})", pass, reply.error());
                    break;
                }
                return fail(refusal(reply.error()));
            }
            if (!take_reply(std::move(*reply))) break;
        }
        return std::move(outcome_);
    }

private:
    void loading(std::string message) { (void)flow::show_progress(app_, std::move(message)); }

    void read_tabs() {
        if (tabs_to_read_.empty()) return;
        loading(fmt::format("Lecture des nouvelles questions{}…", suffix_));
        auto scanned = bridge_.registry_scan(job_.patient, tabs_to_read_, job_.page.value_or(""));
        // Emptied before the result is checked: a failed scan is not repeated, and the pass goes
        // on with the steps it already has.
        tabs_to_read_.clear();
        if (!scanned) {
            outcome_.questions_unread = true;
            return log::warn(flow::log_target, "registre : relevé des onglets impossible ({})", scanned.error());
        }
        log_trace("relevé" + suffix_, scanned->trace);
        if (scanned->stopped) {
            outcome_.questions_unread = true;
            return log::warn(flow::log_target, "registre : relevé arrêté ({})", *scanned->stopped);
        }
        // Appended, since fields_to_plan_ may still hold what the last reply discovered; one plan
        // request then covers both.
        std::ranges::move(scanned->fields, std::back_inserter(fields_to_plan_));
    }

    void plan_fields() {
        if (fields_to_plan_.empty()) return;
        loading(fmt::format("Lecture des nouvelles questions{}…", suffix_));
        auto plan = read_registry_plan(job_.report, job_.text, job_.info, std::move(fields_to_plan_));
        // The move into the optional parameter leaves the vector unspecified, so clear() makes it
        // truly empty before a later reply or scan refills it.
        fields_to_plan_.clear();
        if (!plan) {
            outcome_.questions_unread = true;
            return log::warn(flow::log_target, "registre : nouvelles questions non lues ({})", plan.error());
        }
        std::ranges::move(plan->steps, std::back_inserter(to_send_));
    }

    web_bridge::BridgeResult<web_bridge::RegistryFill> fill(int pass) {
        loading(fmt::format("Remplissage · {}{}…", job_.name, suffix_));
        std::vector<json::OrderedJson> steps;
        for (const auto& step : to_send_) steps.push_back(step.to_json());
        // sent_ grows only in take_reply, so this lists the steps of earlier passes and none of
        // the current one.
        std::vector<web_bridge::KnownStep> known;
        for (const auto& step : sent_) known.push_back({step.tab, step.label});
        auto reply = bridge_.registry_fill_page(job_.page.value_or(""), job_.patient, steps, known, job_.keep);
        if (reply) log_trace(fmt::format("tour {}{}", pass, suffix_), reply->trace);
        return reply;
    }

    static std::string refusal(const web_bridge::BridgeError& error) {
        if (error.kind == web_bridge::BridgeError::Kind::Rejected) {
            log::warn(flow::log_target, "eCRF FVSR : remplissage refusé ({})", error.text);
            return registry_refusal(error.text);
        }
        log::warn(flow::log_target, "eCRF FVSR : remplissage échoué ({})", error);
        return fmt::format("eCRF FVSR : le remplissage n'a pas pu se faire ({}). Rien n'a été enregistré.", error);
    }

    // Keeps what the reply says; false when the passes end with it.
    bool take_reply(web_bridge::RegistryFill reply) {
        auto just_sent = std::exchange(to_send_, {});
        sent_.insert(sent_.end(), just_sent.begin(), just_sent.end());
        bool aside = set_aside(reply);
        // Set-aside results drop their steps too, so that later results still pair with their own steps.
        if (aside)
            set_aside_pass(outcome_, just_sent);
        else
            add_pass(outcome_, std::move(reply.results), just_sent);
        // Both fields are replaced by each reply, so the outcome ends with those of the last one.
        outcome_.fill.stopped = reply.stopped;
        outcome_.fill.missing = std::move(reply.missing);
        if (reply.stopped) return false;
        fields_to_plan_ = std::move(reply.discovered);
        // insert() tells whether the tab is new, which also drops repeats within one reply: with A
        // known, a reply naming A, B and B queues B once.
        for (auto& tab : reply.tabs)
            if (known_tabs_.insert(tab).second) tabs_to_read_.push_back(std::move(tab));
        // Recording this entry in known_tabs_ limits the reread to one per job, even if later
        // replies are set aside too.
        if (aside && known_tabs_.insert("").second) {
            log::warn(flow::log_target,
                      "registre : onglets de la fiche absents de la page{}, questions de la page relues", suffix_);
            tabs_to_read_.emplace_back();
        }
        return !fields_to_plan_.empty() || !tabs_to_read_.empty();
    }

    App& app_;
    const web_bridge::BridgeHandle& bridge_;
    // Must stay declared before to_send_, tabs_to_read_ and suffix_: members are initialised in
    // declaration order, and these three take their values from job_.
    PageJob job_;
    std::vector<RegistryStep> to_send_;
    std::vector<std::string> tabs_to_read_;
    std::vector<json::Json> fields_to_plan_;
    std::vector<RegistryStep> sent_;  // Every step sent, in order: the page's "known" steps.
    RegistryOutcome outcome_;
    std::set<std::string> known_tabs_;
    std::string suffix_;
};

}  // namespace

std::optional<std::string> PlanReport::named_now() const {
    // Without ids_for there is no account to compare, and id goes out as it is. The configuration
    // is loaded on each call, so a switch between two passes is noticed.
    if (ids_for && account::moved_away(*ids_for, AgentConfig::load())) return std::nullopt;
    return id;
}

// Each call builds its client from the current configuration; when none can be built, the error is
// NotConfigured and no request is made.
ApiResult<api::FillPlan> read_registry_plan(const PlanReport& report, std::string_view text,
                                            const registry_fvsr::RegistryPageInfo& page,
                                            const std::optional<std::vector<json::Json>>& fields) {
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!client) return fail(AgentError(AgentError::NotConfigured{}));
    return api::registry_fill_plan(*client, text, report.named_now(), page, fields);
}

// An empty trace writes nothing. With the label "relevé" and the entries a and b, the line reads
// "registre : relevé : a | b".
void log_trace(std::string_view label, std::span<const std::string> trace) {
    if (!trace.empty()) log::info(flow::log_target, "registre : {} : {}", label, fmt::join(trace, " | "));
}

Result<RegistryOutcome, std::string> fill_page_rounds(App& app, const web_bridge::BridgeHandle& bridge, PageJob job) {
    return PagePasses(app, bridge, std::move(job)).run();
}

}  // namespace quorvel::insertion
