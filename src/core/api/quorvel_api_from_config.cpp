// Kept apart from the client itself, so that a program that never reads the configuration links without it.
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {

std::optional<QuorvelApi> QuorvelApi::from_config(const AgentConfig& config) {
    if (config.transcriber != "quorvel") return std::nullopt;
    if (!config.api_token || config.api_token->empty() || !config.api_url) return std::nullopt;
    auto api = create(config.api_base(), *config.api_url, *config.api_token).text_field(config.text_field);
    api.spoken_punctuation_ = config.spoken_punctuation;
    if (config.request_limit_ms) return api.waiting_at_most(std::chrono::milliseconds(*config.request_limit_ms));
    return api;
}

}  // namespace quorvel
