/*
 * Calls the server functions for dictation, field mappings, the registry and report templates.
 * Each function follows the same path: a request body is built, here or by the helpers of
 * account_requests, the client sends it, and the reply is either returned as JSON or read into a
 * typed value. A failed call ends the function early with its error. No state is kept between
 * calls, so templates() and selected_template_id() each fetch the settings anew.
 */
#include "core/api/account_functions.hpp"

#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

ApiResult<json::Json> get_user_settings(const QuorvelApi& client) {
    return client.call_with_timeout("getUserSettings", json::Json::object(), user_settings_timeout);
}

}  // namespace

ApiResult<live::LiveToken> realtime_token_with(const QuorvelApi& client, bool fallback) {
    return live_token_of(
        TRY(client.call_with_timeout("getRealtimeToken", realtime_token_body(fallback), realtime_token_timeout)));
}

ApiResult<std::string> format_radiology_take(const QuorvelApi& client, std::string_view take, std::string_view before,
                                             std::string_view after,
                                             const std::optional<ReportTemplate>& report_template, bool dictation) {
    auto body = format_take_body(take, before, after, report_template, dictation);
    // The time-out is computed from the take itself, whereas the other calls in this file that set
    // one use a fixed value.
    return formatted_text_of(TRY(client.call_with_timeout("formatRadiologyTake", body, format_take_timeout(take))));
}

ApiResult<json::Json> axenita_sections(const QuorvelApi& client, std::string_view report_id) {
    return client.call_with_timeout("axenita/reportSections", {{"reportId", report_id}}, axenita_sections_timeout);
}

ApiResult<FieldMap> field_map(const QuorvelApi& client, std::string_view software, std::span<const std::string> titles,
                              std::span<const std::string> headings) {
    json::Json body = {{"software", software}, {"titles", json::Json(titles)}, {"headings", json::Json(headings)}};
    // The reply is checked by parse_field_map, so an error here can come from the call or from
    // reading its answer.
    return parse_field_map(TRY(client.call_with_timeout("ehrMappings/fieldMap", body, field_map_timeout)));
}

ApiResult<MappingValues> ehr_mapping_content(const QuorvelApi& client, std::string_view report_id,
                                             std::span<const ehr_mapping::Target> targets) {
    auto body = mapping_content_body(report_id, targets);
    return mapping_values_of(TRY(client.call_with_timeout("ehrMappings/content", body, mapping_content_timeout)));
}

ApiResult<json::Json> ehr_mappings_mine(const QuorvelApi& client, std::span<const std::string> origins) {
    return client.call_with_timeout("ehrMappings/mine", {{"origins", json::Json(origins)}}, mapping_list_timeout);
}

ApiResult<std::string> ehr_mapping_save(const QuorvelApi& client, const json::Json& mapping) {
    auto reply = TRY(client.call_with_timeout("ehrMappings/save", {{"mapping", mapping}}, mapping_save_timeout));
    auto id = json::string_at(reply, "id");
    // A reply without a string "id" is reported as a failure even though the server answered,
    // because the caller would have nothing to refer to the mapping by.
    if (!id) return fail(AgentError::other("identifiant absent de la réponse"));
    return *id;
}

ApiResult<json::Json> zez(const QuorvelApi& client, const json::Json& request) {
    return client.call_with_timeout("ehrMappings/zez", request, zez_timeout);
}

ApiResult<void> dpi_usage(const QuorvelApi& client, std::string_view software) {
    // The reply's content is ignored, but a failed call is still reported to the caller.
    TRY(client.call_with_timeout("ehrMappings/usage", {{"software", software}}, dpi_usage_timeout));
    return {};
}

ApiResult<FillPlan> registry_fill_plan(const QuorvelApi& client, std::string_view text,
                                       const std::optional<std::string>& report_id,
                                       const registry_fvsr::RegistryPageInfo& page,
                                       const std::optional<std::vector<json::Json>>& fields) {
    // Unlike the other calls, this one takes the reply as raw text, which parse_fill_plan reads.
    // Its errors pass through map_plan_error first, so callers see the mapped error and not the
    // client's own.
    auto reply =
        client.call_for_text("registryFillPlan", fill_plan_body(report_id, text, page, fields), fill_plan_timeout);
    if (!reply) return fail(map_plan_error(std::move(reply).error()));
    return parse_fill_plan(*reply);
}

ApiResult<std::string> extract_patient_record(const QuorvelApi& client, std::string_view page_text) {
    return patient_record_of(
        TRY(client.call_with_timeout("extractPatientRecord", {{"pageText", page_text}}, patient_record_timeout)));
}

ApiResult<TemplateList> templates(const QuorvelApi& client) {
    // The settings must come first, since the body of the prompts request is built from them. The
    // two calls run in sequence, so their time-outs add up: 30 + 60 = 90 seconds.
    auto settings = TRY(get_user_settings(client));
    auto prompts =
        TRY(client.call_with_timeout("getReportPrompts", report_prompts_body(settings), report_prompts_timeout));
    return template_list_of(settings, prompts);
}

ApiResult<std::optional<std::string>> selected_template_id(const QuorvelApi& client) {
    return default_template_id(TRY(get_user_settings(client)));
}

ApiResult<json::Json> user_settings(const QuorvelApi& client) {
    // This goes through call() and not get_user_settings, so user_settings_timeout does not apply
    // here.
    return member_or_null(TRY(client.call("getUserSettings", json::Json::object())), "settings");
}

ApiResult<void> remember_template(const QuorvelApi& client, std::string_view template_id) {
    // Only this one member is sent, under the key that default_template_id looks for.
    TRY(client.call("setUserSettings", {{"settings", {{"defaultReportPromptId", template_id}}}}));
    return {};
}

}  // namespace quorvel::api
