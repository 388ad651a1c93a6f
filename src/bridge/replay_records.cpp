/*
 * Writes the outcome of a mapping replay as ordered JSON, one object per target, and selects the
 * traces to log.
 */
#include "bridge/replay_records.hpp"

namespace quorvel::web_bridge {

std::optional<std::string> TargetFill::trace_to_log() const {
    if (!trace) return std::nullopt;
    // Only the boolean true in an object marks a trace; otherwise a verified fill logs nothing.
    bool suspicious = trace->is_object() && json::bool_at(*trace, "suspicious") == true;
    if (ok && verified && !suspicious) return std::nullopt;
    return json::dump(*trace);
}

json::OrderedJson to_json(const TargetFill& fill) {
    json::OrderedJson object = {{"key", fill.key}};
    // The text round trip turns Json into OrderedJson, which keeps members in the order they are
    // added here.
    if (fill.row) object["row"] = json::OrderedJson::parse(json::dump(*fill.row));
    object["ok"] = fill.ok;
    object["verified"] = fill.verified;
    if (fill.error) object["error"] = *fill.error;
    if (fill.trace) object["trace"] = json::OrderedJson::parse(json::dump(*fill.trace));
    return object;
}

json::OrderedJson to_json(const ReplayResult& result) {
    json::OrderedJson results = json::OrderedJson::array();
    for (const auto& fill : result.results) results.push_back(to_json(fill));
    json::OrderedJson object = {{"results", std::move(results)}};
    if (result.stopped) object["stopped"] = *result.stopped;
    return object;
}

}  // namespace quorvel::web_bridge
