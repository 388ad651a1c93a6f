/*
 * Decides whether a form field shows a case item by folding both sides to one plain spelling and
 * then comparing them according to the item's kind. find_item picks the comparison: a number with
 * two parts is sought in one field first and then across two, another number as a whole token, and
 * other text as a substring or a cut beginning. The first match in the order of the given fields
 * wins, so that order decides between equal candidates.
 */
#include "core/ehr/guide_match.hpp"

#include <fmt/format.h>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace quorvel::guide_match {

namespace {

using ehr_mapping::TargetKind;

inline const regex::Pattern decimal_comma{"([0-9]),([0-9])", ","};
inline const regex::Pattern number{"[0-9]+(?:\\.[0-9]+)?"};

// A field that kept at least this much of a long text took the whole of it: some programs cut what they show.
constexpr std::size_t kept_beginning = 40;

// Dashes and quotes as the doctor's keyboard and the program's autocorrection write them.
void append_folded(std::string& out, char32_t c) {
    if (c == U'\u2013' || c == U'\u2014')
        out += '-';
    else if (c == U'\u2018' || c == U'\u2019')
        out += '\'';
    else
        text::append_utf8(out, c);
}

// Runs of white space (and the invisible U+FEFF) become one blank; none is left at either end.
std::string fold_characters(std::string_view lowered) {
    std::string out;
    bool pending_blank = false;
    // The loop has no increment because decode moves offset past the character it reads.
    for (std::size_t offset = 0; offset < lowered.size();) {
        char32_t c = text::decode(lowered, offset);
        if (text::is_white_space(c) || c == U'\uFEFF') {
            // The blank is only noted here and written before the next visible character, so a
            // trailing run is never written and a leading one is dropped while out is still empty.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        append_folded(out, c);
    }
    return out;
}

bool holds_text(std::string_view want, std::string_view have) {
    if (want.empty() || have.empty()) return false;
    if (have.find(want) != std::string_view::npos) return true;
    // A cut field must show at least 40 characters (not bytes) and be the exact beginning of the
    // wanted text; a shorter fragment proves too little.
    return text::scalar_length(have) >= kept_beginning && have.size() <= want.size() && want.starts_with(have);
}

// Comparing whole tokens keeps 7 from being found in 70 or in 7.5.
bool holds_token(std::string_view want, std::string_view have) {
    if (want.empty()) return false;
    for (const auto& token : tokens(have))
        if (token == want) return true;
    return false;
}

std::optional<ItemMatch> single(std::size_t node) { return ItemMatch{{node}, false}; }

template <class Test>
std::optional<ItemMatch> first_holding(std::span<const Field> fields, Test holds) {
    for (const auto& field : fields)
        if (field.editable && holds(normalize(field.text))) return single(field.node);
    return std::nullopt;
}

// "137/83" in one field, however it is spaced, and not as part of a longer number.
std::optional<ItemMatch> find_pair_in_one(std::span<const Field> fields, std::string_view first,
                                          std::string_view second) {
    // The lookarounds reject 1137/83, 137/835 and 137/83.5, yet accept 137/83 at the end of a
    // sentence. A pattern that does not compile counts as not found, so find_item still tries the
    // split form.
    auto pattern = regex::Regex::compile(fmt::format("(?<![0-9.]){}\\s*/\\s*{}(?![0-9]|\\.[0-9])", first, second));
    if (!pattern) return std::nullopt;
    return first_holding(fields, [&](const std::string& have) {
        auto found = pattern->is_match(have);
        return found && *found;
    });
}

// "137" in one field and "83" in another.
std::optional<ItemMatch> find_pair_split(std::span<const Field> fields, std::string_view first,
                                         std::string_view second) {
    for (const auto& head : fields) {
        if (!head.editable || !whole_value(head.text, first)) continue;
        // The halves must come from different elements, otherwise one field showing 80 would serve
        // as both parts of 80/80.
        for (const auto& tail : fields)
            if (tail.editable && tail.node != head.node && whole_value(tail.text, second))
                return ItemMatch{{head.node, tail.node}, true};
    }
    return std::nullopt;
}

}  // namespace

std::string base(std::string_view text) {
    auto folded = fold_characters(text::to_lower(text));
    (void)decimal_comma.replace_all_in(folded, "$1.$2");
    return std::string(text::trim(folded));
}

std::string normalize(std::string_view text) {
    // The marker is folded as well, because it is searched for in text that is already lowercase
    // and folded.
    auto marker = base(guide_case::marker);
    auto folded = base(text);
    std::string without;
    for (std::size_t from = 0;;) {
        auto at = folded.find(marker, from);
        without.append(folded, from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) break;
        // A blank takes the marker's place so that the words around it do not merge; the second
        // base call below shrinks any double blank this leaves.
        without += ' ';
        from = at + marker.size();
    }
    return std::string(text::trim(base(without)));
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> found;
    for (std::size_t from = 0; from <= text.size();) {
        auto match = number.find(text, from);
        if (!match || !*match) break;
        found.emplace_back((*match)->text());
        // Continues behind the match, so "1.2.3" gives "1.2" and "3"; from grows by at least one
        // each round, which guarantees an end.
        from = std::max((*match)->end(), from + 1);
    }
    return found;
}

bool whole_value(std::string_view a, std::string_view b) { return normalize(a) == normalize(b); }

std::optional<ItemMatch> find_item(std::span<const Field> fields, const guide_case::CaseItem& item) {
    if (item.kind == TargetKind::number && item.parts) {
        auto [first, second] = *item.parts;
        if (auto one = find_pair_in_one(fields, first, second)) return one;
        return find_pair_split(fields, first, second);
    }
    auto want = normalize(item.text);
    if (item.kind == TargetKind::number)
        return first_holding(fields, [&](const std::string& have) { return holds_token(want, have); });
    return first_holding(fields, [&](const std::string& have) { return holds_text(want, have); });
}

std::vector<std::string> remaining_case_texts_in(std::span<const Field> fields,
                                                 std::span<const guide_case::CaseItem> items) {
    std::vector<Field> every(fields.begin(), fields.end());
    // find_item skips fields that are not editable, so a copy with the flag set lets it see
    // read-only text too and leaves the caller's fields unchanged.
    for (auto& field : every) field.editable = true;
    std::vector<std::string> left;
    for (const auto& item : items)
        if (find_item(every, item)) left.emplace_back(item.text);
    return left;
}

}  // namespace quorvel::guide_match
