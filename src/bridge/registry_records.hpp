#pragma once
// Where the registry form stands, the fields of one of its pages, and how a round of fill steps went. These
// replies are read member by member: a member of the wrong type is absent.
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quorvel::web_bridge {

struct RoutePage {
    std::string key;
    std::string folder;
    std::string page;
    bool operator==(const RoutePage&) const = default;
};

struct RegistryPage {
    bool found = false;
    std::string patient;
    std::string url;
    std::vector<std::string> nodes;
    std::optional<std::string> node;
    std::vector<std::string> tabs;
    std::vector<RoutePage> route;
    std::optional<std::string> page_key;
    bool operator==(const RegistryPage&) const = default;
};

struct RegistryScan {
    std::vector<json::Json> fields;
    std::vector<std::string> trace;
    std::optional<std::string> stopped;
    bool operator==(const RegistryScan&) const = default;
};

enum class StepStatus {
    Filled,
    Unspecified,
    Existing,
    UnknownOption,
    Absent,
    Locked,
    Error,
    NotReached,
    NotApplicable
};

// Exact, case-sensitive: "filled", "unknown-option", "not-reached", ...
std::optional<StepStatus> parse_step_status(std::string_view word);

struct StepResult {
    std::string tab;
    std::string label;
    StepStatus status = StepStatus::Error;
    std::optional<std::string> detail;
    bool operator==(const StepResult&) const = default;
};

struct MissingField {
    std::string tab;
    std::string section;
    std::string label;  // Never blank; kept untrimmed.
    bool operator==(const MissingField&) const = default;
};

struct RegistryFill {
    std::vector<StepResult> results;
    std::optional<std::string> stopped;
    std::vector<json::Json> discovered;
    std::vector<std::string> trace;
    std::vector<std::string> tabs;
    std::vector<MissingField> missing;
    bool operator==(const RegistryFill&) const = default;
};

// One step already sent on the page: only its tab and label go back as "known".
struct KnownStep {
    std::string tab;
    std::string label;
};

}  // namespace quorvel::web_bridge
