#pragma once
// The server functions of the EHR insertion routes, the registry, patient records, radiology live dictation and
// the account's report templates. Every function blocks its thread until the server answers or the call's
// time-out passes: never call one on the main thread.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/account_requests.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/fill_plan.hpp"
#include "core/api/records/registry.hpp"

namespace quorvel::api {

constexpr Duration realtime_token_timeout = std::chrono::seconds(30);
constexpr Duration axenita_sections_timeout = std::chrono::seconds(90);
constexpr Duration field_map_timeout = std::chrono::seconds(30);
constexpr Duration mapping_content_timeout = std::chrono::seconds(90);
constexpr Duration mapping_list_timeout = std::chrono::seconds(60);
constexpr Duration mapping_save_timeout = std::chrono::seconds(60);
constexpr Duration dpi_usage_timeout = std::chrono::seconds(20);
constexpr Duration fill_plan_timeout = std::chrono::seconds(120);
constexpr Duration patient_record_timeout = std::chrono::seconds(60);
constexpr Duration user_settings_timeout = std::chrono::seconds(30);
constexpr Duration report_prompts_timeout = std::chrono::seconds(60);
constexpr Duration zez_timeout = std::chrono::seconds(40);

// The credential of a live radiology session; `fallback` asks for the other speech service.
ApiResult<live::LiveToken> realtime_token_with(const QuorvelApi& client, bool fallback);
inline ApiResult<live::LiveToken> realtime_token(const QuorvelApi& client) {
    return realtime_token_with(client, false);
}

// A live take rewritten to fit the exam report around the caret; the time-out grows with the take.
ApiResult<std::string> format_radiology_take(const QuorvelApi& client, std::string_view take, std::string_view before,
                                             std::string_view after,
                                             const std::optional<ReportTemplate>& report_template, bool dictation);

// The report cut into the blocks of an Axenita record, as the server sends it.
ApiResult<json::Json> axenita_sections(const QuorvelApi& client, std::string_view report_id);
// Which page block receives each report heading.
ApiResult<FieldMap> field_map(const QuorvelApi& client, std::string_view software, std::span<const std::string> titles,
                              std::span<const std::string> headings);
// What the server wrote for each mapped field, by target key.
ApiResult<MappingValues> ehr_mapping_content(const QuorvelApi& client, std::string_view report_id,
                                             std::span<const ehr_mapping::Target> targets);
// The account's mappings for these page origins: the whole reply, whose "mappings" the mapping book reads.
ApiResult<json::Json> ehr_mappings_mine(const QuorvelApi& client, std::span<const std::string> origins);
// Saves one mapping (its JSON form) on the account; the server's id of it.
ApiResult<std::string> ehr_mapping_save(const QuorvelApi& client, const json::Json& mapping);
// The vision model's answer to a locator request, through the server, which holds the model's key.
ApiResult<json::Json> zez(const QuorvelApi& client, const json::Json& request);
// Tells the server that the account uses this EHR program.
ApiResult<void> dpi_usage(const QuorvelApi& client, std::string_view software);

ApiResult<FillPlan> registry_fill_plan(const QuorvelApi& client, std::string_view text,
                                       const std::optional<std::string>& report_id,
                                       const registry_fvsr::RegistryPageInfo& page,
                                       const std::optional<std::vector<json::Json>>& fields);

// The patient record found in the page's text, trimmed; empty when the page holds none.
ApiResult<std::string> extract_patient_record(const QuorvelApi& client, std::string_view page_text);

// The account's templates and settings; either call failing fails the whole.
ApiResult<TemplateList> templates(const QuorvelApi& client);
// The default template chosen in the web application, if any.
ApiResult<std::optional<std::string>> selected_template_id(const QuorvelApi& client);
// The account's "settings" object (null when the reply has none), to notice changes made in the web application.
ApiResult<json::Json> user_settings(const QuorvelApi& client);
// Remembers the template chosen in the agent as the account's default.
ApiResult<void> remember_template(const QuorvelApi& client, std::string_view template_id);

}  // namespace quorvel::api
