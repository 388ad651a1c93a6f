/*
 * Builds the request bodies for the account's server functions and reads their replies, without
 * sending anything itself. The settings reply feeds two stages: report_prompts_body takes the
 * languages and specialty from it for the prompts request, then template_list_of combines it with
 * the prompts reply. Some choices can be stored under either "dictionaryWords" or "settings", and
 * the former is looked at first. Optional members are left out of a request instead of being sent
 * as null.
 */
#include "core/api/account_requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "core/api/records/fill_plan.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

// This and words_of return references into the reply, which must outlive them.
const json::Json& settings_of(const json::Json& reply) { return member_or_null(reply, "settings"); }
const json::Json& words_of(const json::Json& reply) { return member_or_null(reply, "dictionaryWords"); }

std::vector<std::string> strings_of(const json::Json& array) {
    std::vector<std::string> items;
    for (const auto& item : array)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

// An empty string is treated as absent, which lets callers fall back to another key or omit the
// member.
std::optional<std::string> non_empty_string(const json::Json& object, std::string_view key) {
    auto value = json::string_at(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::vector<ReportTemplate> templates_of(const json::Json& prompts_reply, const std::optional<std::string>& language) {
    std::vector<ReportTemplate> templates;
    if (const auto* items = json::array_at(prompts_reply, "reportPrompts"))
        for (const auto& item : *items)
            if (auto t = ReportTemplate::from_json(item, language)) templates.push_back(std::move(*t));
    return templates;
}

}  // namespace

json::Json realtime_token_body(bool fallback) {
    json::Json body = {{"mode", "radiology"}};
    if (fallback) body["fallback"] = true;
    return body;
}

ApiResult<live::LiveToken> live_token_of(const json::Json& reply) {
    // A reply without "provider" fails here too, as an empty optional differs from any word.
    if (json::string_at(reply, "provider") != "gemini")
        return fail(AgentError::other("dictée en direct indisponible sur ce compte"));
    auto url = json::string_at(reply, "wsUrl");
    if (!url) return fail(AgentError::other("jeton de dictée en direct sans adresse"));
    auto engine = json::string_at(reply, "engine");
    // For these two engines the address is rewritten and the relay flag is set; with any other
    // engine, or none, the address is used as sent.
    bool relay = engine == "scribe" || engine == "ultimed";
    return live::LiveToken{relay ? live::relay_url_with_final_wait(*url) : *url, member_or_null(reply, "session"),
                           relay};
}

json::Json format_take_body(std::string_view take, std::string_view before, std::string_view after,
                            const std::optional<ReportTemplate>& report_template, bool dictation) {
    json::Json body = {{"take", take}, {"before", before}, {"after", after}};
    if (dictation) body["kind"] = "dictation";
    if (report_template) {
        body["templatePrompt"] = report_template->prompt;
        body["templateKey"] = report_template->id;
        if (report_template->example) body["templateExample"] = *report_template->example;
    }
    return body;
}

Duration format_take_timeout(std::string_view take) {
    constexpr std::size_t free_characters = 1000;
    auto characters = text::scalar_length(take);
    // The comparison comes before the subtraction because the lengths are unsigned: a short take
    // would otherwise wrap round to a huge excess.
    auto excess = characters > free_characters ? characters - free_characters : 0;
    // Each started block of 1000 characters beyond the first 1000 adds 30 seconds, up to 120. So
    // 1000 characters give 60 seconds, 1001 give 90, 2500 give 120 (excess 1500, two steps), and
    // from 4001 on it stays at 180.
    auto steps = static_cast<long>((excess + free_characters - 1) / free_characters);
    return std::chrono::seconds(60 + std::min(120L, 30 * steps));
}

std::string formatted_text_of(const json::Json& reply) { return text_at(reply, "text"); }

json::Json mapping_content_body(std::string_view report_id, std::span<const ehr_mapping::Target> targets) {
    auto objects = json::Json::array();
    std::set<std::string_view> seen;
    for (const auto& target : targets) {
        // When several targets share a key, only the first is sent. The set holds views of the
        // keys, which stay valid because the targets outlive this call.
        if (!seen.insert(target.key).second) continue;
        json::Json object = {
            {"key", target.key}, {"purpose", target.purpose}, {"kind", ehr_mapping::word_of(target.kind)}};
        if (auto field = target.extra.find("field"); field != target.extra.end())
            if (auto kind = non_empty_string(field->second, "kind")) object["fieldKind"] = *kind;
        objects.push_back(std::move(object));
    }
    return {{"reportId", report_id}, {"targets", std::move(objects)}};
}

ApiResult<MappingValues> mapping_values_of(const json::Json& reply) {
    const auto& values = member_or_null(reply, "values");
    if (!values.is_object()) {
        // The message separates a missing "values" from one of the wrong type: "values": null
        // gives "invalid type: null, expected a map".
        auto reason = reply.is_object() && reply.contains("values")
                          ? fmt::format("invalid type: {}, expected a map", values.type_name())
                          : std::string("missing field `values`");
        return fail(AgentError::other("valeurs illisibles : " + reason));
    }
    MappingValues read;
    for (const auto& [key, value] : values.items()) read.emplace(key, value);
    return read;
}

std::string patient_record_of(const json::Json& reply) { return std::string(text::trim(text_at(reply, "note"))); }

std::optional<std::vector<std::string>> enabled_template_ids(const json::Json& settings_reply) {
    // The first place that holds an array wins, even an empty one. None means that neither has a
    // list, which is not the same as a list with no ids.
    for (const auto* source : {&words_of(settings_reply), &settings_of(settings_reply)})
        if (const auto* ids = json::array_at(*source, "enabledReportPromptIds")) return strings_of(*ids);
    return std::nullopt;
}

std::optional<std::string> default_template_id(const json::Json& settings_reply) {
    if (auto id = json::string_at(words_of(settings_reply), "defaultReportPromptId")) return id;
    return json::string_at(settings_of(settings_reply), "defaultReportPromptId");
}

json::Json report_prompts_body(const json::Json& settings_reply) {
    const auto& settings = settings_of(settings_reply);
    json::Json body = {{"includeAllTemplates", true}};
    // Only settings that are strings are copied; with no settings at all, the body holds just
    // "includeAllTemplates".
    for (const char* key : {"consultationLanguage", "appLanguage", "doctorSpecialty"})
        if (auto value = json::string_at(settings, key)) body[key] = *value;
    return body;
}

TemplateList template_list_of(const json::Json& settings_reply, const json::Json& prompts_reply) {
    const auto& settings = settings_of(settings_reply);
    TemplateList list;
    list.templates = mode::enabled_templates(templates_of(prompts_reply, json::string_at(settings, "appLanguage")),
                                             enabled_template_ids(settings_reply));
    list.default_id = default_template_id(settings_reply);
    list.language = json::string_at(settings, "consultationLanguage");
    list.font = ReportFont::from_settings(settings);
    list.specialty = non_empty_string(settings, "specialty");
    // "doctorSpecialty" is used only when "specialty" is absent or empty.
    if (!list.specialty) list.specialty = non_empty_string(settings, "doctorSpecialty");
    list.edl_radiology = is_edl_radiology(settings);
    list.diagnostic_radiology = is_diagnostic_radiology(settings);
    if (auto dpi = json::string_at(settings, "dpi"); dpi && has_visible_text(*dpi))
        list.dpi = std::string(text::trim(*dpi));
    // Segmented transcription is on unless the setting is an explicit false; an absent value
    // leaves it on.
    list.segmented_transcription = json::bool_at(settings, "segmentedTranscription") != false;
    // This comes from the prompts reply, unlike the values above it, which are read from the
    // settings.
    list.viewer_email = json::string_at(prompts_reply, "viewerEmail");
    return list;
}

}  // namespace quorvel::api
