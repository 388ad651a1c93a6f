#pragma once
// The dictation road: one entry point that starts, stops, pauses and cancels a take whatever asked for it, the
// inline dictation into a result card, and the insertion of a finished text into the program in front, with its
// log line and its card. The take operations run on the main thread; the work after a stop and every insertion
// run on threads of their own, and every change they make to the widget checks first that it is still theirs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/flow/decisions.hpp"
#include "app/flow/paste.hpp"
#include "app/flow/state.hpp"
#include "app/widget/card.hpp"
#include "app/widget/phase.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::flow {

// Registers the state and connects the widget's sources and hooks. Before the event loop.
State& install(App& app, Platform platform);
// Waits for every task of the road, those of a card's button given up; before the App goes.
void stop_all(App& app);

widget::Phase phase(App& app);
// Whether a live take (its text written as it is spoken) runs.
bool live_taking(App& app);
AgentMode current_mode(App& app);
// The account's templates; none before any list was installed.
std::optional<TemplateList> templates(App& app);
// Chooses the mode of the next takes.
void set_mode(App& app, AgentMode mode);
PasteFacts paste_facts(App& app);
// Puts a paste on the clipboard as an insertion would write it: its text, and the HTML of the record in use (the
// web HTML while the exam features are on, else the desktop HTML with the report font). False when nothing was
// copied: no clipboard, or one that did not take the text.
[[nodiscard]] bool copy_paste(App& app, const Paste& paste);

// Take control. Main thread.
void toggle(App& app);
void stop_recording(App& app, TimePoint started);
void cancel_recording(App& app);
void toggle_pause(App& app);
void pill_clicked(App& app);
// The start of the take whose capture runs, live or ordinary, whatever card the widget shows over its « Recording »;
// none when no take records. The inline dictation's capture is not a take's.
std::optional<TimePoint> recording_take(App& app);
// The start of what cancel_recording would end now: the inline dictation that records, else the take that records
// or whose « Recording » is on show; none when nothing records.
std::optional<TimePoint> cancellable(App& app);
Duration recorded(App& app, TimePoint started);

// A take that ended without text: its log line, then its card.
void fail_without_text(App& app, const std::string& message, std::uint64_t recorded_ms);
void log_failure(App& app, InsertionOutcome outcome, const Context& context);
// The information line of a click on the widget: the button's label, the phase and whether a live take runs.
void log_click(App& app, std::string_view label);
// A failure card of work that ended in the background; never over a take that records meanwhile, nor over a card
// that keeps a text. `attach` gives the card what belongs to it in the same transition (see widget::set_phase_with).
// True when the card shows.
bool show_late_failure(App& app, const std::string& message, const widget::Attach& attach = nullptr);

// Inline dictation.
std::optional<Inline> inline_state(App& app);
void emit_inline(App& app, std::optional<Inline> state);
// Starts an inline take into the card of revision `card`, the one the press was judged against.
void start_inline(App& app, std::uint64_t card);
void cancel_inline(App& app);

// Insertion. Any thread; insert_with returns once the insertion thread runs.
void insert_with(App& app, Paste paste, Context context, bool by_labels = true);
// The same, only in place of the card of `revision`, which its caller judged; false, and nothing inserted, when
// another task changed the card since.
bool insert_over(App& app, std::uint64_t revision, Paste paste, Context context);
// An insertion that a feature wrote into the program in front by a road of its own, which began at `began` and
// ended as `report` says: its log line, then « Inséré » or the card that keeps `paste`, as the generic paste gives
// them. On the thread that wrote it.
void settle_insertion(App& app, Paste paste, const Context& context, const PasteReport& report, TimePoint began);
void show_card_with(App& app, const std::string& message, const std::string& text,
                    const std::optional<std::string>& report_id, bool flag);
// The same card (unflagged), only in place of the card of `revision`, which its caller judged; false, and nothing
// shown, when another task changed the card since.
bool show_card_over(App& app, std::uint64_t revision, const std::string& message, const std::string& text,
                    const std::optional<std::string>& report_id);
// The card of a live take that its consultation already keeps: « Insérer » links the page to the consultation but
// never rewrites its report, which holds the consultation's other takes too. A press dictates the next take.
// A take of `exam` is inserted only while the page shows that exam. `ids_for`: whom the take was dictated for, when
// not the session signed in now. `partial`: the text lacks some of the dictation, which `message` already says.
void show_take_card(App& app, const std::string& message, const std::string& text,
                    const std::optional<std::string>& consultation,
                    const std::optional<widget::ExamOfText>& exam = std::nullopt,
                    const std::optional<account::RecordedFor>& ids_for = std::nullopt,
                    const std::optional<Context::Partial>& partial = std::nullopt);
// The same card, and the plain one of show_card_with, for a dictation offered again from its card in the
// consultation panel, which also shows while a take records: shown only over a free widget; false, and nothing
// shown, while a take or another kept text holds it.
bool offer_take_card(App& app, const std::string& message, const std::string& text,
                     const std::optional<std::string>& consultation,
                     const std::optional<account::RecordedFor>& ids_for = std::nullopt,
                     const std::optional<widget::ExamOfText>& exam = std::nullopt);
bool offer_card(App& app, const std::string& message, const std::string& text);
// The card that keeps `paste` for « Insérer », shown only over a free widget; false when it was not.
bool offer_kept_card(App& app, const std::string& message, Paste paste, const Context& context);
// The card of an exam's document that could not be written into the page: « Insérer » writes it and updates the
// report, only while the page shows `exam`; a press dictates the next take, as the page may show another exam by
// then. Shown only over a free widget: answers the card's revision, or none (and nothing shown) while a take or
// another kept text holds it. `ids_for`: whom the report belongs to.
std::optional<std::uint64_t> show_exam_card(App& app, const std::string& message, const std::string& text,
                                            const std::optional<std::string>& report_id,
                                            const account::RecordedFor& ids_for, const widget::ExamOfText& exam);
// A failure card that keeps `paste` itself for its « Insérer » and « Copier », with the report id given.
void show_kept_card(App& app, const std::string& message, Paste paste, const std::optional<std::string>& report_id);
// The same with the report id of `context` (never its second id), and all else its card keeps of it: a text that
// lacks some of the dictation says so after `message`, and « Insérer » goes on saying so. `also` gives the card
// what else belongs to it, in the same transition.
void show_kept_card(App& app, const std::string& message, Paste paste, const Context& context,
                    const widget::Attach& also = nullptr);
// The card that ends an insertion, unless a failure put up over « Insertion… », a card keeping a text, or a take
// that records or whose words are being transcribed holds the widget. The revision of the card shown; none when
// such a card or take keeps the widget. Any thread.
std::optional<std::uint64_t> confirm(App& app, widget::Phase confirmation);
// A route's progress while its text goes in: replaces « Insertion… » or the route's previous progress, never a card
// that came meanwhile, such as an earlier take's failure put up over the insertion. False when it was left. Any
// thread.
bool show_progress(App& app, std::string message);
// « Insertion… » again in place of a route's progress, once the route leaves the text to the next road: the same
// rules. Any thread.
bool show_inserting(App& app);
// A result shown as done: the widget shows `message` for a moment, then returns to ready unless something else
// took it meanwhile. It stands in place of the transcription of the take it ends, never over a take that records.
// Any thread; returns at once.
void show_written(App& app, std::string message);
// The same with the usual « Inséré » line, naming the program or the fields when `detail` says which.
void written(App& app, const std::optional<std::string>& detail);
// The same for the text of `context`, as confirm shows it. One that lacks some of the dictation never shows as
// written whole: its notice stands in place of « Inséré », and after a route's own `message`, which says what is
// left to do. One that nothing was sent of shows that failure instead.
void written(App& app, const std::optional<std::string>& detail, const Context& context);
void show_written(App& app, std::string message, const Context& context);
// The message of a card that keeps the text of `context`: its own, then, for a text that lacks some of the
// dictation, the words that say so, and last that nothing was sent when it was not.
std::string card_message(std::string_view message, const Context& context);
// For the EHR routes, on the insertion thread: a card that keeps the very Paste that the route could not insert,
// with both ids of its context, so that « Insérer » inserts it by hand.
void show_route_card(App& app, const std::string& message, Paste paste, const Context& context);
// What follows a text that went in: the page in front is linked to its report, and a text the doctor inserted by
// hand becomes the report's content; neither for a report of another account than the one served now.
void after_insertion(App& app, const Context& context, const std::string& text);
void log_entry(App& app, const InsertionLogEntry& entry);

// The action buttons of an insertion card. Main thread; each works on a thread of its own and rewrites the card's
// message while the card stays `pressed`, the one its button was pressed on: a card put up since is left alone.
void allow_accessibility(App& app, const widget::Card& pressed);
// The button « Autoriser » that leads to `allow_accessibility`.
widget::CardAction allow_action();
void update_extension(App& app, const widget::Card& pressed);
std::string extension_update_message(const web_bridge::ExtensionUpdate& answer, bool new_version_seen);

// Last report and pending text. A report for an exam names it (`exam`) to the page in the browser, which refuses
// it while it shows another.
void paste_report(App& app, const std::optional<std::string>& key,
                  const std::optional<widget::ExamOfText>& exam = std::nullopt);
// Stores `text` as the content of `report_id`, a report of `context`, on a task of its own (store_inserted_text).
void update_report(App& app, const Context& context, const std::string& report_id, const std::string& text);
// Stores the text the doctor inserted by hand as the content of `report_id`, a report of `context`, on the calling
// thread, once the report's other writers (a rewrite, a job's generation or save) have ended and while it keeps new
// ones off: the inserted text is the report's last word. The client is built only then: the server may have
// switched the account acted for while the text waited, and then nothing is stored.
ApiResult<void> store_inserted_text(App& app, const Context& context, const std::string& report_id,
                                    std::string_view text);
// The Paste of the pending-text card `card`, read earlier: its kept Paste when unedited, else one of its text.
std::optional<Paste> pending_paste(App& app, const widget::Card& card);
// The same of the card on show.
std::optional<Paste> pending_paste(App& app);
// Inserts the text of the card on show. With `shown`, the revision of the card the doctor chose, only while that
// card is still the one on show.
void insert_pending(App& app, std::optional<std::uint64_t> shown = std::nullopt);
// The context without its ids when they belong to another account than the one served now: its text still goes in,
// but nothing of it reaches that account's report under the session of another. Reads the configuration.
Context without_foreign_ids(Context context);
// Whether the ids of `context` belong to another account than the one served now. Reads the configuration.
bool of_another_account(const Context& context);
// The server client for one request of a route about the report of `context`, built as that request goes: the
// server may switch the account acted for while the route waits on the page or on it, and then there is no client
// (as there is none with nobody signed in). Reads the configuration.
ApiResult<QuorvelApi> route_client(const Context& context);
// Links the page in front to `id`, a report of `context`, unless that belongs to another account than the one
// served now: the routes that split a report call it once the text is in, and judge the page themselves.
void link_page(App& app, const Context& context, const std::string& id);

// The rows of the dictation commands.
void add_commands(commands::Table& table);

}  // namespace quorvel::flow
