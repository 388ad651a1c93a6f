// One card of the case: where its value went, and the target recorded for it.
#include <algorithm>

#include "core/ehr/guide_desktop_parts.hpp"
#include "core/ehr/guide_match.hpp"

namespace quorvel::guide_desktop {

namespace {

using ehr_mapping::TargetKind;
using json::Json;

// An entry field of the snapshot, with what tells whether the doctor touched it since the card began.
struct Entry {
    // The field's node index is valid only for the tree it was read from.
    guide_match::Field field;
    // The key into the guide's baseline. Indexes may shift between two readings of the program, so
    // fields are matched by their locator instead.
    std::uint64_t locator_hash = 0;
    bool single_line = false;
};

// Fields that cannot be edited are kept but flagged, and one without a value counts as empty text.
// The same function serves the baseline and the later check, so both hash a field in the same way.
std::vector<Entry> fields_of(desktop_screen::Nodes nodes) {
    auto editable = desktop_screen::editable_fields(nodes);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (node.role != "edit" && node.role != "document") continue;
        bool is_editable = std::find(editable.begin(), editable.end(), i) != editable.end();
        entries.push_back({{node.value.value_or(""), i, is_editable},
                           hash_of(json::dump(desktop_screen::locator(nodes, i))),
                           node.role == "edit" && !node.multiline});
    }
    return entries;
}

// A field that the baseline does not know counts as changed, which covers one that appeared after
// the card began. A field that was empty and now reads "71" has changed; one that already read
// "71" at the start has not.
bool changed(const DesktopGuide& guide, const Entry& entry) {
    auto before = guide.baseline.find(entry.locator_hash);
    return before == guide.baseline.end() || before->second != hash_of(entry.field.text);
}

// The candidate lists in the order they are tried: the fields the doctor just filled come first, and a number
// prefers a one-line entry to a text area that merely mentions it.
std::vector<std::vector<guide_match::Field>> candidate_lists(const DesktopGuide& guide,
                                                             const std::vector<Entry>& entries, TargetKind kind) {
    auto keep = [&](auto test) {
        std::vector<guide_match::Field> fields;
        for (const auto& entry : entries)
            if (test(entry)) fields.push_back(entry.field);
        return fields;
    };
    auto is_changed = [&](const Entry& e) { return changed(guide, e); };
    auto all = keep([](const Entry&) { return true; });
    // The list of all fields comes last as a fallback, for a value that was already in place when
    // the baseline was read.
    if (kind != TargetKind::number) return {keep(is_changed), all};
    // For a heart rate of "71", a one-line field filled during this card wins over a changed text
    // area, and that in turn over a one-line field that held "71" before.
    return {keep([&](const Entry& e) { return is_changed(e) && e.single_line; }), keep(is_changed),
            keep([](const Entry& e) { return e.single_line; }), all};
}

// Gives an empty label rather than none, so that labels and locators stay in step, one of each per
// field.
std::string label_of(const Json& locator) {
    const auto* anchor = json::object_at(locator, "anchor");
    return anchor ? json::string_at(*anchor, "label").value_or("") : "";
}

Json locator_member(const Json& gesture) {
    auto found = gesture.is_object() ? gesture.find("locator") : gesture.end();
    return gesture.is_object() && found != gesture.end() ? *found : Json(nullptr);
}

bool is_choice(const Json& gesture) { return json::string_at(gesture, "type") == "choose"; }

// Two choices of the same element in a row are one choice: the later one.
void add_gesture(std::vector<Json>& gestures, Json gesture) {
    // Only neighbours are merged. Choosing A and then B in one list keeps B, but with another
    // gesture between them all three stay, because that gesture may depend on the first choice.
    if (!gestures.empty() && is_choice(gestures.back()) && is_choice(gesture) &&
        locator_member(gestures.back()) == locator_member(gesture)) {
        gestures.back() = std::move(gesture);
        return;
    }
    gestures.push_back(std::move(gesture));
}

// Needs guide.found to be set. The gestures are moved out and the guide's lists left empty, so
// that nothing of this card reaches the next. The target starts inactive and is only activated at
// a later step.
Json target_of(DesktopGuide& guide, const guide_case::CaseItem& item) {
    const auto& found = *guide.found;
    Json target = {{"key", item.key},
                   {"purpose", item.purpose},
                   {"kind", ehr_mapping::word_of(item.kind)},
                   {"locator", found.locators.front()},
                   {"gestures", std::exchange(guide.gestures, {})},
                   {"split", found.split},
                   {"active", false}};
    if (item.row) target["row"] = *item.row;
    if (!guide.after.empty()) target["after"] = std::exchange(guide.after, {});
    if (found.split) {
        // A split value such as 137 and 83 lists both locators here, first half first; the first
        // one also stands as the target's own locator.
        Json parts = Json::array();
        for (const auto& locator : found.locators) parts.push_back({{"locator", locator}});
        target["parts"] = std::move(parts);
    }
    if (guide.unseen) target["unseenGesture"] = true;
    return target;
}

// The key alone is not enough, since list items may share one and differ by row. A target without
// a row matches only an item without one.
bool same_target(const Json& target, const guide_case::CaseItem& item) {
    if (json::string_at(target, "key") != item.key) return false;
    auto row = target.find("row");
    bool has_row = row != target.end();
    if (!item.row) return !has_row;
    return has_row && *row == Json(*item.row);
}

}  // namespace

namespace parts {

// The gestures handed over were made after the previous value was found, such as a click into the
// next field, and so already belong to this card. The old baseline is cleared before the reading,
// so a failed reading cannot leave the previous card's values in force.
void start_card(DesktopGuide& guide, ScreenReader& reader, std::vector<Json> gestures, bool unseen) {
    guide.found.reset();
    guide.last_found.reset();
    guide.gestures = std::move(gestures);
    guide.unseen = unseen;
    guide.baseline.clear();
    auto tree = reader.read_tree();
    if (!tree) return;  // Every field then counts as changed.
    for (const auto& entry : fields_of(*tree)) guide.baseline[entry.locator_hash] = hash_of(entry.field.text);
}

// Tries the candidate lists in turn and stops at the first that holds the value. An unreadable
// program and an absent value both end as "missing"; the gestures then stay with the reader until
// a later check succeeds.
void check(DesktopGuide& guide, ScreenReader& reader) {
    if (guide.index >= guide.items.size()) return;
    const auto& item = guide.items[guide.index];
    auto tree = reader.read_tree();
    std::optional<guide_match::ItemMatch> match;
    if (tree) {
        auto entries = fields_of(*tree);
        for (const auto& candidates : candidate_lists(guide, entries, item.kind))
            if ((match = guide_match::find_item(candidates, item))) break;
    }
    if (!match) {
        guide.found.reset();
        guide.last_found = false;
        return;
    }
    Found found{.split = match->split};
    // The matched nodes are indexes into this very tree, so their locators must be built from it
    // and not from a fresh reading.
    for (auto node : match->nodes) {
        found.locators.push_back(desktop_screen::locator(*tree, node));
        found.labels.push_back(label_of(found.locators.back()));
    }
    // The gestures that led to the value belong to this card; a second check of the card takes none.
    if (!guide.found) {
        for (auto& gesture : reader.take_gestures()) add_gesture(guide.gestures, std::move(gesture));
        // The reader is asked first on purpose: with the operands swapped, a flag already set
        // would skip the call and leave the reader's own flag standing for the next card.
        guide.unseen = reader.take_unseen() || guide.unseen;
    }
    guide.found = std::move(found);
    guide.last_found = true;
}

void commit(DesktopGuide& guide, ScreenReader& reader) {
    if (!guide.found) return;
    // A copy, so that the item does not depend on the guide's index, which moves on below.
    const auto item = guide.items[guide.index];
    if (item.key == "dentalCodes") {
        // The Enter that adds the code's line comes after the code was found, and belongs to this target.
        guide.after = reader.take_gestures();
        guide.unseen = reader.take_unseen() || guide.unseen;
    }
    auto target = target_of(guide, item);
    // An item recorded again replaces its earlier target in place, which keeps the order of the
    // targets and avoids two for one key and row.
    auto same = std::find_if(guide.targets.begin(), guide.targets.end(),
                             [&](const Json& existing) { return same_target(existing, item); });
    if (same != guide.targets.end())
        *same = std::move(target);
    else
        guide.targets.push_back(std::move(target));
    guide.unseen = false;
    update_key(guide, reader, false);
    // What the doctor did between the successful check and this answer opens the next card, so it
    // is taken now and passed on instead of being dropped.
    auto gestures = reader.take_gestures();
    auto unseen = reader.take_unseen();
    next_card(guide, reader, std::move(gestures), unseen);
}

// After the last card the index stays one past the end, the gestures passed in are dropped and
// recording stops, since the remaining steps need none.
void next_card(DesktopGuide& guide, ScreenReader& reader, std::vector<Json> gestures, bool unseen) {
    ++guide.index;
    if (guide.index < guide.items.size()) return start_card(guide, reader, std::move(gestures), unseen);
    guide.step = GuideStep::notes;
    guide.found.reset();
    guide.last_found.reset();
    guide.gestures.clear();
    guide.baseline.clear();
    reader.watch(false);
}

// Computes the key from the fields that can be located on the screen now. If the program cannot be
// read or no field is located, the previous key is kept.
void update_key(DesktopGuide& guide, ScreenReader& reader, bool active_only) {
    auto tree = reader.read_tree();
    if (!tree) return;
    std::vector<std::size_t> located;
    for (const auto& target : guide.targets) {
        if (active_only && json::bool_at(target, "active") != true) continue;
        auto locator = target.contains("locator") ? target.at("locator") : Json(nullptr);
        auto where = desktop_screen::locate(*tree, locator);
        // Other outcomes than a found element add nothing. Two targets may lie in the same
        // element, so each index enters once: 12, 30, 12 gives 12 and 30.
        if (const auto* one = std::get_if<desktop_screen::Found>(&where);
            one && std::find(located.begin(), located.end(), one->index) == located.end())
            located.push_back(one->index);
    }
    if (!located.empty()) guide.screen_key = desktop_screen::screen_key(guide.program, *tree, located);
}

}  // namespace parts

}  // namespace quorvel::guide_desktop
