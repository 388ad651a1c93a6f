/*
 * Turns one registry fill step between its JSON object and a RegistryStep, refusing the whole step
 * when a key it reads has an unusable value. One table of kinds and words serves both directions,
 * so reading and writing agree on the spelling.
 */
#include "core/api/records/registry.hpp"

#include <array>
#include <utility>

namespace quorvel::registry_fvsr {
namespace {

// A new StepKind needs a row here: without it, word_of writes "text" for it and step_kind_of does
// not know its word, so from_json refuses the step.
constexpr std::array<std::pair<StepKind, std::string_view>, 4> kind_words{{
    {StepKind::radio, "radio"},
    {StepKind::checkboxes, "checkboxes"},
    {StepKind::text, "text"},
    {StepKind::select, "select"},
}};

// Absent and null give none; a value of another type makes the step unreadable.
bool read_optional(const json::Json& object, std::string_view key, std::optional<std::string>& out) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

}  // namespace

std::string_view word_of(StepKind kind) {
    for (const auto& [known, word] : kind_words)
        if (known == kind) return word;
    return "text";
}

std::optional<StepKind> step_kind_of(std::string_view word) {
    for (const auto& [kind, known] : kind_words)
        if (known == word) return kind;
    return std::nullopt;
}

std::optional<RegistryStep> RegistryStep::from_json(const json::Json& value) {
    auto tab = json::string_at(value, "tab");
    auto section = json::string_at(value, "section");
    auto label = json::string_at(value, "label");
    auto kind_word = json::string_at(value, "kind");
    auto kind = kind_word ? step_kind_of(*kind_word) : std::nullopt;
    // An unknown kind word such as "date" fails here just as a missing label does, before the
    // optional keys are looked at.
    if (!tab || !section || !label || !kind) return std::nullopt;
    RegistryStep step{*tab, *section, *label, *kind, {}, {}};
    if (!read_optional(value, "value", step.value) || !read_optional(value, "check", step.check)) return std::nullopt;
    return step;
}

json::OrderedJson RegistryStep::to_json() const {
    json::OrderedJson object;
    object["tab"] = tab;
    object["section"] = section;
    object["label"] = label;
    object["kind"] = word_of(kind);
    // Null is written rather than leaving the key out; read_optional takes null for none, so a
    // step without a value reads back the same.
    object["value"] = value ? json::OrderedJson(*value) : json::OrderedJson();
    if (check) object["check"] = *check;
    return object;
}

}  // namespace quorvel::registry_fvsr
