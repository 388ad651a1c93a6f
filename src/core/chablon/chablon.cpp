#include "core/chablon/chablon.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"

namespace quorvel::chablon {

namespace {

bool continues_character(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

bool at_boundary(std::string_view text, std::size_t at) { return !continues_character(text, at); }

// Bytes of the longest common start, ending between characters.
std::size_t common_start(std::string_view a, std::string_view b) {
    std::size_t length = 0;
    while (length < a.size() && length < b.size() && a[length] == b[length]) ++length;
    while (length > 0 && (continues_character(a, length) || continues_character(b, length))) --length;
    return length;
}

// Bytes of the longest common end of the two texts, ending between characters.
std::size_t common_end(std::string_view a, std::string_view b) {
    std::size_t length = 0;
    while (length < a.size() && length < b.size() && a[a.size() - 1 - length] == b[b.size() - 1 - length]) ++length;
    while (length > 0 && continues_character(a, a.size() - length)) --length;
    return length;
}

struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
};

bool trimmed_equals(std::string_view candidate, std::string_view wanted) {
    auto trimmed = text::trim(candidate);
    return trimmed.size() == wanted.size() && trimmed == wanted;
}

// The places where the same block could stand and give the same document: sliding it left is invisible while
// the byte that leaves its end equals the byte that enters its start. Nearest first.
std::vector<std::size_t> equivalent_starts(std::string_view after, Span block) {
    std::vector<std::size_t> starts{block.start};
    for (std::size_t shift = 1; shift <= block.start; ++shift) {
        std::size_t start = block.start - shift;
        if (after[start] != after[start + block.length]) break;
        if (at_boundary(after, start) && at_boundary(after, start + block.length)) starts.push_back(start);
    }
    return starts;
}

// Text typed beside the insertion before the report was read back joins the difference: the text sent, when it
// stands whole inside, is the block, so that the typing is never replaced with it.
Span without_typing(std::string_view after, Span block, std::string_view wanted) {
    if (wanted.empty() || trimmed_equals(after.substr(block.start, block.length), wanted)) return block;
    auto found = after.substr(block.start, block.length).find(wanted);
    if (found == std::string_view::npos) return block;
    return {block.start + found, wanted.size()};
}

Span chosen(std::string_view after, Span block, std::string_view sent) {
    auto wanted = text::trim(sent);
    auto starts = equivalent_starts(after, block);
    if (!wanted.empty())
        for (auto start : starts)
            if (trimmed_equals(after.substr(start, block.length), wanted)) return {start, block.length};
    for (auto start : starts)
        if (starts.size() > 1 && (start == 0 || after[start - 1] == '\n'))
            return without_typing(after, {start, block.length}, wanted);
    return without_typing(after, block, wanted);
}

// The lines of a text: "\n" ends a line, one "\r" before it is not part of it, and a final "\n" makes no empty
// last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void drop_repeated(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

std::string heading_key(std::string_view line) {
    auto rest = text::trim(line);
    drop_repeated(rest, "::justify");
    drop_repeated(rest, "::center");
    std::string kept;
    for (char c : rest)
        if (c != '#' && c != '*' && c != '+' && c != ':' && c != '_') kept += c;
    return text::to_lower(text::trim(kept));
}

bool is_indication_heading(std::string_view line) {
    static constexpr std::array<std::string_view, 5> keys{"indication", "indications", "question clinique",
                                                          "renseignement clinique", "renseignements cliniques"};
    auto key = heading_key(line);
    for (auto wanted : keys)
        if (key == wanted) return true;
    return false;
}

// The first white-space-separated word of the text.
std::string_view first_word(std::string_view text) {
    text = text::trim_start(text);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        if (text::is_white_space(text::decode(text, next))) break;
        at = next;
    }
    return text.substr(0, at);
}

// An alignment directive ("::center ") on the first non-blank line after the heading, or nothing.
std::string directive_after(const std::vector<std::string_view>& lines, std::size_t heading) {
    for (std::size_t at = heading + 1; at < lines.size(); ++at) {
        if (text::trim(lines[at]).empty()) continue;
        auto line = text::trim_start(lines[at]);
        if (line.size() < 2 || !line.starts_with("::")) return {};
        auto word = first_word(line.substr(2));
        return word.empty() ? std::string() : "::" + std::string(word) + " ";
    }
    return {};
}

}  // namespace

std::string inserted_block(std::string_view before, std::string_view after, std::string_view sent) {
    auto prefix = common_start(before, after);
    auto suffix = common_end(after.substr(prefix), before.substr(prefix));
    if (prefix + suffix >= after.size()) return {};
    auto block = chosen(after, {prefix, after.size() - suffix - prefix}, sent);
    auto text = after.substr(block.start, block.length);
    // Some of the report changed beside the insertion too: unless the text sent stands there, what the insertion
    // added cannot be told from the radiologist's edit, and a block that held the edit would take it away.
    bool replaced = prefix + suffix < before.size();
    if (replaced && !trimmed_equals(text, text::trim(sent))) return {};
    return std::string(text);
}

std::optional<std::string> replace_block(std::string_view document, std::string_view block,
                                         std::string_view replacement) {
    auto key = text::trim(block);
    if (key.empty()) return std::nullopt;
    auto found = document.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    if (document.find(key, found + key.size()) != std::string_view::npos) return std::nullopt;
    auto head = document.substr(0, found);
    auto tail = document.substr(found + key.size());
    auto fresh = text::trim(replacement);
    if (fresh.empty() && head.ends_with('\n') && (tail.empty() || tail.front() == '\n')) head.remove_suffix(1);
    std::string result;
    result.reserve(head.size() + fresh.size() + tail.size());
    result.append(head).append(fresh).append(tail);
    return result;
}

std::string indication_stub(const std::optional<std::string>& example) {
    std::string_view text = example ? std::string_view(*example) : std::string_view();
    auto lines = lines_of(text);
    for (std::size_t at = 0; at < lines.size(); ++at)
        if (is_indication_heading(lines[at]))
            return std::string(text::trim_end(lines[at])) + "\n" + directive_after(lines, at) + "xxx";
    return "**Indication**\nxxx";
}

}  // namespace quorvel::chablon
