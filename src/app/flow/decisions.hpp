#pragma once
// The decisions of the dictation road, as pure functions of what the effectful code read: what a press does,
// whether a take is live, how long it recorded, what a paste's report means and which card explains it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/flow/platform.hpp"
#include "app/widget/phase.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/insertion/outcome.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel::flow {

// The widget's own small dictation into the text box of a result card.
struct InlineRecording {
    TimePoint started;
    std::uint64_t card = 0;  // The revision of the card dictated into: the words go into no later card.
    bool operator==(const InlineRecording&) const = default;
};
struct InlineTranscribing {
    // Which inline take is transcribed: the late answer of one cancelled before it must not end this one.
    std::uint64_t take = 0;
    bool operator==(const InlineTranscribing&) const = default;
};
struct InlineFailed {
    std::string message;
    bool operator==(const InlineFailed&) const = default;
};
using Inline = std::variant<InlineRecording, InlineTranscribing, InlineFailed>;

// The page's "inline" event: {"phase", "seconds", "message"}, or null without an inline state.
json::OrderedJson inline_view(const std::optional<Inline>& state, TimePoint now);

// What a press of the dictation key (or the record button) does.
enum class Press { calibrate, stop_inline, ignore, start, stop, start_inline, insert_pending };

struct PressFacts {
    bool calibration_took_it = false;
    std::optional<Inline> inline_state;
    widget::Phase phase;
    bool editing = false;            // The doctor types into the widget.
    bool press_starts_take = false;  // The card on show is an exam's or a live take's: a press starts a new take.
    // A take's capture runs (an ordinary or a live take, not the inline one), whatever card another task laid over
    // its « Recording » meanwhile: the press is its only way to end.
    bool take_records = false;
};
Press decide_press(const PressFacts& facts);

// In the dictation and live radiology modes every take is live; in a template mode only around an open exam
// whose exam template is prepared.
bool is_live_take(const AgentMode& mode, bool exam_template, bool active_exam);

// The label of a mode in the insertion log: "dictation", the template's id, or "radiology_live".
std::string mode_label(const AgentMode& mode);

// The pauses of the take under way.
struct Pause {
    std::optional<TimePoint> since;  // A pause in progress.
    Duration total{};                // Pauses that have ended.

    // Time recorded since `start`, the pause in progress included; never below zero.
    Duration recorded(TimePoint start, TimePoint now) const;
    bool operator==(const Pause&) const = default;
};
std::uint64_t whole_ms(Duration duration);

// The insertion-log outcome of a paste.
InsertionOutcome outcome_of(const PasteReport& report);

// The message of a paste that wrote nothing for lack of rights, and whether the "Autoriser" action applies.
struct NotWritten {
    std::string message;
    bool allow_action = false;
    bool operator==(const NotWritten&) const = default;
};
NotWritten not_written_message(const std::optional<std::string>& browser, bool extension_linked,
                               const std::optional<std::string>& app_name);

// The card of a text kept for the exam `exam_key` (none: a take begun with no exam on show), when « Insérer »
// finds the page showing another: the agent heard of that exam, or the page refused the text for it.
std::string_view other_exam_shown(const std::optional<std::string>& exam_key);

// The card that explains a failed or unconfirmed generic paste; none for an insertion.
std::optional<std::string> failure_card(InsertionOutcome outcome, const std::optional<std::string>& app_name,
                                        bool radiology_live);

// The "Inséré" text, with the destination's name when known.
std::string inserted_text(const std::optional<std::string>& app_name);

// Whether Ctrl+Alt+R may paste a report over what the widget shows: never over a take, a job, an insertion, a
// sign-in or a card that offers a text.
bool may_paste_report(const widget::Phase& phase);

}  // namespace quorvel::flow
