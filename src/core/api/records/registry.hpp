#pragma once
// The records of a registry fill plan that the server plans and the browser extension fills, and where the
// registry form stands in the browser.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quorvel::registry_fvsr {

enum class StepKind { radio, checkboxes, text, select };

std::string_view word_of(StepKind kind);
std::optional<StepKind> step_kind_of(std::string_view word);

// The keys of a step's object. A step that names one of them twice is unreadable: which copy the server meant
// cannot be told. Other keys are ignored, repeated or not.
inline constexpr std::array<std::string_view, 6> step_keys{"tab", "section", "label", "kind", "value", "check"};

// One question of the form and what to answer.
struct RegistryStep {
    std::string tab;
    std::string section;
    std::string label;
    StepKind kind = StepKind::text;
    std::optional<std::string> value;  // none: nothing to enter
    std::optional<std::string> check;  // a point for the doctor to verify afterwards

    // None when a required key is missing, a type is wrong or the kind is not one of the four words. A parsed
    // value has lost any repeated key: a reader of text looks for repeats first (api::parse_fill_plan).
    static std::optional<RegistryStep> from_json(const json::Json& value);
    // "tab", "section", "label", "kind", "value" (null when none), then "check" only when present.
    json::OrderedJson to_json() const;

    bool operator==(const RegistryStep&) const = default;
};

// One page of the patient's file that a plan can be routed to.
struct RoutePage {
    std::string key;
    std::string folder;
    std::string page;

    bool operator==(const RoutePage&) const = default;
};

struct RegistryPageInfo {
    std::string url;
    std::vector<std::string> nodes;
    std::vector<std::string> tabs;
    std::vector<RoutePage> route;
    std::optional<std::string> node;
    std::optional<std::string> pageKey;
};

}  // namespace quorvel::registry_fvsr
