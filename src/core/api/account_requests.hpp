#pragma once
// Request bodies and reply readers of the EHR, registry, patient-record, radiology, template and live-token
// functions: pure JSON. The functions that send them are in account_functions.hpp.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/records/live_token.hpp"
#include "core/api/records/mapping_target.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel::api {

json::Json realtime_token_body(bool fallback);
// Only a "gemini" provider with a string "wsUrl" gives a token; the scribe and ultimed engines are relays.
ApiResult<live::LiveToken> live_token_of(const json::Json& reply);

json::Json format_take_body(std::string_view take, std::string_view before, std::string_view after,
                            const std::optional<ReportTemplate>& report_template, bool dictation);
// A minute, and half a minute more for each thousand characters beyond the first, at most three minutes.
Duration format_take_timeout(std::string_view take);
// The reply's "text" as it came; the empty text without one.
std::string formatted_text_of(const json::Json& reply);

// One object per target key (the first target of a key wins), in the targets' order.
json::Json mapping_content_body(std::string_view report_id, std::span<const ehr_mapping::Target> targets);
using MappingValues = std::unordered_map<std::string, json::Json>;
ApiResult<MappingValues> mapping_values_of(const json::Json& reply);

// The reply's "note", trimmed; empty when there is none.
std::string patient_record_of(const json::Json& reply);

// The template lists that the account enabled, and its default template: "dictionaryWords" first, then
// "settings".
std::optional<std::vector<std::string>> enabled_template_ids(const json::Json& settings_reply);
std::optional<std::string> default_template_id(const json::Json& settings_reply);
json::Json report_prompts_body(const json::Json& settings_reply);
TemplateList template_list_of(const json::Json& settings_reply, const json::Json& prompts_reply);

}  // namespace quorvel::api
