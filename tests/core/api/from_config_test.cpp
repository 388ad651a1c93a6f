/*
 * Checks when QuorvelApi::from_config yields a client from an AgentConfig, and which values that
 * client then carries. Both tests start from the same complete, accepted configuration and change
 * one field of it, so a different result points to that one change.
 */
#include <gtest/gtest.h>

#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
namespace {

AgentConfig signed_in() {
    AgentConfig config;
    config.transcriber = "quorvel";
    config.api_token = "secret";
    config.api_url = "https://server.quorvel.example/api/transcribeAudioPromptFromStorage";
    config.text_field = "transcript";
    return config;
}

TEST(FromConfig, GivesAClientOnlyForASignedInQuorvelConfiguration) {
    struct Case {
        const char* what;
        void (*change)(AgentConfig&);
        bool client;
    };
    // Absent and empty differ for the address only: an empty api_url still gives a client, a
    // missing one does not, while the token must be there and hold text. The transcriber name is
    // matched exactly, so a capital or a trailing blank is enough to refuse it.
    const Case cases[] = {
        {"signed in", [](AgentConfig&) {}, true},
        {"empty api url", [](AgentConfig& c) { c.api_url = ""; }, true},
        {"mock transcriber", [](AgentConfig& c) { c.transcriber = "mock"; }, false},
        {"transcriber in capitals", [](AgentConfig& c) { c.transcriber = "Quorvel"; }, false},
        {"transcriber with a blank", [](AgentConfig& c) { c.transcriber = "quorvel "; }, false},
        {"empty token", [](AgentConfig& c) { c.api_token = ""; }, false},
        {"no token", [](AgentConfig& c) { c.api_token.reset(); }, false},
        {"no api url", [](AgentConfig& c) { c.api_url.reset(); }, false},
    };
    for (const auto& row : cases) {
        // Built anew for each row, so that the change of one row does not reach the next.
        auto config = signed_in();
        row.change(config);
        EXPECT_EQ(QuorvelApi::from_config(config).has_value(), row.client) << row.what;
    }
}

TEST(FromConfig, TakesTheBaseTokenAndSettingsOfTheConfiguration) {
    auto config = signed_in();
    config.spoken_punctuation = false;
    auto api = QuorvelApi::from_config(config);
    ASSERT_TRUE(api);
    // The base is the address without its last path part, whereas api_url() keeps the whole
    // address.
    EXPECT_EQ(api->base(), "https://server.quorvel.example/api");
    EXPECT_EQ(api->api_url(), *config.api_url);
    EXPECT_EQ(api->token(), "secret");
    EXPECT_EQ(api->text_field(), "transcript");
    EXPECT_FALSE(api->spoken_punctuation());
}

}  // namespace
}  // namespace quorvel
