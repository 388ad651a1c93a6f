#pragma once
// One mapped field of an EHR screen, as the server computes its value.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvel::ehr_mapping {

enum class TargetKind { text, list, number };

std::string_view word_of(TargetKind kind);

struct Target {
    std::string key;
    std::string purpose;
    TargetKind kind = TargetKind::text;
    std::optional<json::Json> row;
    bool active = false;
    // Every other key of the target's object, kept as it came (the guide's "field" among them).
    std::map<std::string, json::Json> extra;

    bool operator==(const Target&) const = default;
};

}  // namespace quorvel::ehr_mapping
