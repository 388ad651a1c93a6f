#include "core/config/zez_config.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace quorvel {
namespace {

bool usable(std::string_view key) { return !text::trim(key).empty(); }

}  // namespace

std::optional<std::string> ZezConfig::key() const {
    if (api_key && usable(*api_key)) return api_key;
    const char* variable = std::getenv("OPENROUTER_API_KEY");
    if (variable == nullptr || !text::is_valid_utf8(variable) || !usable(variable)) return std::nullopt;
    return std::string(variable);
}

}  // namespace quorvel
