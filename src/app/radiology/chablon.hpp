#pragma once
// The exam template ("chablon") written into the exam report in the browser around a live take: at the take's
// start it goes in at the radiologist's caret (or is found there already, written by the exam's preparation); at
// its end the filled report replaces exactly that block; a cancelled take takes it out again. Every write is
// checked by the extension against what the agent read, so an edit of the radiologist is never overwritten.
//
// The live take drives the cycle: begin() when it starts, then Chablon::cancel or Chablon::finish, whose card the
// live take shows. The live piece writer, for takes without a template, writes through write_at_caret.
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "app/radiology/state.hpp"
#include "base/result.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}

namespace quorvel::chablon {

// A French message for the doctor or the log.
using Message = std::string;

// The exam report operations. Each blocks on the browser (2 s a caret request, 10 s a document request).
Result<std::string, Message> read(App& app, const std::string& exam_key);
// Writes the text at the caret, trimmed and set on lines of its own, and answers what was sent; tried three
// times while the caret moves.
Result<std::string, Message> write_at_caret(App& app, const std::string& exam_key, const std::string& text);
// Writes the text at the caret and answers the block that it became in the report.
Result<std::string, Message> insert(App& app, const std::string& exam_key, const std::string& text);
// Puts the replacement in the block's place (an empty one removes it), when the report still holds the block.
Result<void, Message> replace(App& app, const std::string& exam_key, const std::string& block,
                              const std::string& replacement);

// The current mode's template when it carries an exam template text, for a radiologist.
std::optional<ReportTemplate> template_of_mode(App& app);
// Drops the prepared template and closes its normal-exam card; the block stays in the report.
void forget(App& app);
// As forget, only when `drop` holds of what is held, checked in the same step as the drop: a template prepared
// meanwhile is never dropped on a look at the one before. Answers whether it held.
bool forget_if(App& app, const std::function<bool(const std::optional<PreparedChablon>&)>& drop);
// The normal-exam card of the template prepared for `exam_key`, given as the card arrives in the panel: it takes the
// prepared template's lock alone. False when the template held by then is another exam's, or knows its card
// already: a preparation that came in between put up its own, and the card keeps nothing.
bool set_card(App& app, const std::string& exam_key, const std::string& card_id);
// Runs the act that it is given in the same step as a look that the exam is still the one to act on; false, and
// the act not run, when it no longer is.
using InFront = std::function<bool(const std::function<void()>& act)>;
// Blocks on the browser: writes the exam template into the exam report and, once it is there, makes it the template
// of the next live take and the mode, in place of the one held before, whose normal-exam card closes; both through
// `in_front`, when given. False when `in_front` did not act: the block stays in the report and nothing else changes.
Result<bool, Message> prepare(App& app, const std::string& exam_key, const ReportTemplate& chosen,
                              const std::string& text, const InFront& in_front = {});

// What a take that wrote through the template ends with: success, or a card and the text it keeps.
struct Card {
    std::string message;
    std::string text;
    bool operator==(const Card&) const = default;
};
using Outcome = std::variant<std::monostate, Card>;

// The block that a take's template became in the report, once its insertion has run; broken when the insertion
// task ended without an answer.
using Inserted = std::shared_future<Result<std::string, Message>>;

// The exam template of one live take.
class Chablon {
public:
    // `left`: another exam's or template's prepared template, which the take found held and left in place.
    // `card`: the normal-exam card of the prepared template that the take uses, which stays until the take begins.
    Chablon(App& app, std::string exam_key, ReportTemplate chosen, Inserted inserted, bool prepared,
            std::optional<PreparedChablon> left = std::nullopt, std::optional<std::string> card = std::nullopt);
    const std::string& exam_key() const { return exam_key_; }
    const ReportTemplate& chosen() const { return chosen_; }
    bool prepared() const { return prepared_; }
    const std::optional<PreparedChablon>& left() const { return left_; }

    // The take records: the normal-exam card of the prepared template that it uses closes.
    void begun();
    // The take was cancelled or gave no text, or never began: a block this take wrote is taken out, a prepared one
    // is kept for the next take unless another exam's (or a newer one) was prepared meanwhile, with its card while
    // the take never began. Returns at once.
    void cancel() &&;
    // Blocks on the server (180 s) and the browser: has the template filled from the dictation through `server`,
    // the client of the take's own session, and puts the filled report in the block's place. Without a client
    // nothing is filled, and the card keeps the dictation.
    Outcome finish(const std::string& dictated, const ApiResult<QuorvelApi>& server) &&;

private:
    App* app_;
    std::string exam_key_;
    ReportTemplate chosen_;
    Inserted inserted_;
    bool prepared_;
    std::optional<PreparedChablon> left_;
    std::optional<std::string> card_;
};

// At the start of a live take on the exam it records: the take's exam template, or none when the mode has none or
// outside an exam. The insertion runs meanwhile; capture never waits for it.
std::optional<Chablon> begin(App& app, const std::optional<std::string>& exam_key);
// Once a take that wrote through its template has finished: the prepared template is forgotten with its card, and
// the saved mode comes back. One prepared since the take began (it holds other than the take's `left`) stays,
// with its card and its mode.
void after_finish(App& app, const std::optional<PreparedChablon>& left);
// "Oui" on the normal-exam card: the template stays as the whole report. With a card id, only that card's, and only
// while the consultation that the card shows in is the one open; the card closes either way.
void accept_normal(App& app, const std::optional<std::string>& card_id);

}  // namespace quorvel::chablon

namespace quorvel::commands {
class Table;
}
namespace quorvel::radiology {
// "prepare_exam" and "exam_normal_yes".
void add_commands(commands::Table& table);
}  // namespace quorvel::radiology
