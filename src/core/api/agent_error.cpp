/*
 * Turns an AgentError into its French text by visiting the variant with one call operator per
 * case, so a case added to the variant does not compile until it gets its text here.
 */
#include "core/api/agent_error.hpp"

#include <fmt/format.h>

namespace quorvel {
namespace {

struct TextOf {
    std::string operator()(const AgentError::NotConfigured&) const { return "API Quorvel non configurée"; }
    std::string operator()(const AgentError::Unauthorized&) const { return "jeton refusé (HTTP 401)"; }
    std::string operator()(const AgentError::Http& http) const {
        auto text = fmt::format("{} : HTTP {}", http.name, http.status);
        // Only the absence of a message is tested: an empty one still adds the dash, with nothing
        // after it.
        if (http.message) text += fmt::format(" \u2014 {}", *http.message);
        return text;
    }
    std::string operator()(const AgentError::UnknownRegistry&) const { return "registre inconnu"; }
    std::string operator()(const AgentError::Timeout& timeout) const {
        return fmt::format("pas de réponse après {} s", timeout.seconds);
    }
    std::string operator()(const AgentError::Network& network) const { return "réseau : " + network.text; }
    std::string operator()(const AgentError::Other& other) const { return other.text; }
    std::string operator()(const AgentError::Io& io) const { return io.text; }
};

}  // namespace

std::string AgentError::text() const { return std::visit(TextOf{}, value_); }

}  // namespace quorvel
