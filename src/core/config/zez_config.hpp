#pragma once
// Settings of the vision field locator, kept under "zez" in config.json.
#include <optional>
#include <string>
#include <type_traits>

#include "base/json_record.hpp"

namespace quorvel {

struct ZezConfig {
    // The direct road to the vision model; the key travels only there.
    static constexpr std::string_view default_endpoint = "https://openrouter.ai/api/alpha/decisions";
    static constexpr std::string_view default_model = "typesafe/zez-1.14";

    // The user's own key for the model-routing service.
    std::optional<std::string> api_key;
    std::string endpoint{default_endpoint};
    std::string model{default_model};
    // Lowest visibility score that counts as visible.
    double min_visible = 0.6;
    // Kept with the settings; nothing depends on them yet.
    std::optional<std::string> note_instructions;
    std::optional<std::string> code_instructions;

    // The configured key when it holds more than white space, else OPENROUTER_API_KEY under the same condition
    // (and valid UTF-8); both as stored, untrimmed.
    std::optional<std::string> key() const;

    bool operator==(const ZezConfig&) const = default;
};

constexpr auto json_record(std::type_identity<ZezConfig>) {
    using json::field, json::nullable;
    return json::record("ZezConfig", field("apiKey", &ZezConfig::api_key, nullable),
                        field("endpoint", &ZezConfig::endpoint), field("model", &ZezConfig::model),
                        field("minVisible", &ZezConfig::min_visible),
                        field("noteInstructions", &ZezConfig::note_instructions, nullable),
                        field("codeInstructions", &ZezConfig::code_instructions, nullable));
}

}  // namespace quorvel
