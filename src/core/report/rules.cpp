/*
 * Turns the engine's refusals into plain values plus a logged warning, so that callers have no
 * error to handle. apply_rules runs on replace_all and passes the text from rule to rule, so a
 * later rule sees what the earlier ones wrote and the order of the rules matters.
 */
#include "core/report/rules.hpp"

#include "base/log.hpp"

namespace quorvel::report_html {
namespace {

constexpr std::string_view log_target = "quorvel_agent::report_html";

void warn_gave_up(const regex::Pattern& pattern, regex::GaveUp reason) {
    log::warn(log_target, "pattern skipped ({}): {}", regex::describe(reason), pattern.source());
}

}  // namespace

std::string replace_all(const regex::Pattern& pattern, std::string text, std::string_view replacement) {
    auto replaced = pattern.replace_all_in(text, replacement);
    if (!replaced) warn_gave_up(pattern, replaced.error());
    return text;
}

std::string apply_rules(std::string text, std::span<const Rule> rules) {
    for (const Rule& rule : rules) text = replace_all(rule.pattern, std::move(text), rule.replacement);
    return text;
}

// To the caller, giving up looks the same as no match; only the log tells them apart.
std::optional<regex::Match> find(const regex::Pattern& pattern, std::string_view text, std::size_t from) {
    auto found = pattern.find(text, from);
    if (found) return std::move(*found);
    warn_gave_up(pattern, found.error());
    return std::nullopt;
}

bool matches(const regex::Pattern& pattern, std::string_view text, bool when_unsure) {
    auto found = pattern.is_match(text);
    if (found) return *found;
    warn_gave_up(pattern, found.error());
    // The caller picks the answer that does least harm in its place: is_delimiter_row, for one,
    // passes false.
    return when_unsure;
}

}  // namespace quorvel::report_html
