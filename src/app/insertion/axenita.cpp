#include "app/insertion/axenita.hpp"
#include "app/insertion/route_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::insertion {

namespace {

using axenita::Blocks;
using web_bridge::BlockFill;
using web_bridge::BridgeHandle;

constexpr std::string_view nothing_to_write = "Axenita : aucune section à écrire, rapport collé d'un bloc";
constexpr std::string_view page_changed_card =
    "Axenita : le dossier ouvert a changé pendant la préparation. Rien n'a été écrit : rouvrez la consultation, "
    "puis « Insérer ».";

// What the route found before it writes: where, for which report, and what the server made of it.
struct Preparation {
    BridgeHandle bridge;
    std::string page_context;
    std::string report_id;
    AgentConfig config;
    TimePoint began;
    json::Json sections;
};

// A manual insertion stores the doctor's text first, then asks for its sections. Each request goes under the
// account the report is for, or not at all.
ApiResult<json::Json> sections_of(App& app, const Preparation& prep, const flow::Paste& paste,
                                  const flow::Context& context) {
    if (context.mode == "manual") TRY(flow::store_inserted_text(app, context, prep.report_id, paste.text));
    auto client = TRY(flow::route_client(context));
    return api::axenita_sections(client, prep.report_id);
}

std::optional<Preparation> prepare(App& app, const flow::Context& context, const BridgeSource& source) {
    if (context.mode == mode::radiology_live_id || context.mode == mode::dictation_id) return std::nullopt;
    auto report_id = flow::without_foreign_ids(context).route_report();
    auto bridge = source ? source() : std::nullopt;
    if (!report_id || !bridge || !bridge->connected()) return std::nullopt;
    auto page_context = bridge->blocks_context();
    if (!page_context) return std::nullopt;
    auto config = AgentConfig::load();
    if (!QuorvelApi::from_config(config)) return std::nullopt;
    return Preparation{*bridge, *page_context, *report_id, std::move(config), app.clock().now(), {}};
}

// Whether the page that `bridge` reaches still shows the consultation the route read first.
bool page_still_the_same(const Preparation& prep, const BridgeHandle& bridge) {
    auto now = bridge.blocks_context();
    return now && *now == prep.page_context;
}

bool page_still_the_same(const Preparation& prep) { return page_still_the_same(prep, prep.bridge); }

void show_page_changed(App& app, const flow::Paste& paste, const flow::Context& context) {
    log::warn(flow::log_target, "Axenita : patient ou consultation changé pendant le découpage, rien n'est écrit");
    show_kept_card(app, std::string(page_changed_card), paste, context);
}

// Where the route gives the text up to the generic paste after waiting on the server, the page is read once more:
// the paste must not go into a record opened in the meantime.
bool decline(App& app, const Preparation& prep, const flow::Paste& paste, const flow::Context& context) {
    if (page_still_the_same(prep)) return false;
    show_page_changed(app, paste, context);
    return true;
}

bool page_changed_during(std::span<const BlockFill> outcomes) {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const auto& o) { return o.error == web_bridge::page_changed; });
}

std::vector<std::string> titles_of(const Blocks& list) {
    std::vector<std::string> titles;
    for (const auto& block : list) titles.push_back(block.first);
    return titles;
}

// The headings placed by the server's map of the practice's titles, asked for under the account the report is for;
// none falls back to the same-name rule.
std::optional<Blocks> placed_by_map(const Preparation& prep, const flow::Context& context, const Blocks& headings) {
    auto listed = prep.bridge.list_block_titles();
    if (!listed) {
        log::warn(flow::log_target,
                  "Axenita : l'extension ne donne pas la liste des titres (version < 0.23.0 ?), règle du même nom");
        return std::nullopt;
    }
    auto software = "axenita:" + (listed->host.empty() ? std::string("inconnu") : listed->host);
    auto map = flow::route_client(context).and_then([&](const QuorvelApi& client) {
        return api::field_map(client, software, listed->titles, titles_of(headings));
    });
    if (!map) {
        log::warn(flow::log_target, "Axenita : correspondance des titres indisponible ({}), règle du même nom",
                  map.error().text());
        return std::nullopt;
    }
    auto placed = axenita::blocks_by_map(headings, axenita_matched_blocks(*map, listed->titles));
    if (!placed) return std::nullopt;
    log::info(flow::log_target, "Axenita : {} rubrique(s) placée(s) dans {} titre(s) du cabinet ({} proposé(s))",
              headings.size(), placed->size(), listed->titles.size());
    if (placed->empty()) return std::nullopt;
    return placed;
}

// A heading is its own block when the page adds or finds a block of that very name. The page is read again before
// each block it asks for, in the same exchange, so that no ask goes into a record opened meanwhile; once it changed,
// nothing more is added and `changed` is set. The writing checks the page again before its first block.
std::optional<Blocks> placed_by_name(const Preparation& prep, const Blocks& headings, bool& changed) {
    auto placed = axenita::blocks_by_title(headings, [&](const std::string& heading) {
        if (changed) return false;
        auto added =
            prep.bridge.add_block(heading, [&](const BridgeHandle& same) { return page_still_the_same(prep, same); });
        changed = !added && added.error() == web_bridge::BridgeError::rejected(std::string(web_bridge::page_changed));
        return added && added->ok;
    });
    if (changed) return std::nullopt;
    if (placed) log::info(flow::log_target, "Axenita : {} rubrique(s) dans le titre du même nom", placed->size());
    return placed;
}

void log_outcomes(std::span<const BlockFill> outcomes) {
    for (const auto& outcome : outcomes) {
        if (outcome.error)
            log::warn(flow::log_target, "Axenita : « {} » non écrit ({})", outcome.title, *outcome.error);
        else if (outcome.verified)
            log::info(flow::log_target, "Axenita : « {} » écrit", outcome.title);
        else
            log::warn(flow::log_target, "Axenita : « {} » non écrit ({})", outcome.title, "non vérifié");
    }
}

void log_attempt(App& app, const Preparation& prep, const flow::Paste& paste, const flow::Context& context,
                 bool all_verified) {
    auto outcome = all_verified ? InsertionOutcome::inserted_verified : InsertionOutcome::failed_not_pasted;
    auto entry = log_entry_of(app, context, outcome, validation_level::axenita_titles, prep.began);
    entry.verify_method = "axenita";
    entry.text_length = text::utf16_length(paste.text);
    flow::log_entry(app, entry);
}

// What the card keeps. A fragment of the report is offered without any id, so that « Insérer » can never store
// it over the whole report; only when nothing was written does the card keep the report itself, with its id.
void show_missed(App& app, const flow::Paste& paste, const flow::Context& context, const Blocks& final_blocks,
                 std::span<const BlockFill> outcomes, std::span<const std::string> missed) {
    auto message = axenita_missed_message(outcomes, missed);
    bool wrote_some = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.verified; });
    auto fragment = axenita::missed_text(final_blocks, missed);
    if (!wrote_some) return show_kept_card(app, message, paste, context);
    auto without_ids = context;
    without_ids.report_id.reset();
    without_ids.link_id.reset();
    if (text::trim(fragment).empty()) return show_kept_card(app, message, paste, without_ids);
    flow::show_kept_card(app, message, flow::Paste::plain(flow::paste_facts(app), fragment), without_ids);
}

bool write(App& app, const Preparation& prep, const flow::Paste& paste, const flow::Context& context,
           const Blocks& final_blocks) {
    auto outcomes = prep.bridge.fill_blocks(final_blocks,
                                            [&](const BridgeHandle& same) { return page_still_the_same(prep, same); });
    log_outcomes(outcomes);
    std::vector<std::string> missed;
    for (const auto& outcome : outcomes)
        if (!outcome.verified) missed.push_back(outcome.title);
    log_attempt(app, prep, paste, context, missed.empty());
    bool wrote_some = missed.size() < outcomes.size();
    // The link goes to the page open at this moment: after a change of record, even one during the last block, that
    // is another patient's.
    if (wrote_some && !page_changed_during(outcomes) && page_still_the_same(prep))
        flow::link_page(app, context, prep.report_id);
    if (missed.empty()) {
        flow::written(app, fmt::format("Axenita ({} titres)", outcomes.size()), context);
        return true;
    }
    if (!page_changed_during(outcomes)) {
        show_missed(app, paste, context, final_blocks, outcomes, missed);
        return true;
    }
    log::warn(flow::log_target,
              "Axenita : patient ou consultation changé pendant l'écriture, la suite n'est pas écrite");
    if (wrote_some)
        show_missed(app, paste, context, final_blocks, outcomes, missed);
    else
        show_page_changed(app, paste, context);
    return true;
}

}  // namespace

bool insert_into_axenita(App& app, const flow::Paste& paste, const flow::Context& context, const BridgeSource& bridge) {
    auto prep = prepare(app, context, bridge);
    if (!prep) return false;
    auto sections = sections_of(app, *prep, paste, context);
    if (!sections) {
        log::warn(flow::log_target, "Axenita : rapport non découpé ({}), collé d'un bloc", sections.error().text());
        return decline(app, *prep, paste, context);
    }
    prep->sections = std::move(*sections);
    auto blocks = axenita::blocks(prep->sections, prep->config.axenita_titles);
    auto headings = axenita::headings(prep->sections);
    if (headings.empty() && blocks.empty()) {
        log::warn(flow::log_target, "{}", nothing_to_write);
        return decline(app, *prep, paste, context);
    }
    auto placement = headings.empty() ? std::nullopt : placed_by_map(*prep, context, headings);
    if (!page_still_the_same(*prep)) {
        show_page_changed(app, paste, context);
        return true;
    }
    bool changed = false;
    if (!placement && !headings.empty()) placement = placed_by_name(*prep, headings, changed);
    if (changed) {
        show_page_changed(app, paste, context);
        return true;
    }
    const auto& final_blocks = placement ? *placement : blocks;
    if (final_blocks.empty()) {
        log::warn(flow::log_target, "{}", nothing_to_write);
        return decline(app, *prep, paste, context);
    }
    return write(app, *prep, paste, context, final_blocks);
}

std::string axenita_missed_message(std::span<const BlockFill> outcomes, std::span<const std::string> missed) {
    bool wrote_some = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.verified; });
    if (wrote_some && page_changed_during(outcomes))
        return fmt::format(
            "Axenita : le dossier ouvert a changé pendant l'écriture. Rubriques non écrites : {}. "
            "Rouvrez la consultation, puis collez-les vous-même (« Copier »).",
            fmt::join(missed, ", "));
    if (wrote_some)
        return fmt::format(
            "Rubriques manquantes dans Axenita : {}. Le reste est inséré ; collez ces rubriques vous-même (« Copier "
            "»).",
            fmt::join(missed, ", "));
    if (!outcomes.empty() &&
        std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.error == "ambiguous"; }))
        return "Rien n'a été écrit : plusieurs consultations sont ouvertes en modification dans Axenita. Fermez celle "
               "d'avant, puis « Insérer ».";
    return "Rien n'a été écrit : cliquez dans la consultation en cours dans Axenita, puis « Insérer » (ou « Copier » "
           "et collez le rapport vous-même).";
}

axenita::TitleMap axenita_matched_blocks(const axenita::TitleMap& map, std::span<const std::string> page_titles) {
    axenita::TitleMap matched;
    for (const auto& [heading, title] : map) {
        std::optional<std::string> own;
        if (title) {
            auto wanted = text::to_lower(*title);
            auto found = std::find_if(page_titles.begin(), page_titles.end(),
                                      [&](const std::string& page) { return text::to_lower(page) == wanted; });
            if (found != page_titles.end()) own = *found;
        }
        matched.insert_or_assign(heading, std::move(own));
    }
    return matched;
}

flow::Route axenita_route(BridgeSource bridge) {
    return [bridge = std::move(bridge)](App& app, const flow::Paste& paste, const flow::Context& context, bool) {
        return flow::RouteAnswer{.handled = insert_into_axenita(app, paste, context, bridge)};
    };
}

}  // namespace quorvel::insertion
