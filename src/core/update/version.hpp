#pragma once
// Release versions like "0.2.0" or "0.2.0-rc.1", ordered as semantic versions: numbers compare as numbers, and a
// pre-release comes before its release.
#include <optional>
#include <string_view>

namespace quorvel::update {

// Whether `candidate` is a later version than `running`; none when either is not a version.
std::optional<bool> newer(std::string_view candidate, std::string_view running);

}  // namespace quorvel::update
