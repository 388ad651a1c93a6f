// The guide's answers, step by step, and what it shows and hands on.
#include "core/ehr/guide_desktop.hpp"

#include "base/overload.hpp"
#include "base/text.hpp"
#include "core/ehr/guide_desktop_parts.hpp"

namespace quorvel::guide_desktop {

namespace {

using json::Json;

Json deletion_json(const std::optional<Deletion>& deletion) {
    if (!deletion) return nullptr;
    return *deletion == Deletion::verified ? "verified" : "declared";
}

// A missing row is written as null here, whereas a recorded target leaves the member out.
Json item_json(const guide_case::CaseItem& item) {
    return {{"key", item.key},
            {"purpose", item.purpose},
            {"kind", ehr_mapping::word_of(item.kind)},
            {"text", item.text},
            {"row", item.row ? Json(*item.row) : Json(nullptr)}};
}

// The result goes through text to become this Json type; text that does not parse back gives null,
// as if there had been no trial.
Json trial_json(const std::optional<web_bridge::ReplayResult>& trial) {
    if (!trial) return nullptr;
    return json::parse(json::dump(web_bridge::to_json(*trial))).value_or(nullptr);
}

// Recording is switched on before the gestures are drained, so that the first card starts from an
// empty record, and start_card then reads the fields' contents as its baseline. A blank answer
// falls back to the default name.
void on_name(DesktopGuide& guide, ScreenReader& reader, const std::string& text) {
    auto trimmed = text::trim(text);
    guide.name = trimmed.empty() ? guide.default_name : std::string(trimmed);
    guide.step = GuideStep::cards;
    guide.index = 0;
    reader.watch(true);
    (void)reader.take_gestures();  // What the doctor did before naming the program opens no card.
    (void)reader.take_unseen();
    parts::start_card(guide, reader, {}, false);
}

// A check may be repeated as often as needed on one card. Skipping records no target and throws
// away the gestures made so far, so that they do not count towards the next card. Answers meant
// for another step do nothing.
void on_card(DesktopGuide& guide, ScreenReader& reader, const Action& action) {
    std::visit(Overload{
                   [&](const Action::Check&) { parts::check(guide, reader); },
                   [&](const Action::Next&) {
                       // A check that misses clears an earlier find, so the guide moves on only if
                       // the latest check found the value.
                       if (guide.found) parts::commit(guide, reader);
                   },
                   [&](const Action::Skip&) {
                       (void)reader.take_gestures();
                       (void)reader.take_unseen();
                       parts::next_card(guide, reader, {}, false);
                   },
                   [](const auto&) {},
               },
               action.value);
}

// The count of tries starts again at each deletion step, so unsuccessful checks from an earlier
// one never unlock the doctor's own declaration in a later one.
void enter_deletion(DesktopGuide& guide, GuideStep step) {
    guide.step = step;
    guide.deletion_tries = 0;
    guide.remaining = 0;
    guide.unreadable = false;
}

// Serves both deletion steps; parts::deletion_word picks the member to write from the current
// step. The tries count each check that did not confirm the deletion, including those where the
// program's fields could not be read.
void on_deletion(DesktopGuide& guide, ScreenReader& reader, const Action& action) {
    std::visit(Overload{
                   [&](const Action::Deleted&) { parts::deletion_check(guide, reader); },
                   [&](const Action::DeletedElsewhere&) {
                       // The doctor may say so only after the program still showed the case twice.
                       if (guide.deletion_tries < 2) return;
                       // This must come before after_deletion, which ends in finish and sets the
                       // step to done; written later, the word for a second deletion would land in
                       // the member of the first.
                       parts::deletion_word(guide) = Deletion::declared;
                       guide.remaining = 0;
                       guide.unreadable = false;
                       parts::after_deletion(guide, reader);
                   },
                   [](const auto&) {},
               },
               action.value);
}

void on_trial(DesktopGuide& guide, ScreenReader& reader, const Action& action) {
    std::visit(Overload{
                   [&](const Action::Trial&) {
                       parts::trial(guide, reader);
                       enter_deletion(guide, GuideStep::deletion2);
                   },
                   [&](const Action::Continue&) { parts::finish(guide, reader); },
                   [](const auto&) {},
               },
               action.value);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new step lacks its word. The last
// return only serves a value outside the enumerators.
std::string_view word_of(GuideStep step) {
    switch (step) {
        case GuideStep::name: return "name";
        case GuideStep::cards: return "cards";
        case GuideStep::notes: return "notes";
        case GuideStep::deletion: return "deletion";
        case GuideStep::trial: return "trial";
        case GuideStep::deletion2: return "deletion2";
        case GuideStep::done: return "done";
    }
    return "done";
}

// A missing text is read as an empty one: "name" without text later selects the default name, and
// "notes" without text leaves the remarks empty.
std::optional<Action> Action::parse(std::string_view word, const std::optional<std::string>& text) {
    auto given = text.value_or("");
    if (word == "name") return Action{Name{given}};
    if (word == "check") return Action{Check{}};
    if (word == "next") return Action{Next{}};
    if (word == "skip") return Action{Skip{}};
    if (word == "notes") return Action{Notes{given}};
    if (word == "deleted") return Action{Deleted{}};
    if (word == "deletedElsewhere") return Action{DeletedElsewhere{}};
    if (word == "trial") return Action{Trial{}};
    if (word == "continue") return Action{Continue{}};
    return std::nullopt;
}

DesktopGuide::DesktopGuide(Start start)
    : items(std::move(start.items)),
      program(std::move(start.program)),
      default_name(std::move(start.default_name)),
      app(std::move(start.app)),
      agent_version(std::move(start.agent_version)),
      started_at(start.started_at) {}

// The current step decides which answers count, and one that does not fit leaves the guide
// unchanged: "check" sent during the notes, for example, does nothing. Once the guide is done, no
// answer has an effect.
void DesktopGuide::act(ScreenReader& reader, const Action& action) {
    switch (step) {
        case GuideStep::name:
            if (const auto* answer = std::get_if<Action::Name>(&action.value)) on_name(*this, reader, answer->text);
            return;
        case GuideStep::cards: return on_card(*this, reader, action);
        case GuideStep::notes:
            if (const auto* answer = std::get_if<Action::Notes>(&action.value)) {
                // Empty remarks are accepted and move the guide on just the same. Recording was
                // already stopped when the last card was left.
                notes = std::string(text::trim(answer->text));
                enter_deletion(*this, GuideStep::deletion);
            }
            return;
        case GuideStep::deletion:
        case GuideStep::deletion2: return on_deletion(*this, reader, action);
        case GuideStep::trial: return on_trial(*this, reader, action);
        case GuideStep::done: return;
    }
}

// A snapshot for display that changes nothing. After the last card the index equals the number of
// items, 15 for the fixed case, so it must not be used to look up an item without a check.
json::Json DesktopGuide::view() const {
    Json shown_items = Json::array();
    for (const auto& item : items) shown_items.push_back(item_json(item));
    Json shown_found = nullptr;
    if (found) shown_found = {{"split", found->split}, {"labels", found->labels}};
    Json check = nullptr;
    // Three states are kept apart: null before any check of this card, then "found" or "missing"
    // for the latest one.
    if (last_found) check = *last_found ? "found" : "missing";
    return {{"step", word_of(step)},
            {"index", index},
            {"items", shown_items},
            {"name", name},
            {"defaultName", default_name},
            {"notes", notes},
            {"found", shown_found},
            {"lastCheck", check},
            {"deletionTries", deletion_tries},
            {"remaining", remaining},
            {"unreadable", unreadable},
            {"trial", trial_json(trial)},
            {"targetCount", targets.size()}};
}

// Can be called at any time, but finishedAt is null until finish has set the time, which it does
// before it stores the finished mapping.
json::Json DesktopGuide::mapping() const {
    auto origin = desktop_screen::origin(program);
    Json mapping = {{"format", "quorvel-ehr-mapping/1"},
                    {"platform", "windows"},
                    {"origin", origin},
                    {"screenKey", screen_key.empty() ? origin + "/" : screen_key},
                    {"name", name.empty() ? default_name : name},
                    {"app", app},
                    {"agentVersion", agent_version},
                    {"targets", targets},
                    {"notes", notes},
                    {"deletion", deletion_json(deletion)},
                    {"trial", trial_json(trial)},
                    {"startedAt", started_at},
                    {"finishedAt", finished_at ? Json(*finished_at) : Json(nullptr)}};
    // Present only if a second deletion took place, unlike "deletion", which is null when there is
    // no word for it.
    if (deletion_after_trial) mapping["deletionAfterTrial"] = deletion_json(deletion_after_trial);
    return mapping;
}

}  // namespace quorvel::guide_desktop
