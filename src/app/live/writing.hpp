#pragma once
// Where the text of a stopped live take goes: through its piece writer into the exam report, or at the caret of
// the program in front, formatted for the text around it. Both end by keeping the take on the server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/flow/paste.hpp"
#include "app/live/keeping.hpp"
#include "app/live/live.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::live {

// A stopped take whose text was judged.
struct Written {
    std::string text;     // The whole take.
    std::string unshown;  // What the piece writer has not had yet.
    std::optional<std::string> audio;
    std::uint64_t duration_ms = 0;
    bool recovered = false;  // The text comes from the recording, because voice went unanswered live.
    // Voice went unanswered live and the recording could not be transcribed either: the text lacks it, and
    // `kept_copy` is the vault's copy of the recording, when it holds one (see vault::keep_wav).
    bool incomplete = false;
    std::shared_ptr<vault::Recording> kept_copy;
    std::optional<std::string> kept_for;  // The report `kept_copy` was kept for; none outside any.
    std::optional<std::string> began_in;  // The consultation that was current when the take began.
    std::optional<std::string> exam;      // The exam the take went to as it began.
    bool dictation = false;               // Begun in the plain dictation mode.
    std::optional<AgentConfig> config;    // As at the take's stop.
    account::RecordedFor recorded_for;    // Who the take was recorded for, as it began.
    TakePage page;                        // The browser page in front as the take began.
};

// Fills the take's exam template from its text; a blank take takes the template back out.
void write_into_template(App& app, Controller& controller, std::shared_ptr<TemplateFill> fill, Written take);
void write_with(App& app, Controller& controller, std::shared_ptr<PieceWriter> writer, Written take);
// `look_up_patient`: the patient on screen decides the consultation that keeps the take.
void write_direct(App& app, Controller& controller, Written take, bool look_up_patient);

// The Paste of a formatted take at this caret: a report when it is several lines or starts on a line of its own,
// else a piece of text, after one space when it would stick to the word before.
flow::Paste paste_at_caret(const flow::PasteFacts& facts, std::string_view formatted, const CaretContext& caret);

}  // namespace quorvel::live
