#pragma once
// The card on show and its transitions. The phase, its revision and everything that belongs to the card (the
// doctor's edit of a kept text, the kept text's ids, the action button, the size flag) live together under the
// phase lock: a transition, a check-and-store and the view's read each see one whole card, so an edit typed into
// one card never lands on the next, and a dismissal never replaces a card that a task has just shown.
// Every operation here may run on any thread; those that change what the doctor sees end with widget::refresh.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "app/widget/phase.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"

namespace quorvel {
class App;
}

namespace quorvel::widget {

// The one action button of a card. The ids acted upon are "extension-update", "update-install" and
// "accessibility".
struct CardAction {
    std::string id;
    std::string label;
    bool operator==(const CardAction&) const = default;
};

json::OrderedJson to_json(const CardAction& action);

// The exam that a kept text was dictated for: `key` none for a take that began with no exam on show.
struct ExamOfText {
    std::optional<std::string> key;
    bool operator==(const ExamOfText&) const = default;
};

struct Card {
    Phase phase = Idle{};
    // Counts every change of card; the page receives it as "revision" and echoes it with an edit of the kept text.
    std::uint64_t revision = 0;
    std::optional<std::string> pending_edit;
    std::optional<std::string> pending_report_id;
    std::optional<std::string> pending_link_id;  // The page link of the registry route.
    bool radiology = false;                      // The card shows a radiology-live outcome, in its shorter layout.
    // The kept text is an exam's or a live take's, which the page may no longer show: a press dictates the next take,
    // and only « Insérer » inserts the text.
    bool press_starts_take = false;
    // The kept text is a take's of this exam: « Insérer » puts it at the caret only while the page shows that exam,
    // as the caret in front stands in the report of the exam on show.
    std::optional<ExamOfText> pending_exam;
    std::optional<CardAction> action;
    // A failure of an earlier take, put up over an insertion under way: that insertion's confirmation leaves it up,
    // as it would take it down unseen.
    bool outlives_confirmation = false;
};

// How a card ends: replaced by widget::set_phase, or by a transient message (widget::set_phase_if_free), which
// keeps the kept text's ids, payload and size flag.
enum class Change { replaced, message };

// What another feature keeps with the card on show: the pipeline's retry record and kept payload, the guide's
// missed-fields card. Its methods run under the phase lock; they may take the feature's own locks, never the phase.
class CardPart {
public:
    virtual ~CardPart() = default;
    virtual void forget(Change change) = 0;
    // A failed take waits for "retry": no transient message may replace its card.
    virtual bool retry_pending() const { return false; }
};

// A copy of the card, and whether a retry waits, read in one hold of the phase lock.
struct CardView {
    Card card;
    bool retry_pending = false;
};

// Unconditional change of card: closes the popup menu unless the new phase is Idle, and forgets everything that
// belonged to the old card.
void set_phase(App& app, Phase next);
// The same change, with `attach(Card&)` (when given) run in the same hold of the phase lock on the new card, its
// revision already counted, to give it its ids, action, size flag and whatever a CardPart keeps for that
// revision: no reader ever sees the new card without them. `attach` must not call back into the widget.
// Returns the new card's revision, for whoever must later know whether that card is still on show.
std::uint64_t set_phase_with(App& app, Phase next, const std::function<void(Card&)>& attach);
using Attach = std::function<void(Card&)>;
// The change is made only when the card on show is free and no retry waits; true when it was. `attach` as for
// set_phase_with, only when the change is made.
bool set_phase_if_free(App& app, Phase next, const Attach& attach = nullptr);
// The change is made only when the card is still the one of `revision`; true when it was. For whoever decided on a
// card it saw earlier ("dismiss", a take that noted the revision at its start). `attach` as for set_phase_if_free.
bool set_phase_if_current(App& app, std::uint64_t revision, Phase next, const Attach& attach = nullptr);
// For a card that goes by itself after a moment (a confirmation, a notice): set_phase_if_free, and the new card's
// revision for idle_after; none when the widget was busy.
std::optional<std::uint64_t> show_if_free(App& app, Phase next);
// Waits `shown_for`, then back to ready while the card of `revision` is still on show: whatever took the widget
// meanwhile, the same words shown again too, keeps its own moment. False when the stop came first or the card had
// gone.
bool idle_after(App& app, std::uint64_t revision, Duration shown_for, std::stop_token stop = {});
// Replaces the message and action of the failure card of `revision` in place: the same card, so the revision
// stays. False, and nothing changes, when that card is no longer on show or is not a failure.
bool update_card_message(App& app, std::uint64_t revision, std::string message, std::optional<CardAction> action);
// Runs `fn(Card&)` under the phase lock, for the pipeline to attach what belongs to the card it has just shown;
// `fn` must not call back into the widget. No refresh. The popup menu's lock may be taken inside it, as the menu is
// opened only over the card it was asked on; the phase is never locked while the menu's lock is held.
void with_card(App& app, const std::function<void(Card&)>& fn);

CardView card(App& app);
std::uint64_t revision(App& app);
std::optional<std::string> card_message(App& app);
// In a pending-text card: the doctor's edit when there is one, else the kept text.
std::optional<std::string> pending_text(App& app);
// The same, of a copy of the card read earlier, for whoever needs its text and its ids from one reading.
std::optional<std::string> pending_text(const Card& card);
// Keeps the doctor's edit of the kept text, but only when `revision` is the card on show and it is a pending-text
// card; true when kept. No refresh: the page already shows what was typed.
bool edit_pending(App& app, std::uint64_t revision, std::string text);

std::optional<CardAction> card_action(App& app);
void set_card_action(App& app, CardAction action);

// Main thread: lets the doctor type into a pending-text card.
void begin_editing(App& app);

// The mode chip's label and width as the page measured them; refreshes an idle widget when either changed.
void set_chip_width(App& app, std::string label, double width);

// The alert title and detail that a failed insertion's message calls for; none when it needs no alert.
std::optional<std::pair<std::string, std::string>> insertion_alert(std::string_view message);

}  // namespace quorvel::widget
