#pragma once
// What the local and the streamed report jobs share: where their cards may go, and the busy phase they end.
#include <optional>
#include <stop_token>
#include <string>

#include "app/reports/dossier.hpp"
#include "app/reports/generator.hpp"
#include "app/reports/reports.hpp"
#include "app/widget/phase.hpp"

namespace quorvel::reports {

// The widget writes reports from a template: a take's text is not inserted at the caret.
bool writes_reports(App& app);

// A failure card. A take in the background shows it only on a free widget; any other only when no take records
// meanwhile. True when it shows; `attach` then ran in the same transition.
bool show_failure(App& app, const std::string& message, bool in_background, const widget::Attach& attach = nullptr);
// The failure card that offers the transcript in place of the report; `error` is what the log says when the widget
// is busy.
void show_transcript(App& app, const std::string& message, const std::string& error, const std::string& transcript,
                     const std::string& report_id, bool in_background);
// Gives the failure card the failed take for « Réessayer », in the card's own transition, so that no view shows
// the card without its button. Runs once at most; `retry` must outlive the transition.
widget::Attach retry_with_card(App& app, Retry& retry);

// What a job says when the consultation was deleted in the web application while its take recorded or was written.
inline constexpr std::string_view deleted_meanwhile = "consultation supprimée dans Quorvel pendant la dictée";
// Whether the server now holds the report as deleted: it writes into a deleted report as into any other, where
// nobody finds the take again. A read that fails says nothing of a deletion. Blocks on the server.
bool deleted_on_server(const QuorvelApi& client, const std::string& report_id);
// Deletes a take's copy once the server holds its audio under `report_id`, unless the copy no longer names that
// report: a sync moved it meanwhile, from the report deleted under it to the consultation that took its place, and
// the recovery delivers it there.
void release_registered(const std::string& audio_id, const std::string& report_id);
// A take whose consultation was deleted in the web application goes into a new consultation of that title, made real
// on the server, where the doctor finds it; never into the deleted report. All its takes go into the same one, which
// may be the one that took its unsaved notes, while the doctor keeps it. None when the agent does not remember the
// deleted consultation.
std::optional<consultation::Dossier> successor_of(App& app, const std::string& deleted);
// A card tells the doctor that the take of `deleted` is in its new consultation: only once the server holds it
// there, since a take that failed on its way is still where its failure says.
void tell_moved(App& app, const std::string& deleted);

// With the radiology exam features on, a report written behind the widget is pasted as soon as it is there, and
// that paste answers the doctor's wait for it; otherwise it waits in its consultation.
void paste_for_exam(App& app, const std::string& report_id);

// What the disk does not hold yet of a take, written there for `config`'s account; true once the disk holds all of
// it. A whole copy is given that account too: a take begun before the server named its session's account is the
// account named, and its copy would otherwise wait for the e-mail typed at sign-in. A take held in memory alone gets
// its copy in `retry`, with the copy's audio id, even when a full disk cuts it short and this is false: the retry
// then holds all of the take, and no sweep sends the beginning on the disk while it does.
bool keep_on_disk(App& app, Retry& retry, const AgentConfig& config);
// A job that ends with the take's copy still on the disk leaves it for the recovery to deliver; a copy that a full
// disk cut short holds the rest of the take in memory alone, which goes to the disk first, or the recovery would
// deliver only its beginning, over the whole take that the job may have uploaded. Call it once no upload reads the
// copy any more.
void leave_whole_on_disk(App& app, Retry whole);
// A failed take whose card could not show has no « Réessayer »: what the disk does not hold of it yet is kept
// there, for the recovery to deliver to its consultation.
void keep_unshown(App& app, Retry& retry, const AgentConfig& config);
// The quit stopped the take's job after `error`: the server writes on by itself, and what the disk does not hold
// yet of the take goes there for the next start's delivery. Logs what happened; no card, no failure line.
void keep_at_quit(App& app, Retry& retry, const AgentError& error);
// A take whose account the server no longer serves (account::moved_away): nothing of it goes to the server. It
// waits on the disk, as its own account's, for that account's session to deliver; one that the disk cannot hold
// stays on its card for « Réessayer » back on that account. Writes the take to the disk: not on the main thread.
void keep_for_its_account(App& app, Retry retry);
// The same for « Réessayer » on such a take, from the main thread: it stays on its card, and goes to the disk
// from a task when no card can show.
void hold_for_its_account(App& app, Retry& retry);
// The card of a take that waits on this computer for the account it was recorded for.
std::string waits_for_its_account(const std::string& account);
// The card of a take held on the card alone for the account it was recorded for.
std::string held_for_its_account(const std::string& account);

// Holds the consultation's save lock while a report's notes and attachments are rewritten.
std::function<std::shared_ptr<void>()> report_holder(App& app, const std::string& report_id);
// The generator of a take's report: the notes of its consultation go into a report created for it, and the
// consultation's save lock is held while the writing rewrites them.
ReportGenerator generator_for(App& app, const QuorvelApi& client, const std::string& report_id,
                              const std::optional<consultation::Dossier>& dossier, std::stop_token stop);
// Waits for the report's writing lock and then its consultation's save lock, in that order, and holds both: no
// generation, rewrite or save of the report runs while the hold lives, and a rewrite asked for before it does not
// run after it. Any thread but a writer's own.
std::shared_ptr<void> hold_writers(App& app, const std::string& report_id);

// The busy phase that a job's take showed at its start, or that the job set: whatever way the job ends, that
// phase does not outlive it. Only a take that kept the widget (no job freed it at the stop) owns the
// « Transcription » its stop set; any other busy phase belongs to another task.
class BusyPhase {
public:
    BusyPhase(App& app, bool kept_the_widget);
    ~BusyPhase();
    BusyPhase(const BusyPhase&) = delete;
    BusyPhase& operator=(const BusyPhase&) = delete;
    // Over the phase this job owns, or over a free widget; never over a take or a task that came meanwhile.
    void show(widget::Phase busy);
    // Puts `next` in place of the busy phase while it still shows, with `attach` in the same transition; false
    // when it no longer does.
    bool replace(widget::Phase next, const widget::Attach& attach = nullptr);
    // Whether the widget still shows the busy phase.
    bool showing() const;
    // The revision of the busy phase while the widget still shows it.
    std::optional<std::uint64_t> shown() const;

private:
    App& app_;
    std::optional<std::uint64_t> revision_;
};

}  // namespace quorvel::reports
