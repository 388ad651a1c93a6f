#pragma once
// The live piece writer: while the radiologist goes on dictating, each piece of the take is formatted by the server
// for the text around the caret of the exam report and written there, in the order it was spoken. A piece is
// written only where the caret still is what was read; once one cannot be written, it and every later piece are
// kept for the end of the take, so that no word is written out of order or twice.
//
// Threads: one writer task a take, fed through a channel that never makes the live controller wait; every other
// function blocks on the browser and the server, and runs on a task.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/consultation/acting_for.hpp"
#include "app/live/live.hpp"
#include "base/result.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}

namespace quorvel::pieces {

inline constexpr std::string_view log_target = "quorvel_agent::pieces";

// Where and how the pieces of one take are written.
struct Target {
    std::string exam_key;
    std::optional<ReportTemplate> report_template;  // What the server formats with.
    bool dictation = false;                         // The plain dictation mode was the mode at the take's start.
    // Whom the take is dictated for: its pieces are formatted only under a session that still serves that account.
    account::RecordedFor recorded_for;
};

// The piece writer of a take into the report of `exam_key`, the exam the take began with, dictated for
// `recorded_for`; none without an exam.
std::shared_ptr<live::PieceWriter> for_exam(App& app, const std::optional<std::string>& exam_key,
                                            const account::RecordedFor& recorded_for);
// In the dictation mode the account's dictation template; else the one prepared for the exam, else the account's
// first radiology template. A copy.
std::optional<ReportTemplate> caret_template(App& app, bool dictation);

// A take written at the caret of the report of its own exam, formatted with `report_template` for the mode it began
// in (`dictation`: the plain dictation mode); none when the take has no exam (with the exam features still off, the
// page is asked which one it shows). Blocks on the browser.
std::optional<Result<std::string, live::WriteFailure>> write_in_exam(
    App& app, const std::string& text, const std::optional<std::string>& take_exam,
    const std::optional<ReportTemplate>& report_template, bool dictation, const account::RecordedFor& recorded_for);

// A kept dictation of `consultation` written again into the report of that consultation's exam, or, for one of no
// known exam, of the exam that is active or open in the browser, on a task of its own, formatted only under a
// session of `owner`, the account it was made for; when it cannot be, the doctor gets it in a card of that account
// to insert by hand. Returns at once.
void reinsert(App& app, std::string text, account::RecordedFor owner, std::optional<std::string> consultation);

// Reads the caret of the exam report, has the text formatted for it and writes it there while the caret has not
// moved, trying three times; the text written, or why nothing was, and whether the page may hold it all the same.
// Ends early, unwritten, once `stop` is asked.
Result<std::string, live::WriteFailure> write_at_caret(App& app, const Target& target, const std::string& text,
                                                       std::stop_token stop = {});

}  // namespace quorvel::pieces
