// The end of the guide: the deletion of the test data, the trial insertion and the finished mapping.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <variant>

#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "core/ehr/guide_desktop_parts.hpp"
#include "core/ehr/guide_match.hpp"
#include "core/ehr/mapping_record.hpp"

namespace quorvel::guide_desktop {

namespace {

using json::Json;

// The case's marker however the program spaced, dashed or cased it.
std::string header_pattern() {
    std::string pattern = "(?i)";
    std::string piece;
    bool first = true;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!first) pattern += "\\s*[\\x{2013}\\x{2014}-]?\\s*";
        pattern += piece;
        piece.clear();
        first = false;
    };
    std::string_view marker = guide_case::marker;
    for (std::size_t offset = 0; offset < marker.size();) {
        char32_t c = text::decode(marker, offset);
        if (text::is_white_space(c) || c == U'\u2013' || c == U'\u2014' || c == U'-') {
            flush();
            continue;
        }
        bool plain = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c > 0x7f;
        if (!plain) piece += '\\';
        text::append_utf8(piece, c);
    }
    flush();
    return pattern;
}

// Built from a constant, it always compiles; a build that broke it stops at the first deletion check.
const regex::Regex& header_shown() {
    static const regex::Regex compiled = [] {
        auto pattern = regex::Regex::compile(header_pattern());
        if (!pattern) {
            log::panic("quorvel_agent::guide_desktop", "header pattern: {}", pattern.error());
            std::abort();
        }
        return std::move(*pattern);
    }();
    return compiled;
}

bool shows_header(std::string_view text) {
    auto found = header_shown().is_match(text);
    return found && *found;
}

bool is_entry(const desktop_screen::Node& node) { return node.role == "edit" || node.role == "document"; }

// The element's index tells the halves of a split value apart.
void add_if_shown(std::vector<guide_match::Field>& fields, std::string_view shown, std::size_t node) {
    if (!text::trim(shown).empty()) fields.push_back({std::string(shown), node, true});
}

bool is_number_item(const DesktopGuide& guide, std::string_view text) {
    return std::any_of(guide.items.begin(), guide.items.end(), [&](const auto& item) {
        return item.text == text && item.kind == ehr_mapping::TargetKind::number;
    });
}

// How many of the case's texts the program still shows. Numbers count only in entry fields: "71" in a label or a
// list is more likely the program's own than a leftover.
std::size_t remaining_in(const DesktopGuide& guide, desktop_screen::Nodes nodes) {
    std::vector<guide_match::Field> entries, others;
    bool marker = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (desktop_screen::is_window(nodes, i)) continue;  // Window titles are never looked at.
        if (is_entry(node)) {
            add_if_shown(entries, node.value.value_or(""), i);
        } else {
            add_if_shown(others, node.value.value_or(""), i);
            add_if_shown(others, node.name, i);
        }
        marker = marker || shows_header(node.value.value_or("")) || shows_header(node.name);
    }
    auto left = guide_match::remaining_case_texts_in(entries, guide.items);
    for (auto& text : guide_match::remaining_case_texts_in(others, guide.items))
        if (!is_number_item(guide, text) && std::find(left.begin(), left.end(), text) == left.end())
            left.push_back(std::move(text));
    return std::max<std::size_t>(left.size(), marker ? 1 : 0);
}

// Whether the tree is the program's own screen: it shows an entry field, and one of the recorded fields at least
// is found again there. A reader that saw only the windows, or a splash or dialog in front, shows no case text
// either; taking that for a deletion would activate every target without having looked at one field.
bool shows_the_fields(const DesktopGuide& guide, desktop_screen::Nodes nodes) {
    bool entry = false;
    for (std::size_t i = 0; i < nodes.size() && !entry; ++i)
        entry = is_entry(nodes[i]) && !desktop_screen::is_window(nodes, i);
    if (!entry) return false;
    bool recorded = false, located = false;
    for (const auto& target : guide.targets) {
        if (!target.is_object() || !target.contains("locator")) continue;
        recorded = true;
        located = !std::holds_alternative<desktop_screen::Missing>(desktop_screen::locate(nodes, target.at("locator")));
        if (located) break;
    }
    return located || !recorded;
}

std::vector<ehr_mapping::Target> typed_targets(const DesktopGuide& guide) {
    std::vector<ehr_mapping::Target> typed;
    for (const auto& target : guide.targets)
        if (auto read = ehr_mapping::read_target(target)) typed.push_back(std::move(*read));
    return typed;
}

// The case's texts for the targets of the trial; a row's text goes to its place in the key's list.
std::map<std::string, Json> trial_values(std::span<const ehr_mapping::Target> targets) {
    std::map<std::string, Json> values;
    for (const auto& item : guide_case::items()) {
        std::string key(item.key);
        if (std::none_of(targets.begin(), targets.end(), [&](const auto& t) { return t.key == key; })) continue;
        if (!item.row) {
            values[key] = item.text;
            continue;
        }
        auto& list = values.try_emplace(key, Json::array()).first->second;
        if (!list.is_array()) continue;
        std::size_t place = std::max<std::uint32_t>(*item.row, 1) - 1;
        while (list.size() <= place) list.push_back(nullptr);
        list[place] = item.text;
    }
    return values;
}

bool verified_in(const web_bridge::ReplayResult& result, const Json& target) {
    auto key = json::string_at(target, "key").value_or("");
    auto row = target.is_object() && target.contains("row") && !target.at("row").is_null()
                   ? std::optional<Json>(target.at("row"))
                   : std::nullopt;
    for (const auto& fill : result.results)
        if (fill.key == key && fill.row == row) return fill.verified;
    return false;
}

std::uint64_t rotate(std::uint64_t x, int by) { return std::rotl(x, by); }

void sip_round(std::array<std::uint64_t, 4>& v) {
    v[0] += v[1], v[1] = rotate(v[1], 13), v[1] ^= v[0], v[0] = rotate(v[0], 32);
    v[2] += v[3], v[3] = rotate(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotate(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotate(v[1], 17), v[1] ^= v[2], v[2] = rotate(v[2], 32);
}

}  // namespace

std::uint64_t hash_of(std::string_view text) {
    std::string bytes(text);
    bytes += '\xff';  // Ends the text, so that no text hashes as the beginning of another.
    std::array<std::uint64_t, 4> v{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                                   0x7465646279746573ULL};
    std::size_t whole = bytes.size() / 8 * 8;
    auto word_at = [&](std::size_t at, std::size_t count) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t(std::uint8_t(bytes[at + i])) << (8 * i);
        return word;
    };
    for (std::size_t at = 0; at < whole; at += 8) {
        auto m = word_at(at, 8);
        v[3] ^= m, sip_round(v), v[0] ^= m;
    }
    auto last = word_at(whole, bytes.size() - whole) | (std::uint64_t(bytes.size() & 0xff) << 56);
    v[3] ^= last, sip_round(v), v[0] ^= last;
    v[2] ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

namespace parts {

std::optional<Deletion>& deletion_word(DesktopGuide& guide) {
    return guide.step == GuideStep::deletion2 ? guide.deletion_after_trial : guide.deletion;
}

void deletion_check(DesktopGuide& guide, ScreenReader& reader) {
    auto tree = reader.read_tree();
    if (!tree || !shows_the_fields(guide, *tree)) {
        guide.unreadable = true;
        ++guide.deletion_tries;
        return;
    }
    guide.unreadable = false;
    guide.remaining = remaining_in(guide, *tree);
    if (guide.remaining > 0) {
        ++guide.deletion_tries;
        return;
    }
    deletion_word(guide) = Deletion::verified;
    after_deletion(guide, reader);
}

void after_deletion(DesktopGuide& guide, ScreenReader& reader) {
    // Only once the test data is gone may the targets take part in insertion; those that needed a gesture the
    // reader missed could not be replayed, and stay out.
    if (guide.step == GuideStep::deletion)
        for (auto& target : guide.targets)
            if (json::bool_at(target, "unseenGesture") != true) target["active"] = true;
    finish(guide, reader);
}

void trial(DesktopGuide& guide, ScreenReader& reader) {
    auto typed = typed_targets(guide);
    auto result = reader.replay(typed, trial_values(typed));
    for (auto& target : guide.targets) target["active"] = verified_in(result, target);
    guide.trial = std::move(result);
    update_key(guide, reader, true);
}

void finish(DesktopGuide& guide, ScreenReader& reader) {
    guide.step = GuideStep::done;
    guide.finished_at = reader.now();
    guide.found.reset();
    guide.gestures.clear();
    guide.baseline.clear();
    reader.watch(false);
    guide.finished = guide.mapping();
}

}  // namespace parts

}  // namespace quorvel::guide_desktop
