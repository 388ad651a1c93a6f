// The end of a mapped insertion, once the extension answered its replay: one log line a target, what was written
// remembered at the place, and what the doctor sees: "Inséré", the missed-fields card or the report card.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/mapping_route_parts.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/ehr/mapping_replay.hpp"
#include "core/ehr/mapping_values.hpp"
#include "core/ehr/written_values.hpp"

namespace quorvel::insertion {

namespace {

using web_bridge::ReplayResult;
using web_bridge::TargetFill;

// Written values are kept so long at a place, for so many places at most.
constexpr auto written_kept = std::chrono::seconds(43'200);
constexpr std::size_t most_places = 50;

ehr_guide::Guide& guide_of(App& app) { return app.state<ehr_guide::Guide>(); }

bool done(const TargetFill& fill) { return fill.ok && fill.verified; }

// Every record on a page without a place would share one: one patient's texts updated with another's report.
bool names_no_record(const ehr_guide::WrittenPlace& place) { return text::trim(place.place).empty(); }

InsertionOutcome outcome_of(const TargetFill& fill) {
    if (done(fill)) return InsertionOutcome::inserted_verified;
    return fill.ok ? InsertionOutcome::inserted_unverified : InsertionOutcome::failed_not_pasted;
}

void log_fill(Insertion& insertion, const TargetFill& fill) {
    auto entry = log_entry_of(insertion.app, insertion.context, outcome_of(fill), validation_level::ehr_mapping,
                              insertion.started);
    entry.target_role = ehr_mapping::label_of(fill);
    entry.text_length = ehr_mapping::value_length(insertion.values, fill.key, fill.row);
    flow::log_entry(insertion.app, entry);
    if (!done(fill))
        log::warn(ehr_guide::log_target, "mapping DPI : « {} » non rempli ({})", fill.key,
                  fill.error.value_or("non vérifié"));
    if (auto trace = fill.trace_to_log())
        log::info(ehr_guide::log_target, "mapping DPI : trace de « {} » : {}", ehr_mapping::label_of(fill), *trace);
}

// The link goes to the page open at this moment: after a change of record during the replay, even one that the
// extension did not see before its last field, that is another patient's; after a change of exam on a page whose
// record and title stay the same, another exam's.
void link_report(Insertion& insertion) {
    if (!insertion.app.state<flow::State>().hooks.link_inserted) return;
    if (!same_page(insertion.screen, insertion.bridge.screen())) {
        log::info(ehr_guide::log_target,
                  "mapping DPI : dossier changé pendant le remplissage, rapport non lié à la page");
        return;
    }
    if (auto why = why_another_exam(insertion.bridge, insertion.context)) {
        log::info(ehr_guide::log_target, "mapping DPI : {}, rapport non lié à la page", *why);
        return;
    }
    flow::link_page(insertion.app, insertion.context, insertion.report_id);
}

// The re-run of the failed cards, offered on the card that shows the insertion's result, in the transition that
// shows it: no view finds that card without its links.
widget::Attach offer_reconfigure(Insertion& insertion, const std::vector<std::string>& failed) {
    const auto& reconfigure = guide_of(insertion.app).seams.reconfigure;
    if (failed.empty() || !reconfigure) return nullptr;
    return [&insertion, &reconfigure, failed](widget::Card&) {
        reconfigure(insertion.app, insertion.mapping.screen_key, failed);
    };
}

// Every field done: "Inséré" for a moment, unless the text lacks some of the dictation, which is said instead.
MappingOutcome inserted(Insertion& insertion, std::size_t count) {
    const auto& mapped_insert = guide_of(insertion.app).seams.mapped_insert;
    if (insertion.mapping.status == ehr_mapping::MappingStatus::personal && mapped_insert) mapped_insert(insertion.app);
    flow::written(insertion.app, fmt::format("{} ({} champs)", insertion.software, count), insertion.context);
    return Handled{};
}

std::optional<std::size_t> show_missed(Insertion& insertion, const ReplayResult& result, const widget::Attach& also) {
    const auto& show = guide_of(insertion.app).seams.show_missed;
    if (!show) return std::nullopt;
    return show(insertion.app, insertion.software, result, insertion.active, insertion.values, insertion.context, also);
}

// A field the extension says it verified but did not fill is not believed verified: every step below, the
// missed-fields card among them, then counts it as missed.
ReplayResult believed(ReplayResult result) {
    for (auto& fill : result.results) fill.verified = fill.verified && fill.ok;
    return result;
}

}  // namespace

ehr_guide::WrittenPlace written_place(const Insertion& insertion) {
    return {insertion.account, insertion.screen.origin, insertion.screen.place.value_or("")};
}

std::optional<ehr_guide::Values> prior_values(App& app, const ehr_guide::WrittenPlace& place) {
    if (names_no_record(place)) return std::nullopt;
    auto now = app.clock().now();
    return guide_of(app).written.with([&](auto& written) -> std::optional<ehr_guide::Values> {
        std::erase_if(written, [&](const auto& entry) { return now - entry.second.at >= written_kept; });
        auto found = written.find(place);
        if (found == written.end() || found->second.values.empty()) return std::nullopt;
        return found->second.values;
    });
}

void note_written(App& app, const ehr_guide::WrittenPlace& place, std::span<const TargetFill> results,
                  const ehr_guide::Values& values) {
    auto written_now = ehr_mapping::written_values(results, values);
    if (written_now.empty() || names_no_record(place)) return;
    auto now = app.clock().now();
    guide_of(app).written.with([&](auto& written) {
        auto old = written.extract(place);
        auto merged =
            ehr_mapping::merge_written(old ? std::move(old.mapped().values) : ehr_guide::Values{}, written_now);
        if (written.size() >= most_places) {
            auto oldest = std::min_element(written.begin(), written.end(),
                                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
            written.erase(oldest);
        }
        written[place] = ehr_guide::WrittenEntry{now, std::move(merged)};
    });
}

MappingOutcome after_replay_error(Insertion& insertion, const web_bridge::BridgeError& error) {
    auto answer = ehr_mapping::after_replay_error(error, insertion.software);
    if (answer.kind == ehr_mapping::ReplayErrorAnswer::Kind::paste_with_note) {
        log::warn(ehr_guide::log_target,
                  "mapping DPI : remplissage impossible ({}), rapport collé d'un bloc avec un avertissement", error);
        return PasteWithNote{answer.message};
    }
    // Fields may have been written: pasting the whole report as well would write it twice.
    flow::log_entry(insertion.app, log_entry_of(insertion.app, insertion.context, InsertionOutcome::failed_not_pasted,
                                                validation_level::ehr_mapping, insertion.started));
    if (error == web_bridge::BridgeError::rejected("stale"))
        log::warn(ehr_guide::log_target,
                  "mapping DPI : page à recharger (scripts de l'extension périmés) : carte, rien n'est collé");
    else
        log::warn(ehr_guide::log_target,
                  "mapping DPI : remplissage refusé ou sans réponse ({}) : carte, rien n'est collé", error);
    report_card(insertion, answer.message);
    return Handled{};
}

MappingOutcome after_replay_result(Insertion& insertion, const ReplayResult& reply) {
    auto result = believed(reply);
    for (const auto& fill : result.results) log_fill(insertion, fill);
    note_written(insertion.app, written_place(insertion), result.results, insertion.values);
    const auto& fills = result.results;
    bool any_ok = std::any_of(fills.begin(), fills.end(), [](const auto& fill) { return fill.ok; });
    if (any_ok) link_report(insertion);
    auto& seams = guide_of(insertion.app).seams;
    auto failed = ehr_mapping::failed_cards(result, insertion.active, insertion.values, seams.names_card);
    if (seams.failed_cards) seams.failed_cards(insertion.app, insertion.account, insertion.mapping.screen_key, failed);
    if (std::any_of(fills.begin(), fills.end(), [](const auto& fill) { return fill.error == "stale"; }))
        log::warn(ehr_guide::log_target,
                  "mapping DPI : page à recharger (scripts de l'extension périmés), rien n'est collé");
    if (!any_ok)
        log::warn(ehr_guide::log_target, "mapping DPI : aucun champ rempli : carte avec le rapport, rien n'est collé");
    auto left_out = result.stopped ? std::vector<ehr_mapping::Target>{}
                                   : ehr_mapping::unanswered(result, insertion.active, insertion.values);
    for (const auto& target : left_out)
        log::warn(ehr_guide::log_target, "mapping DPI : « {} » non rempli (sans réponse de l'extension)", target.key);

    // The missed-fields card lists the fills only, and says that the other fields are filled.
    if (auto fields =
            left_out.empty() ? show_missed(insertion, result, offer_reconfigure(insertion, failed)) : std::nullopt) {
        log::info(ehr_guide::log_target, "mapping DPI : {} champ(s) non rempli(s), carte réduite à ceux-là", *fields);
        return Handled{};
    }
    auto answer = ehr_mapping::after_replay(insertion.software, result, insertion.active, insertion.values);
    if (const auto* done_all = std::get_if<ehr_mapping::Inserted>(&answer)) return inserted(insertion, done_all->count);
    if (result.stopped)
        log::warn(ehr_guide::log_target, "mapping DPI : remplissage arrêté ({}), la suite n'est pas écrite",
                  *result.stopped);
    report_card(insertion, std::get<ehr_mapping::CardMessage>(answer).message, offer_reconfigure(insertion, failed));
    return Handled{};
}

}  // namespace quorvel::insertion
