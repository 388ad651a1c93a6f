#pragma once
// Regular expressions: the project's one engine, PCRE2 compiled to machine code (JIT) where the platform allows.
//
// Patterns are UTF-8 with Unicode classes: "\s" is Unicode white space, "\p{L}" letters, "\b" a Unicode word
// boundary. Lines end at "\n" only; "$" without "(?m)" matches at the very end only. Invalid UTF-8 in a subject
// never fails a match: such bytes simply match nothing.
//
// Matching is bounded: past its limits the engine gives up, and every call says so as a value, so that a caller
// can skip the step and keep its text rather than wait on a pathological input.
//
// A compiled Regex is immutable and may be used from any number of threads at once.
#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::regex {

// Why a match was abandoned without an answer.
enum class GaveUp { MatchLimit, DepthLimit, HeapLimit, JitStackLimit, Other };
std::string_view describe(GaveUp reason);

struct Limits {
    // Backtracking steps of one search (PCRE2's own default).
    std::uint32_t match_limit = 10'000'000;
    // Nested backtracking depth of one search.
    std::uint32_t depth_limit = 1'000'000;
};

// Patterns have at most this many groups; one with more does not compile.
constexpr std::size_t max_groups = 15;

// One match: the spans of the whole match (group 0) and of each group, in the subject it was found in.
class Match {
public:
    using Spans = std::array<std::size_t, 2 * (max_groups + 1)>;
    Match(std::string_view subject, const Spans& spans, std::size_t groups)
        : subject_(subject), spans_(spans), groups_(groups) {}

    std::size_t start() const { return spans_[0]; }
    std::size_t end() const { return spans_[1]; }
    std::string_view text() const { return subject_.substr(start(), end() - start()); }
    std::size_t group_count() const { return groups_; }
    // None when the group took no part in the match (or does not exist).
    std::optional<std::string_view> group(std::size_t index) const;

private:
    std::string_view subject_;
    Spans spans_;  // Start and end of each group; an unset group holds npos twice.
    std::size_t groups_;
};

class Regex {
public:
    // Fails with the engine's message and the offset of the fault in the pattern.
    static Result<Regex, std::string> compile(std::string_view pattern, Limits limits = {});
    // For patterns written in the program: one that does not compile is a programming error and ends the process.
    explicit Regex(std::string_view pattern, Limits limits = {});

    // The leftmost match that starts at or after `from`. Look-behind sees the text before `from`, and "\G"
    // matches at `from`.
    Result<std::optional<Match>, GaveUp> find(std::string_view subject, std::size_t from = 0) const;
    Result<bool, GaveUp> is_match(std::string_view subject) const;

    // Every match, left to right and without overlap, replaced. In `replacement`, "$1" and "${1}" stand for a
    // group's text (empty when unset) and "$$" for "$".
    Result<std::string, GaveUp> replace_all(std::string_view subject, std::string_view replacement) const;
    // The same in place; says whether anything was replaced. On giving up, `text` is left as it was.
    Result<bool, GaveUp> replace_all_in(std::string& text, std::string_view replacement) const;
    // The same, with each match's replacement appended to `out` by `replace`.
    using Replacer = std::function<void(const Match&, std::string& out)>;
    Result<std::string, GaveUp> replace_all(std::string_view subject, const Replacer& replace) const;

private:
    struct Code;
    Result<std::string, GaveUp> replace_from(std::string_view subject, Match first, const Replacer& replace) const;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

// A pattern constant: compiled by the first call that needs it, under a once-only guard, then shared read-only
// for the life of the process. Declare it at namespace scope:
//     inline const regex::Pattern heading{"^#{1,6}\\s+(.*)$", "#"};
// The optional second argument lists characters of which every match holds at least one: a subject without
// any of them is answered without running the engine, which matters for patterns tried on every line.
class Pattern {
public:
    constexpr explicit Pattern(const char* source, const char* needs_one_of = nullptr, Limits limits = {})
        : source_(source), needs_one_of_(needs_one_of), limits_(limits) {}
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    const Regex& get() const;
    const Regex* operator->() const { return &get(); }
    const char* source() const { return source_; }

    // False when no match can start at or after `from`.
    bool may_match(std::string_view subject, std::size_t from = 0) const;
    Result<std::optional<Match>, GaveUp> find(std::string_view subject, std::size_t from = 0) const;
    Result<bool, GaveUp> is_match(std::string_view subject) const;
    Result<bool, GaveUp> replace_all_in(std::string& text, std::string_view replacement) const;

private:
    const char* source_;
    const char* needs_one_of_;
    Limits limits_;
    mutable std::once_flag once_;
    mutable std::optional<Regex> compiled_;
    mutable std::array<bool, 256> needed_{};  // Indexed by byte; filled with compiled_.
};

}  // namespace quorvel::regex
