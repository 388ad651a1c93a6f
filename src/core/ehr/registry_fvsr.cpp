/*
 * Finds a headed block of labelled answers in a text and turns the answers into one plan step per
 * form question. scan() looks for the header line, then hands each following line to a
 * BlockReader, which stores raw answers under the last heading seen until a line fits nothing.
 * split() uses only the byte range of that result; steps() uses only the answers, which it cuts
 * into slots and then converts by kind. Both sides of a label or heading comparison go through
 * normalize(), and the table's side is computed once, on first use, and only read afterwards.
 */
#include "core/ehr/registry_fvsr.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "base/text_decompose.hpp"
#include "base/text_properties.hpp"

namespace quorvel::registry_fvsr {
namespace {

// Must itself be in the form that normalize() produces, because it is compared with that output
// directly; a capital or an accent here would never match.
constexpr std::string_view header = "donnees registre fvsr";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Empty text does not count as digits, so "2//1" is not taken for three counts.
bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

bool is_combining_accent(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case, ligatures opened, the typographic apostrophe made plain, and the accents dropped. Most lines of a
// registry block are plain ASCII, which needs no Unicode tables.
std::string folded(std::string_view text) {
    if (is_ascii(text)) return text::ascii_lower(text);
    // In the decomposed form an accent is a character of its own and can simply be skipped. The
    // ligatures have no canonical decomposition, hence their own cases below.
    auto decomposed = text::lower_decomposed(text);
    std::string out;
    out.reserve(decomposed.size());
    for (std::size_t offset = 0; offset < decomposed.size();) {
        auto c = text::decode(decomposed, offset);
        if (is_combining_accent(c)) continue;
        if (c == U'œ') {
            out += "oe";
        } else if (c == U'æ') {
            out += "ae";
        } else if (c == U'\u2019') {
            out += '\'';
        } else {
            text::append_utf8(out, c);
        }
    }
    return out;
}

std::string single_spaced(std::string_view text) {
    std::string out;
    for (auto word : text::words(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

std::string_view without_trailing_stops(std::string_view text) {
    // Each pass drops trailing white space and at most one stop, until a pass changes nothing:
    // "fils : ." becomes "fils : ", then "fils ", then "fils".
    while (true) {
        auto trimmed = text::trim_end(text);
        if (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ':')) trimmed.remove_suffix(1);
        if (trimmed.size() == text.size()) return text;
        text = trimmed;
    }
}

// The character that begins at `offset`, without moving.
char32_t peek(std::string_view text, std::size_t offset) { return text::decode(text, offset); }

std::size_t skip_white_space(std::string_view text, std::size_t offset) {
    while (offset < text.size()) {
        auto next = offset;
        if (!text::is_white_space(text::decode(text, next))) break;
        offset = next;
    }
    return offset;
}

// Where the "0" of a calibre that starts after the digit at `offset` stands: white space, "/", white space, "0",
// and no digit after it. None when the text goes on otherwise.
std::optional<std::size_t> calibre_zero(std::string_view text, std::size_t offset) {
    // In "3 / 0", read from offset 0, the slash is met at 2 and the zero at 4, so 4 is returned.
    // The caller resumes there and copies the "0" itself.
    auto at = skip_white_space(text, offset + 1);
    if (at >= text.size() || text[at] != '/') return std::nullopt;
    at = skip_white_space(text, at + 1);
    if (at >= text.size() || text[at] != '0') return std::nullopt;
    if (at + 1 < text.size() && is_digit(text[at + 1])) return std::nullopt;
    return at;
}

// The separators that may stand between thousands groups: space, no-break, thin and narrow no-break spaces.
std::size_t group_separator(std::string_view text, std::size_t offset) {
    // Returns the separator's length in bytes, as these spaces take one to three in UTF-8; 0 means
    // none and ends the caller's loop.
    for (std::string_view space : {" ", "\u00A0", "\u2009", "\u202F"})
        if (text.substr(offset).starts_with(space)) return space.size();
    return 0;
}

std::size_t digits_from(std::string_view text, std::size_t offset) {
    std::size_t end = offset;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - offset;
}

// The number's digits grow by the thousands groups that follow a run of one to three digits.
std::size_t with_thousands(std::string_view text, std::size_t end, std::string& digits) {
    // A run of four digits or more takes no groups, so "2024 100" stays two numbers. A group must
    // be exactly three digits long: "1 200" gives "1200", while "1 2000" is left as 1 and 2000.
    if (digits.size() > 3) return end;
    while (auto separator = group_separator(text, end)) {
        auto group = end + separator;
        if (digits_from(text, group) != 3) break;
        digits.append(text.substr(group, 3));
        end = group + 3;
    }
    return end;
}

std::optional<std::uint32_t> as_u32(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value is always small enough for the next
        // multiplication, however long the run of digits.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Gives at least one part, the whole text when the separator is absent, and keeps empty parts, so
// that later parts hold their position.
std::vector<std::string> split_on(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// The comparison forms of the table, computed once and shared read-only.
struct Normalized {
    std::array<std::string, 7> headings;
    std::array<std::string, field_count> labels;
    std::array<std::size_t, field_count> heading_of{};
};

const Normalized& normalized_table() {
    static const Normalized table = [] {
        Normalized built;
        for (std::size_t i = 0; i < headings.size(); ++i) built.headings[i] = normalize(headings[i]);
        for (std::size_t i = 0; i < field_count; ++i) {
            built.labels[i] = normalize(fields[i].label);
            // A heading missing from the list would give 7 here, which no heading line ever
            // yields, and its field could not be reached.
            auto heading = std::ranges::find(headings, fields[i].heading);
            built.heading_of[i] = static_cast<std::size_t>(heading - headings.begin());
        }
        return built;
    }();
    return table;
}

std::optional<std::size_t> heading_index(std::string_view normalized) {
    const auto& known = normalized_table().headings;
    auto found = std::ranges::find(known, normalized);
    if (found == known.end()) return std::nullopt;
    return static_cast<std::size_t>(found - known.begin());
}

std::optional<std::size_t> field_index(std::size_t heading, std::string_view key) {
    const auto& table = normalized_table();
    auto normalized_key = normalize(key);
    for (std::size_t i = 0; i < field_count; ++i)
        if (table.heading_of[i] == heading && table.labels[i] == normalized_key) return i;
    return std::nullopt;
}

// The reading of the block, line by line.
class BlockReader {
public:
    // False when the line ends the block (it is then not part of it).
    bool take(std::string_view cleaned, std::size_t line_end) {
        // Blank lines are accepted without moving `end_`, so those that follow the last entry stay
        // outside the block.
        if (cleaned.empty()) return true;
        auto normalized = normalize(cleaned);
        // Tested before the colon: "Fermeture :" is a heading once normalised, and would otherwise
        // be looked up as a label and end the block.
        if (auto heading = heading_index(normalized)) {
            heading_ = heading;
            end_ = line_end;
            return true;
        }
        auto colon = cleaned.find(':');
        // An entry needs a heading above it, because labels are searched only within the current
        // one. A labelled line straight after the header therefore ends the block.
        if (colon == std::string_view::npos || !heading_) return false;
        auto entry = field_index(*heading_, text::trim(cleaned.substr(0, colon)));
        if (!entry) return false;
        // Only the first colon separates, so the answer may hold others. A label that comes again
        // under its heading replaces the earlier answer.
        scan_.values[*entry] = std::string(text::trim(cleaned.substr(colon + 1)));
        end_ = line_end;
        return true;
    }

    void start(std::size_t line_start, std::size_t line_end) {
        start_ = line_start;
        end_ = line_end;
    }
    bool started() const { return start_.has_value(); }

    // Moves the result out, so it is to be called once, at the end. A header line alone still
    // makes a block, since start() sets both ends.
    Scan finish() {
        if (start_) scan_.block = std::pair{*start_, end_};
        return std::move(scan_);
    }

private:
    Scan scan_;
    std::optional<std::size_t> start_;
    std::size_t end_ = 0;
    std::optional<std::size_t> heading_;
};

// Whether the line starts as the header would, from its first few characters alone: this spares the narrative's
// lines the comparison form of the whole line, which a long report would otherwise pay for every line.
bool starts_like_header(std::string_view cleaned) {
    // Eight characters are read to compare four letters, as folding drops accents that are written
    // as separate characters and so shortens the prefix.
    constexpr std::size_t characters = 8;
    constexpr std::string_view start = header.substr(0, 4);
    std::size_t end = 0;
    for (std::size_t n = 0; n < characters && end < cleaned.size(); ++n) text::decode(cleaned, end);
    auto prefix = folded(cleaned.substr(0, end));
    // Accents alone at the start: the whole comparison decides.
    if (prefix.size() < start.size()) return true;
    return prefix.starts_with(start);
}

bool is_header(std::string_view cleaned) {
    // Each byte of the header's comparison form comes from at least one byte of the line: shorter lines of the
    // narrative need no comparison form.
    if (cleaned.size() < header.size() || !starts_like_header(cleaned)) return false;
    auto normalized = normalize(cleaned);
    // Only the beginning has to match: "Données registre FVSR (suite)" is a header too.
    return normalized.size() >= header.size() && normalized.starts_with(header);
}

// The whole answer must be one of these words, so "aucun drain" remains an answer. The test is
// made on each part after the cut: in "monobrin / - / 4-0" only the second question is left
// without a value.
bool means_no_answer(std::string_view answer) {
    static constexpr std::array<std::string_view, 8> words{
        "", "-", "aucun", "aucune", "sans objet", "non precise", "non precisee", "non renseigne"};
    return std::ranges::find(words, normalize(answer)) != words.end();
}

std::optional<std::string> count_value(std::string_view answer) {
    auto found = numbers(answer);
    // "350 ml" gives "350"; "2 ou 3" gives nothing rather than a choice between the two.
    if (!found || found->size() != 1) return std::nullopt;
    return std::to_string(found->front().value);
}

// "h" right after the first number, as in "1h30", "2 h", "3 heures"; "hours" or "hl" are no hours.
bool in_hours(std::string_view rest) {
    if (!rest.starts_with('h')) return false;
    if (rest.starts_with("heure")) return true;
    auto after = rest.substr(1);
    while (after.starts_with("eure")) after.remove_prefix(4);
    while (after.starts_with('s')) after.remove_prefix(1);
    return after.empty() || !text::is_alphabetic(peek(after, 0));
}

std::optional<std::string> minutes_value(std::string_view answer) {
    auto found = numbers(answer);
    if (!found || found->empty()) return std::nullopt;
    auto lower = text::to_lower(answer);
    // This offset was measured in the answer as written but is applied to its lower-case copy,
    // hence the check that follows.
    auto first_end = found->front().end;
    // Lower-casing may change byte lengths: the offset must still fall between two characters.
    if (first_end > lower.size() || (first_end < lower.size() && (lower[first_end] & 0xC0) == 0x80))
        return std::nullopt;
    auto rest = text::trim_start(std::string_view(lower).substr(first_end));
    if (!in_hours(rest)) {
        if (found->size() != 1) return std::nullopt;
        return std::to_string(found->front().value);
    }
    // "1h30" gives 1 * 60 + 30 = 90 and "2 h" gives 120, while "1h75" is refused. The sum is kept
    // in 64 bits, so the largest 32-bit hour count cannot wrap before the limit is tested.
    std::uint64_t minutes = 0;
    if (found->size() == 1) {
        minutes = std::uint64_t{found->front().value} * 60;
    } else if (found->size() == 2) {
        if ((*found)[1].value > 59) return std::nullopt;
        minutes = std::uint64_t{(*found)[0].value} * 60 + (*found)[1].value;
    } else {
        return std::nullopt;
    }
    if (minutes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return std::to_string(minutes);
}

std::optional<std::string> slot_value(const FormSlot& slot, std::string_view answer) {
    if (means_no_answer(answer)) return std::nullopt;
    switch (slot.kind) {
        case SlotKind::Count: return count_value(answer);
        case SlotKind::Minutes: return minutes_value(answer);
        case SlotKind::Choice:
        case SlotKind::Multiple:
        // Calibres are rewritten only here, after the answer has been cut: done earlier, "2/0/1"
        // would become "2-0/1" and no longer split into three counts.
        case SlotKind::Text: return slash_zero_to_dash(text::trim(answer));
    }
    return std::nullopt;
}

// Durations and counts are already plain digits by now and are typed like text. A new SlotKind
// needs a case here and in slot_value(), where without one it would get no value.
StepKind step_kind(SlotKind kind) {
    switch (kind) {
        case SlotKind::Choice: return StepKind::radio;
        case SlotKind::Multiple: return StepKind::checkboxes;
        case SlotKind::Text:
        case SlotKind::Minutes:
        case SlotKind::Count: return StepKind::text;
    }
    return StepKind::text;
}

std::vector<std::string> answers_of(const FieldSpec& spec, const std::optional<std::string>& value) {
    if (!value) return {};
    // A field with one question keeps its answer whole, including any ";" or "/" in it.
    if (spec.slot_count == 1) return {std::string(text::trim(*value))};
    return split_values(*value, spec.slot_count);
}

}  // namespace

std::string clean_line(std::string_view line) {
    // Bold marks go first, wherever they stand, so that they hide neither a bullet nor the colon:
    // "- **Ascite :** non" becomes "- Ascite : non", and the loop then leaves "Ascite : non".
    auto unbolded = replace_all(std::string(line), "**", "");
    std::string_view rest = unbolded;
    while (!rest.empty()) {
        std::size_t next = 0;
        auto c = text::decode(rest, next);
        if (!text::is_white_space(c) && c != '#' && c != '*' && c != '-' && c != 0x2022) break;
        rest.remove_prefix(next);
    }
    return std::string(text::trim(rest));
}

std::string normalize(std::string_view text) {
    auto spaced = single_spaced(folded(text));
    return slash_zero_to_dash(without_trailing_stops(spaced));
}

std::string slash_zero_to_dash(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        char c = text[offset];
        // The digit must stand alone: one that follows another digit or a slash is not a calibre,
        // which keeps "10/0" and "1/2/0" unchanged.
        bool starts_calibre = is_digit(c) && offset + 1 < text.size() &&
                              (offset == 0 || (text[offset - 1] != '/' && !is_digit(text[offset - 1])));
        if (auto zero = starts_calibre ? calibre_zero(text, offset) : std::nullopt) {
            out += c;
            out += '-';
            offset = *zero;
            continue;
        }
        auto start = offset;
        text::decode(text, offset);
        out.append(text.substr(start, offset - start));
    }
    return out;
}

std::optional<std::vector<Num>> numbers(std::string_view text) {
    std::vector<Num> found;
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (!is_digit(text[offset])) {
            text::decode(text, offset);
            continue;
        }
        auto run = digits_from(text, offset);
        std::string digits(text.substr(offset, run));
        auto end = with_thousands(text, offset + run, digits);
        // Looked at after the thousands groups are joined, so "1 200,5" is caught too. One decimal
        // number rejects the whole answer; in "3, 4" the comma is followed by a space and both
        // numbers count.
        if (end + 1 < text.size() && (text[end] == '.' || text[end] == ',') && is_digit(text[end + 1]))
            return std::nullopt;
        auto value = as_u32(digits);
        if (!value) return std::nullopt;
        found.push_back({end, *value});
        offset = end;
    }
    return found;
}

std::vector<std::string> split_values(std::string_view answer, std::size_t slots) {
    auto parts = split_on(answer, ";");
    // Separators are tried from the surest to the weakest. A plain "/" cuts only digits in the
    // exact number of slots, so the calibre in "monobrin / PDS / 4/0" survives the cut at " / ".
    if (parts.size() == 1) {
        if (auto spaced = split_on(answer, " / "); spaced.size() > 1) {
            parts = std::move(spaced);
        } else if (auto plain = split_on(answer, "/");
                   plain.size() == slots && std::ranges::all_of(plain, all_digits)) {
            parts = std::move(plain);
        }
    }
    for (auto& part : parts) part = std::string(text::trim(part));
    if (parts.size() == 1 && all_digits(parts.front())) parts.assign(slots, parts.front());
    return parts;
}

Scan scan(std::string_view text) {
    BlockReader reader;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        auto newline = text.find('\n', line_start);
        auto line = text.substr(line_start, newline == std::string_view::npos ? text.npos : newline - line_start);
        auto line_end = line_start + text::trim_end(line).size();
        auto cleaned = clean_line(line);
        if (!reader.started()) {
            // Only the first header opens a block; met again inside it, a header line fits no
            // heading or label and ends the block.
            if (is_header(cleaned)) reader.start(line_start, line_end);
        } else if (!reader.take(cleaned, line_end)) {
            break;
        }
        if (newline == std::string_view::npos) break;
        line_start = newline + 1;
    }
    return reader.finish();
}

std::pair<std::string, std::optional<std::string>> split(std::string_view text) {
    auto found = scan(text);
    if (!found.block) return {std::string(text), std::nullopt};
    auto [start, end] = *found.block;
    // Both sides are trimmed so that the remaining text joins with exactly one blank line, or with
    // none when the block stood at either end. Without a block the text comes back untouched.
    auto before = text::trim_end(text.substr(0, start));
    auto after = text::trim_start(text.substr(end));
    std::string narrative(before);
    if (!before.empty() && !after.empty()) narrative += "\n\n";
    narrative.append(after);
    return {std::move(narrative), std::string(text.substr(start, end - start))};
}

std::vector<RegistryStep> steps(std::string_view text) {
    auto found = scan(text);
    std::vector<RegistryStep> plan;
    plan.reserve(slot_count);
    for (std::size_t i = 0; i < field_count; ++i) {
        const auto& spec = fields[i];
        auto answers = answers_of(spec, found.values[i]);
        auto slots = spec.slots();
        for (std::size_t s = 0; s < slots.size(); ++s) {
            const auto& slot = slots[s];
            // Parts and slots may differ in number: a slot beyond the last part gets a step
            // without a value, and parts beyond the last slot are not used.
            auto value = s < answers.size() ? slot_value(slot, answers[s]) : std::nullopt;
            plan.push_back({std::string(slot.tab), std::string(slot.section), std::string(slot.label),
                            step_kind(slot.kind), std::move(value), std::nullopt});
        }
    }
    return plan;
}

}  // namespace quorvel::registry_fvsr
