/*
 * Compiles patterns with PCRE2 and runs searches and replacements with them. Regex::find is the
 * one place that calls the matcher; the tests and replacements build on it and pass its reason for
 * giving up on through TRY. Compiled code is shared read-only, while each thread has its own
 * Scratch, which the next search on that thread overwrites. Pattern puts a compile on first use
 * and a cheap byte filter in front of the same calls.
 */
#include "base/regex.hpp"

#include "base/text.hpp"

// Must stand before pcre2.h: it makes the unsuffixed names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::regex {

// Held through a shared pointer to const, so copies of a Regex share one compiled pattern, freed
// with the last of them.
struct Regex::Code {
    pcre2_code* code = nullptr;
    Limits limits;
    std::uint32_t capture_count = 0;

    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Without PCRE2_DOLLAR_ENDONLY, "$" would also match before a line break that ends the subject.
constexpr std::uint32_t compile_options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
// One pair for the whole match and one for each group, 16 in all. Since compile refuses patterns
// with more groups, the match data always has room for every span.
constexpr std::uint32_t scratch_pairs = max_groups + 1;

// What one thread needs for matching: match data, and a match context that carries the limits and a JIT stack
// larger than the default 32 KiB on the machine stack. Kept per thread, so that a search allocates nothing.
class Scratch {
public:
    Scratch()
        : data_(pcre2_match_data_create(scratch_pairs, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr)) {
        // If the stack could not be created, JIT code keeps using the machine stack.
        if (stack_) pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    ~Scratch() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
        pcre2_match_data_free(data_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    pcre2_match_data* data() const { return data_; }
    // The limits belong to the pattern but the context to the thread, so they are set again before
    // each search; otherwise those of the last pattern used would apply.
    pcre2_match_context* context(const Limits& limits) const {
        pcre2_set_match_limit(context_, limits.match_limit);
        pcre2_set_depth_limit(context_, limits.depth_limit);
        return context_;
    }

private:
    pcre2_match_data* data_;
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};

Scratch& scratch() {
    thread_local Scratch instance;
    return instance;
}

GaveUp reason_of(int code) {
    switch (code) {
        case PCRE2_ERROR_MATCHLIMIT: return GaveUp::MatchLimit;
        case PCRE2_ERROR_DEPTHLIMIT: return GaveUp::DepthLimit;
        case PCRE2_ERROR_HEAPLIMIT: return GaveUp::HeapLimit;
        case PCRE2_ERROR_JIT_STACKLIMIT: return GaveUp::JitStackLimit;
        default: return GaveUp::Other;
    }
}

std::string error_message(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    return length < 0 ? fmt::format("error {}", code) : std::string(reinterpret_cast<char*>(buffer), length);
}

// A replacement text read once into literal pieces and group references.
struct Piece {
    // A view into the replacement text, which must outlive the pieces. It is empty when group is
    // set.
    std::string_view literal;
    std::optional<std::size_t> group;
};

// Cuts the text at each reference: "a$1$$" becomes the literal "a", group 1 and the literal "$". A
// "$" that starts no complete form, as in "$x" or "${1", stays as text.
std::vector<Piece> parse_replacement(std::string_view replacement) {
    std::vector<Piece> pieces;
    std::size_t literal_start = 0, i = 0;
    auto flush = [&](std::size_t until) {
        if (until > literal_start) pieces.push_back({replacement.substr(literal_start, until - literal_start), {}});
    };
    auto is_digit = [&](std::size_t at) {
        return at < replacement.size() && replacement[at] >= '0' && replacement[at] <= '9';
    };
    while (i < replacement.size()) {
        if (replacement[i] != '$') {
            ++i;
            continue;
        }
        bool braced = i + 1 < replacement.size() && replacement[i + 1] == '{';
        // For "${12}" at 0, digits is 2 and end stops at 4, on the brace; reading resumes at 5.
        // All digits in a row are taken, so "$10" means group 10, and group 1 before a zero is
        // written "${1}0".
        std::size_t digits = i + (braced ? 2 : 1), end = digits;
        while (is_digit(end)) ++end;
        bool closed = !braced || (end < replacement.size() && replacement[end] == '}');
        if (end > digits && closed) {
            flush(i);
            pieces.push_back({{}, std::stoul(std::string(replacement.substr(digits, end - digits)))});
            i = literal_start = end + (braced ? 1 : 0);
        } else if (i + 1 < replacement.size() && replacement[i + 1] == '$') {
            flush(i + 1);  // Keep one "$", drop the other.
            i = literal_start = i + 2;
        } else {
            ++i;
        }
    }
    flush(replacement.size());
    return pieces;
}

}  // namespace

std::string_view describe(GaveUp reason) {
    switch (reason) {
        case GaveUp::MatchLimit: return "match limit reached";
        case GaveUp::DepthLimit: return "depth limit reached";
        case GaveUp::HeapLimit: return "heap limit reached";
        case GaveUp::JitStackLimit: return "JIT stack exhausted";
        case GaveUp::Other: return "matching failed";
    }
    return "matching failed";
}

std::optional<std::string_view> Match::group(std::size_t index) const {
    // Group 2 has its start in spans_[4] and its end in spans_[5]. The index is checked first,
    // which keeps the lookup inside the array.
    if (index > groups_ || spans_[2 * index] == std::string_view::npos) return std::nullopt;
    return subject_.substr(spans_[2 * index], spans_[2 * index + 1] - spans_[2 * index]);
}

Result<Regex, std::string> Regex::compile(std::string_view pattern, Limits limits) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    // The library's default line ending is chosen when it is built, so it is fixed here for all
    // platforms.
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), compile_options,
                                     &error, &offset, context);
    pcre2_compile_context_free(context);
    if (!code) return fail(fmt::format("{} at offset {}", error_message(error), offset));
    // Without JIT support on the platform the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto compiled = std::make_shared<Code>();
    // From here on compiled owns the code, so the return for too many groups below frees it as
    // well.
    compiled->code = code;
    compiled->limits = limits;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
    if (compiled->capture_count > max_groups) return fail(fmt::format("more than {} groups", max_groups));
    return Regex(std::shared_ptr<const Code>(std::move(compiled)));
}

Regex::Regex(std::string_view pattern, Limits limits) {
    auto compiled = compile(pattern, limits);
    if (!compiled) {
        std::fprintf(stderr, "regex: the pattern %.*s does not compile: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), compiled.error().c_str());
        std::abort();
    }
    code_ = std::move(compiled->code_);
}

Result<std::optional<Match>, GaveUp> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) return std::optional<Match>{};
    Scratch& local = scratch();
    pcre2_match_data* data = local.data();
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                         local.context(code_->limits));
    // No match is an ordinary answer; the other negative codes mean that the search ended without
    // one.
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
    if (rc < 0) return fail(reason_of(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // The offsets are copied because the next search on this thread reuses the match data. A
    // replacer may thus run searches of its own while it holds a Match. The Match still views the
    // subject, which must outlive it.
    Match::Spans spans;
    spans.fill(std::string_view::npos);
    // Goes by the pattern's group count and not by rc, which leaves out unset groups at the end.
    // Two groups mean six offsets.
    for (std::size_t i = 0; i < 2 * (code_->capture_count + 1); ++i)
        if (ovector[i] != PCRE2_UNSET) spans[i] = ovector[i];
    return std::optional<Match>{Match(subject, spans, code_->capture_count)};
}

Result<bool, GaveUp> Regex::is_match(std::string_view subject) const {
    auto found = TRY(find(subject));
    return found.has_value();
}

Result<std::string, GaveUp> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string text(subject);
    TRY(replace_all_in(text, replacement));
    return text;
}

Result<bool, GaveUp> Regex::replace_all_in(std::string& text, std::string_view replacement) const {
    // Most texts hold no match of most patterns: they cost one search and no copy.
    auto first = TRY(find(text));
    if (!first) return false;
    std::vector<Piece> pieces = parse_replacement(replacement);
    auto replaced = TRY(replace_from(text, std::move(*first), [&](const Match& match, std::string& out) {
        for (const Piece& piece : pieces) {
            if (!piece.group) {
                out += piece.literal;
            } else if (auto group = match.group(*piece.group)) {
                out += *group;
            }
        }
    }));
    // The text changes only here, after the last search: the matches view it while the result is
    // built, and giving up has already returned.
    text = std::move(replaced);
    return true;
}

Result<std::string, GaveUp> Regex::replace_all(std::string_view subject, const Replacer& replace) const {
    auto first = TRY(find(subject));
    if (!first) return std::string(subject);
    return replace_from(subject, std::move(*first), replace);
}

// Here copied marks how much of the subject is dealt with, and from is where the next search
// starts. With "[0-9]+" replaced by "#", "a1b22" gives "a#" with copied at 2, then "a#b#" with
// copied at 5.
Result<std::string, GaveUp> Regex::replace_from(std::string_view subject, Match first, const Replacer& replace) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0, from = 0;
    std::optional<Match> found = std::move(first);
    while (found) {
        out.append(subject, copied, found->start() - copied);
        replace(*found, out);
        copied = from = found->end();
        // Searching again from the same place would find the same empty match forever. With "x*"
        // replaced by "-", "ab" grows as "-a", "-a-b" and "-a-b-", where the end of the subject
        // stops the loop.
        if (found->end() == found->start()) {
            // An empty match: step over one character so that the search moves on.
            if (from == subject.size()) break;
            text::decode(subject, from);
            out.append(subject, copied, from - copied);
            copied = from;
        }
        found = TRY(find(subject, from));
    }
    out.append(subject, copied);
    return out;
}

// Callers that arrive during the compile wait for it. The byte table is filled under the same
// guard, so it may be read without a lock after get. A pattern that does not compile ends the
// process at its first use, not at program start.
const Regex& Pattern::get() const {
    std::call_once(once_, [this] {
        compiled_.emplace(source_, limits_);
        for (const char* c = needs_one_of_; c && *c; ++c) needed_[static_cast<unsigned char>(*c)] = true;
    });
    return *compiled_;
}

// True means only that a match is possible, and is the answer for every subject when no characters
// were listed.
bool Pattern::may_match(std::string_view subject, std::size_t from) const {
    if (!needs_one_of_) return true;
    get();
    // A single listed character is left to memchr, several to the table. The check on from keeps
    // the unsigned subtraction from wrapping when from lies past the end.
    if (needs_one_of_[0] != 0 && needs_one_of_[1] == 0)
        return from < subject.size() && std::memchr(subject.data() + from, needs_one_of_[0], subject.size() - from);
    for (std::size_t i = from; i < subject.size(); ++i)
        if (needed_[static_cast<unsigned char>(subject[i])]) return true;
    return false;
}

Result<std::optional<Match>, GaveUp> Pattern::find(std::string_view subject, std::size_t from) const {
    // A subject the filter rules out is answered as no match, so it can never give up.
    if (!may_match(subject, from)) return std::optional<Match>{};
    return get().find(subject, from);
}

Result<bool, GaveUp> Pattern::is_match(std::string_view subject) const {
    if (!may_match(subject)) return false;
    return get().is_match(subject);
}

Result<bool, GaveUp> Pattern::replace_all_in(std::string& text, std::string_view replacement) const {
    if (!may_match(text)) return false;
    return get().replace_all_in(text, replacement);
}

}  // namespace quorvel::regex
