/*
 * Reads the account's report font and templates from server JSON, and picks and orders the
 * templates to offer. Where a fallback exists, an empty string generally counts as missing so that
 * the next source gets its turn. ReportTemplate::from_json fills one record through the small
 * helpers, while enabled_templates works on a whole list and matches by id.
 */
#include "core/api/records/templates.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::report_html {

ReportFont ReportFont::from_settings(const json::Json& settings) {
    ReportFont font;
    if (auto family = json::string_at(settings, "fontFamily"); family && !family->empty()) font.family = family;
    // Zero or a negative size leaves the field unset, which keeps the promise that a present size
    // is above zero.
    if (auto size = json::number_at(settings, "fontSize"); size && *size > 0) font.size = size;
    return font;
}

}  // namespace quorvel::report_html

namespace quorvel::mode {
namespace {

std::optional<std::string> non_empty(const json::Json& object, std::string_view key) {
    auto value = json::string_at(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The first non-empty text wins. With language "fr", titles {"en": "Chest"} and title "Thorax",
// the result is "Chest", because the English title is tried before the plain one.
std::string name_of(const json::Json& value, const std::optional<std::string>& language) {
    const auto& titles = api::member_or_null(value, "titles");
    if (auto name = non_empty(value, "name")) return *name;
    if (language)
        if (auto title = non_empty(titles, *language)) return *title;
    if (auto title = non_empty(titles, "en")) return *title;
    if (auto title = non_empty(value, "title")) return *title;
    return "Untitled template";
}

std::optional<std::string> trimmed_visible(const json::Json& object, std::string_view key) {
    auto value = json::string_at(object, key);
    if (!value || !api::has_visible_text(*value)) return std::nullopt;
    return std::string(text::trim(*value));
}

bool is_prescription(const ReportTemplate& t) {
    return t.id == "tovin_5_6_26_ordonnance" || t.id == "tovin_5_6_26_ordonnance_ordoclic";
}

}  // namespace

std::optional<ReportTemplate> ReportTemplate::from_json(const json::Json& value,
                                                        const std::optional<std::string>& language) {
    auto id = json::string_at(value, "id");
    if (!id) return std::nullopt;
    ReportTemplate t;
    t.id = *id;
    t.name = name_of(value, language);
    // An empty "prompt" gives way to "content"; with neither, the prompt is empty text and the
    // template is still returned.
    t.prompt = non_empty(value, "prompt").value_or(api::text_at(value, "content"));
    t.isDefault = json::bool_at(value, "isDefault");
    if (auto example = json::string_at(value, "customExampleOutput"); example && api::has_visible_text(*example))
        t.example = example;
    t.reportTypeKey = json::string_at(value, "reportTypeKey");
    t.owner = json::string_at(value, "owner");
    t.sourceBase = trimmed_visible(value, "sourceBaseTemplateId");
    // A blank first key such as " " was already read as none, so it does not hide this second one.
    if (!t.sourceBase) t.sourceBase = trimmed_visible(value, "sourceTemplateType");
    return t;
}

std::vector<ReportTemplate> enabled_templates(std::vector<ReportTemplate> templates,
                                              const std::optional<std::vector<std::string>>& enabled) {
    if (enabled) {
        // The index in `enabled` both filters and sorts, and an id that is not listed gets the
        // list's size. With enabled {b, a} and templates a, c, b the positions are 1, 2, 0: c is
        // erased and the result is b, a.
        auto position = [&](const ReportTemplate& t) { return std::ranges::find(*enabled, t.id) - enabled->begin(); };
        std::erase_if(templates, [&](const ReportTemplate& t) { return position(t) == std::ssize(*enabled); });
        std::ranges::stable_sort(templates, {}, position);
    }
    // Stands outside the `if`, so prescriptions go even when the account's list names them.
    std::erase_if(templates, is_prescription);
    return templates;
}

}  // namespace quorvel::mode
