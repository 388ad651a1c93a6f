#pragma once
// What a mapped insertion actually wrote at one place of a record, so that the next insertion there updates those
// texts instead of writing them a second time. Pure functions; the cache itself lives with the mapping book.
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/json.hpp"
#include "bridge/replay_records.hpp"

namespace quorvel::ehr_mapping {

using Values = std::map<std::string, json::Json>;

// The row number of a fill or a target, counted from 1: a non-negative whole number, or a text of decimal digits
// with an optional "+"; 1 for anything else, no row included.
std::uint64_t row_number(const std::optional<json::Json>& row);
inline std::uint64_t row_number(const web_bridge::TargetFill& fill) { return row_number(fill.row); }

// The values whose target some fill reports "ok"; of a list, only the items of the rows reported.
Values written_values(std::span<const web_bridge::TargetFill> results, const Values& values);

// The new values over the old: lists gain the items they lack, anything else is replaced.
Values merge_written(Values old_values, const Values& new_values);

}  // namespace quorvel::ehr_mapping
