#pragma once
// The extension's account of a mapping replay, target by target.
#include <optional>
#include <string>
#include <vector>

#include "base/json_record.hpp"

namespace quorvel::web_bridge {

enum class ReplayMode { replace, append, empty_only };

constexpr auto json_words(std::type_identity<ReplayMode>) {
    return std::array{std::pair{ReplayMode::replace, std::string_view("replace")},
                      std::pair{ReplayMode::append, std::string_view("append")},
                      std::pair{ReplayMode::empty_only, std::string_view("empty-only")}};
}

struct TargetFill {
    std::string key;
    std::optional<json::Json> row;  // The mapping's own row value; none for a target that does not repeat.
    bool ok = false;
    bool verified = false;             // A fill that is not verified counts as not filled.
    std::optional<std::string> error;  // Free text, or the code words "stale" and "manual".
    std::optional<json::Json> trace;

    // The trace as compact JSON when the fill failed, was not verified or is marked "suspicious"; else none.
    std::optional<std::string> trace_to_log() const;
    bool operator==(const TargetFill&) const = default;
};

constexpr auto json_record(std::type_identity<TargetFill>) {
    return json::record("TargetFill", json::field("key", &TargetFill::key, json::required),
                        json::field("row", &TargetFill::row, json::nullable),
                        json::field("ok", &TargetFill::ok, json::required),
                        json::field("verified", &TargetFill::verified, json::nullable),
                        json::field("error", &TargetFill::error, json::nullable),
                        json::field("trace", &TargetFill::trace, json::nullable));
}

struct ReplayResult {
    std::vector<TargetFill> results;
    std::optional<std::string> stopped;  // "error", "forbidden", "notFocused", or another word.
    bool operator==(const ReplayResult&) const = default;
};

constexpr auto json_record(std::type_identity<ReplayResult>) {
    return json::record("ReplayResult", json::field("results", &ReplayResult::results, json::nullable),
                        json::field("stopped", &ReplayResult::stopped, json::nullable));
}

// Written with "row", "error", "trace" and "stopped" only when present.
json::OrderedJson to_json(const TargetFill& fill);
json::OrderedJson to_json(const ReplayResult& result);

}  // namespace quorvel::web_bridge
