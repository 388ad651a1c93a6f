/*
 * Turns the server's template records into typed values, filters and orders them, and works out
 * which mode a saved identifier stands for. Records are read leniently: only the id is
 * indispensable, and the other fields have a fallback or stay empty. Resolving a mode splits on
 * whether the account is a radiologist's, and the two branches differ in which templates are
 * usable and in where they fall back. A mode holds its own copy of its template, whereas the
 * list's lookups return pointers into the list.
 */
#include "core/modes/report_template.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quorvel {
namespace {

using json::Json;

// An empty string counts as absent, so the callers' chains of fallbacks move on to the next key.
std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
    auto value = json::string_at(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> non_blank_trimmed(const Json& object, std::string_view key) {
    auto value = json::string_at(object, key);
    if (!value || text::trim(*value).empty()) return std::nullopt;
    return std::string(text::trim(*value));
}

// Tries the record's own name, the title in the account's language, the English title, then the
// plain title. With language "fr" and titles holding only "en", the English one is used.
std::string name_of(const Json& value, std::optional<std::string_view> language) {
    if (auto name = non_empty_string(value, "name")) return *name;
    if (const Json* titles = json::object_at(value, "titles")) {
        if (language)
            if (auto title = non_empty_string(*titles, *language)) return *title;
        if (auto title = non_empty_string(*titles, "en")) return *title;
    }
    if (auto title = non_empty_string(value, "title")) return *title;
    return "Untitled template";
}

std::string prompt_of(const Json& value) {
    if (auto prompt = non_empty_string(value, "prompt")) return *prompt;
    return json::string_at(value, "content").value_or("");
}

std::optional<std::string> example_of(const Json& value) {
    auto example = json::string_at(value, "customExampleOutput");
    if (!example || text::trim(*example).empty()) return std::nullopt;
    return example;  // Kept untrimmed: the layout of an exam template matters.
}

std::optional<std::string> source_base_of(const Json& value) {
    if (auto base = non_blank_trimmed(value, "sourceBaseTemplateId")) return base;
    return non_blank_trimmed(value, "sourceTemplateType");
}

bool is_prescription(const ReportTemplate& candidate) {
    return std::ranges::find(mode::prescription_ids, candidate.id) != std::end(mode::prescription_ids);
}

// The first template that the predicate accepts, as a template mode.
template <class Accept>
std::optional<AgentMode> first_template(const TemplateList& list, Accept accept) {
    auto found = std::ranges::find_if(list.templates, accept);
    if (found == list.templates.end()) return std::nullopt;
    return AgentMode(AgentMode::Template{*found});
}

AgentMode resolve_for_radiologist(const std::optional<std::string>& saved, const TemplateList& list) {
    // Plain dictation is no result of this branch: its identifier gives live radiology, as does
    // having nothing saved.
    if (!saved || *saved == mode::dictation_id || *saved == mode::radiology_live_id) return AgentMode::RadiologyLive{};
    // A saved radiology report template, or one no longer in the list, falls back to live
    // radiology too; the list's default is not consulted.
    auto chosen =
        first_template(list, [&](const ReportTemplate& t) { return !t.is_radiology_report() && t.id == *saved; });
    return chosen.value_or(AgentMode::RadiologyLive{});
}

AgentMode resolve_for_others(const std::optional<std::string>& saved, const TemplateList& list) {
    // An empty optional equals neither identifier, so having nothing saved goes on to the default
    // below.
    if (saved == mode::dictation_id || saved == mode::dictation_template_id) return AgentMode::Dictation{};
    // The dictation template is refused here even when it is the list's default, so this branch
    // cannot turn it into a template mode.
    auto usable_with_id = [&](const std::string& id) {
        return first_template(
            list, [&](const ReportTemplate& t) { return t.id != mode::dictation_template_id && t.id == id; });
    };
    if (saved)
        if (auto chosen = usable_with_id(*saved)) return *chosen;
    if (list.default_id)
        if (auto chosen = usable_with_id(*list.default_id)) return *chosen;
    // Reached when neither the saved nor the default id is usable, for instance a saved template
    // since removed and no default. List order then decides, and an empty list gives plain
    // dictation.
    auto first = first_template(list, [](const ReportTemplate& t) { return t.id != mode::dictation_template_id; });
    return first.value_or(AgentMode::Dictation{});
}

}  // namespace

std::optional<ReportTemplate> ReportTemplate::from_json(const Json& value, std::optional<std::string_view> language) {
    auto id = json::string_at(value, "id");
    if (!id) return std::nullopt;
    return ReportTemplate{
        .id = std::move(*id),
        .name = name_of(value, language),
        .prompt = prompt_of(value),
        .is_default = json::bool_at(value, "isDefault"),
        .example = example_of(value),
        .report_type_key = json::string_at(value, "reportTypeKey"),
        .owner = json::string_at(value, "owner"),
        .source_base = source_base_of(value),
    };
}

// One sign is enough: the exact type key, or a fragment of the id or name in any case. A template
// named "My Radiology Report 2" matches by its name alone.
bool ReportTemplate::is_radiology_report() const {
    if (report_type_key == "radiology_report") return true;
    if (text::to_lower(id).find("radiology_report") != std::string::npos) return true;
    auto lower_name = text::to_lower(name);
    return lower_name.find("radiology report") != std::string::npos ||
           lower_name.find("rapport de radiologie") != std::string::npos;
}

// The pointers refer into `templates`, so they must not be used once that vector is changed or
// destroyed.
std::vector<const ReportTemplate*> TemplateList::menu_templates() const {
    bool radiologist = is_radiologist();
    std::vector<const ReportTemplate*> listed;
    for (const auto& candidate : templates)
        if (radiologist ? !candidate.is_radiology_report() : candidate.id != mode::dictation_template_id)
            listed.push_back(&candidate);
    return listed;
}

const ReportTemplate* TemplateList::dictation_template() const {
    auto found = std::ranges::find(templates, mode::dictation_template_id, &ReportTemplate::id);
    return found == templates.end() ? nullptr : &*found;
}

const ReportTemplate* TemplateList::radiology_template() const {
    auto found = std::ranges::find_if(templates, &ReportTemplate::is_radiology_report);
    return found == templates.end() ? nullptr : &*found;
}

AgentMode TemplateList::base_mode() const {
    if (is_radiologist()) return AgentMode::RadiologyLive{};
    return AgentMode::Dictation{};
}

bool TemplateList::is_mediway() const { return dpi && text::equals_ignoring_ascii_case(text::trim(*dpi), "mediway"); }

// Case matters: "radiology_x" matches and "Radiology" does not; no specialty means not a
// radiologist.
bool TemplateList::is_radiologist() const { return specialty && specialty->starts_with("radiology"); }

AgentMode AgentMode::resolve(const std::optional<std::string>& saved, const TemplateList& list) {
    return list.is_radiologist() ? resolve_for_radiologist(saved, list) : resolve_for_others(saved, list);
}

// Null for the two modes without a template. The pointer is into this mode, so it must not outlive
// it.
const ReportTemplate* AgentMode::template_of() const {
    auto* chosen = std::get_if<Template>(&value_);
    return chosen ? &chosen->value : nullptr;
}

std::string AgentMode::id() const {
    if (auto* chosen = template_of()) return chosen->id;
    // With the template case gone only two remain, so whatever is not dictation is live radiology;
    // a new case in the variant would need its own test here.
    return std::string(is<Dictation>() ? mode::dictation_id : mode::radiology_live_id);
}

namespace mode {

std::vector<ReportTemplate> enabled_templates(std::vector<ReportTemplate> templates,
                                              const std::optional<std::vector<std::string>>& enabled) {
    if (enabled) {
        // The index of the first match in `enabled`, or the list's size when the id is absent.
        auto position = [&](const ReportTemplate& t) { return std::ranges::find(*enabled, t.id) - enabled->begin(); };
        // With `enabled` b, a and templates a, c, b the positions are 1, 2 and 0: c stands at the
        // size, 2, and is removed, then sorting gives b, a. An empty `enabled` removes everything,
        // unlike an absent one.
        std::erase_if(templates, [&](const ReportTemplate& t) { return position(t) == std::ssize(*enabled); });
        std::ranges::stable_sort(templates, {}, position);
    }
    // Done whether or not there is an enabled list, so a prescription template goes even when the
    // account enabled it.
    std::erase_if(templates, is_prescription);
    return templates;
}

}  // namespace mode
}  // namespace quorvel
