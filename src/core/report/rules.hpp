#pragma once
// Running the pattern constants. The renderings never fail: where the engine gives up on a text, the step that
// needed it is skipped (the text stays as it was) and a warning says which pattern it was.
#include "base/regex.hpp"
#include "core/report/patterns.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::report_html {

// Every match replaced; the text unchanged when the engine gives up.
std::string replace_all(const regex::Pattern& pattern, std::string text, std::string_view replacement);
// Each rule in turn replaces all its matches in the text; a rule that the engine gives up on changes nothing.
std::string apply_rules(std::string text, std::span<const Rule> rules);
// The first match at or after `from`; none also when the engine gave up.
std::optional<regex::Match> find(const regex::Pattern& pattern, std::string_view text, std::size_t from = 0);
// Whether the pattern matches; `when_unsure` when the engine gave up.
bool matches(const regex::Pattern& pattern, std::string_view text, bool when_unsure);

}  // namespace quorvel::report_html
