#pragma once
// What the steps of one mapped insertion share, between the route and its replay handling.
#include <string>
#include <vector>

#include "app/insertion/mapping_route.hpp"
#include "app/insertion/route_log.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "base/clock.hpp"
#include "core/ehr/mapping_record.hpp"
#include "core/insertion_log/insertion_log.hpp"

namespace quorvel::insertion {

struct Insertion {
    App& app;
    const flow::Paste& paste;
    const flow::Context& context;
    std::string report_id;
    web_bridge::BridgeHandle bridge;
    web_bridge::ScreenInfo screen;
    ehr_mapping::EhrMapping mapping;
    std::string account;  // The key of the book that gave the mapping.
    std::vector<ehr_mapping::Target> active;
    std::string software;
    TimePoint started;
    ehr_guide::Values values;
};

// The report card: the whole report kept for « Insérer » and « Copier », nothing written; `also` as for
// flow::show_kept_card.
void report_card(const Insertion& insertion, const std::string& message, const widget::Attach& also = nullptr);

MappingOutcome after_replay_error(Insertion& insertion, const web_bridge::BridgeError& error);
MappingOutcome after_replay_result(Insertion& insertion, const web_bridge::ReplayResult& result);

// The place of the insertion's record, for what it writes there.
ehr_guide::WrittenPlace written_place(const Insertion& insertion);
// The values written at the place during the last 12 hours, if any; the update after a replay. A blank place
// names no record, so nothing is remembered or handed on for it.
std::optional<ehr_guide::Values> prior_values(App& app, const ehr_guide::WrittenPlace& place);
void note_written(App& app, const ehr_guide::WrittenPlace& place, std::span<const web_bridge::TargetFill> results,
                  const ehr_guide::Values& values);

}  // namespace quorvel::insertion
