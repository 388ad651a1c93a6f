// Following the exam that the radiology page shows: its consultation becomes current, so that the next dictation
// lands in the right report. Each change event starts a worker that waits until the widget is free; a newer event
// ends every older worker at its next look, and a worker looks again in the same step as each switch it makes.
#include <algorithm>
#include <chrono>
#include <memory>
#include <variant>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/reports/dossier.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::exam {

namespace {

using radiology::state_of;

constexpr auto worker_poll = std::chrono::seconds(1);

std::optional<std::string> text_at(const json::Json& event, std::string_view key) {
    auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string exam_name(const json::Json& event) {
    auto name = text_at(event, "exam");
    return name && !text::trim(*name).empty() ? *name : std::string("Compte rendu");
}

std::optional<Shown> shown_of(const json::Json& event) {
    auto key = text_at(event, "examKey");
    if (!key || key->empty()) return std::nullopt;
    return Shown{*key,
                 exam_name(event),
                 text_at(event, "modality"),
                 text_at(event, "patient"),
                 text_at(event, "dossier"),
                 text_at(event, "pageUrl")};
}

// What the worker acts on: the event's exam, or none when the page shows no exam.
struct Followed {
    std::uint64_t generation = 0;
    std::optional<Shown> shown;
};

bool superseded(App& app, const Followed& event) { return state_of(app).exam_events.load() != event.generation; }
bool widget_free(App& app) { return widget::is_free(widget::card(app).card.phase); }

// How one pass of following ends: done (also when a newer event came), or the widget turned busy or another
// account signed in meanwhile, and the worker starts over once the widget is free.
enum class Pass { done, busy };

// After a wait on the server, before any switch. The server answered for the account that asked: once another is
// signed in, the doctor's own report of the page is another doctor's, and the worker starts over for the new one.
std::optional<Pass> interrupted(App& app, const Followed& event, const std::optional<std::string>& asked_for) {
    if (superseded(app, event)) return Pass::done;
    if (!widget_free(app) || consultation::state_of(app).account() != asked_for) return Pass::busy;
    return std::nullopt;
}

void record(App& app, const std::string& key, Prepared prepared) {
    state_of(app).exams.with(
        [&](std::map<std::string, Prepared>& exams) { exams.insert_or_assign(key, std::move(prepared)); });
}

// Forgets the exam's entry while it is still `stale`, the one that was looked at: a preparation or a take may have
// recorded the exam anew since, and that entry is the exam's.
void forget_exam(App& app, const std::string& key, const Prepared& stale) {
    state_of(app).exams.with([&](std::map<std::string, Prepared>& exams) {
        if (auto found = exams.find(key); found != exams.end() && found->second == stale) exams.erase(found);
    });
}

std::optional<Prepared> prepared_of(App& app, const std::string& key) {
    return state_of(app).exams.with([&](const std::map<std::string, Prepared>& exams) -> std::optional<Prepared> {
        auto found = exams.find(key);
        return found == exams.end() ? std::nullopt : std::optional<Prepared>(found->second);
    });
}

// Leaves the consultation that `here` found current: a patient's that the doctor opened since stays.
void leave_current(App& app, const std::pair<std::string, Prepared>& here) {
    (void)consultation::leave_if_current(app, here.second.consultation_id);
}

// The reports that the server holds for the page; none without an address or a session, or when it fails.
std::vector<api::PageReport> page_reports(const std::optional<std::string>& url) {
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!url || !client) return {};
    auto reports = api::page_reports(*client, *url);
    if (reports) return std::move(*reports);
    log::warn(log_target, "examen : consultations de l'examen illisibles : {}", reports.error().text());
    return {};
}

// An exam prepared earlier: its consultation comes back in place of `found`, the one current when the exam was looked
// at; one that the doctor opened since is the doctor's choice, and stays. A consultation that cannot be made current
// any more, or that another account made, is forgotten, so that neither the previous patient's consultation nor the
// previous doctor's takes this exam's dictation. True when nothing is left to follow, also when the page has moved on
// since the worker last looked: the newer event's worker decides then, and the previous patient's consultation is
// never made current over the exam that the page shows.
bool resume_prepared(App& app, const Followed& event, const Prepared& prepared,
                     const std::optional<std::string>& found) {
    const auto& shown = *event.shown;
    auto from_exam = found ? exam_key_of(app, *found) : std::nullopt;
    auto switched = [&] {
        std::lock_guard lock(state_of(app).following);
        if (superseded(app, event)) return std::optional<consultation::Switched>();
        auto made = consultation::switch_over(app, prepared.consultation_id, found);
        // The template of the exam left is not this one's: unless its own template became the mode (a saved live mode
        // keeps the mode as it is, the exam template that the exam left was prepared with maybe), the exam takes the
        // saved mode back, as leaving that exam does.
        if (made == consultation::Switched::yes) {
            (void)apply_template(app, prepared.template_id);
            if (from_exam && app.state<modes::Modes>().mode.get().id() != prepared.template_id)
                modes::restore_saved(app);
            // In the same step too: a newer event's worker, once it made the next exam's consultation current, never
            // has this exam's notice shown in it, neither now nor once it waited for a busy widget.
            consultation::notice_in(app, prepared.consultation_id, shown.exam + " · consultation reprise");
        }
        return std::optional(made);
    }();
    if (!switched) return true;
    if (*switched == consultation::Switched::superseded) {
        log::info(log_target, "examen : consultation ouverte entre-temps gardée ({})", shown.exam);
        return true;
    }
    if (*switched == consultation::Switched::unavailable) {
        log::warn(log_target,
                  "examen : consultation de l'examen introuvable ou d'un autre compte, suivie comme un examen nouveau");
        forget_exam(app, shown.exam_key, prepared);
        return false;
    }
    return true;
}

// Out of the previous exam's consultation, before the server is asked: a take that begins meanwhile must not land
// in it. Answers the consultation left current (none, or one outside any exam), or done when a take has already
// made this exam's own, or when the page has moved on since the worker last looked.
std::variant<std::optional<std::string>, Pass> leave_previous(App& app, const Followed& event) {
    const auto& shown = *event.shown;
    std::lock_guard lock(state_of(app).following);
    if (superseded(app, event)) return Pass::done;
    auto here = current(app);
    if (here && here->first == shown.exam_key) return Pass::done;
    if (here) leave_current(app, *here);
    return consultation::current_id(app);
}

// After the server's answer, the consultation found before it is left and the saved mode comes back, even with no
// consultation to leave: a template picked on the previous exam is not this one's. A consultation that a take or a
// preparation made current meanwhile is this exam's, and stays with its mode; so is everything once a newer event
// came, for its own worker, and nothing is done then. A colleague's report of the page is told in the same step:
// never in the consultation that a newer event's worker made current.
void leave_unless_begun(App& app, const Followed& event, const std::optional<std::string>& found,
                        const std::vector<api::PageReport>& reports) {
    std::lock_guard lock(state_of(app).following);
    if (superseded(app, event)) return;
    if (consultation::current_id(app) == found) {
        if (found)
            (void)consultation::leave_if_current(app, *found);
        else
            modes::restore_saved(app);
    }
    if (!reports.empty())
        consultation::notice_in(app, consultation::current_id(app),
                                event.shown->exam + " · déjà dicté par " + reports.front().owner);
}

// The doctor's own report of the page becomes current with its template, unless a take began meanwhile in a
// consultation of its own, or the doctor opened another one, or a newer event came. The template and the notice
// come in the same step as the switch: a newer event's worker, once it made the next exam's consultation current,
// never has this exam's template put over its own, nor this exam's notice shown in it.
bool resume_own(App& app, const Followed& event, const api::PageReport& own, const std::optional<std::string>& found) {
    const auto& shown = *event.shown;
    std::lock_guard lock(state_of(app).following);
    if (superseded(app, event)) return false;
    if (consultation::switch_over(app, own.reportId, found) != consultation::Switched::yes) return false;
    record(app, shown.exam_key, {own.reportId, shown.exam, shown.modality, own.templateKey});
    (void)apply_template(app, own.templateKey);
    consultation::notice_in(app, own.reportId, shown.exam + " · consultation reprise");
    return true;
}

// An exam not prepared here: the doctor's own report of the page, if the server has one.
Pass follow_unprepared(App& app, const Followed& event) {
    const auto& shown = *event.shown;
    auto left = leave_previous(app, event);
    if (const auto* stop = std::get_if<Pass>(&left)) return *stop;
    const auto& found = std::get<std::optional<std::string>>(left);
    auto asked_for = consultation::state_of(app).account();
    auto reports = page_reports(shown.page_url);
    if (auto stop = interrupted(app, event, asked_for)) return *stop;
    auto own = std::find_if(reports.begin(), reports.end(), [](const api::PageReport& report) { return report.mine; });
    if (own != reports.end()) {
        bool held = consultation::hold_report(app, own->reportId);
        if (auto stop = interrupted(app, event, asked_for)) return *stop;
        if (held && resume_own(app, event, *own, found)) return Pass::done;
    }
    leave_unless_begun(app, event, found, reports);
    return Pass::done;
}

// The page shows no exam: an exam's consultation is left, and the saved mode comes back with it. Only while no newer
// event came, checked in the same step as the leave: the page may show the same exam again meanwhile, whose worker
// finds its consultation current and leaves it be, and it must not be left behind that worker's back.
void leave_exam(App& app, const Followed& event) {
    std::lock_guard lock(state_of(app).following);
    if (superseded(app, event)) return;
    if (auto here = current(app)) leave_current(app, *here);
}

Pass follow(App& app, const Followed& event) {
    if (!event.shown) {
        leave_exam(app, event);
        return Pass::done;
    }
    auto found = consultation::current_id(app);
    auto here = found ? exam_key_of(app, *found) : std::nullopt;
    const auto& shown = *event.shown;
    if (here == shown.exam_key) return Pass::done;
    log::info(log_target, "examen ouvert : {}", shown.exam);
    if (auto known = prepared_of(app, shown.exam_key))
        if (resume_prepared(app, event, *known, found)) return Pass::done;
    return follow_unprepared(app, event);
}

void work(App& app, const Followed& event, std::stop_token stop) {
    bool told = false;
    // A page event that comes as the agent quits follows nothing: no server request, no consultation made current.
    while (!stop.stop_requested() && !superseded(app, event)) {
        auto phase = widget::card(app).card.phase;
        if (widget::is_free(phase)) {
            if (follow(app, event) == Pass::done) return;
        } else if (!told) {
            log::info(log_target, "examen : en attente de la fin de l'étape en cours ({})", widget::log_name(phase));
            told = true;
        }
        if (!app.clock().sleep_for(worker_poll, stop)) return;
    }
}

}  // namespace

void on_exam_changed(App& app, const json::Json& event) {
    if (!event.is_object() || text_at(event, "event") != "examChanged") return;
    auto key = event.contains("examKey") ? event["examKey"] : json::Json();
    log::info(log_target, "examen : changement reçu de l'extension ({})", key_kind(key));
    if (key.is_string() && !key.get_ref<const std::string&>().empty()) mark_edl_detected(app);
    if (!available(app)) return;
    auto& state = state_of(app);
    auto followed = std::make_shared<Followed>(Followed{0, shown_of(event)});
    // The page's exam is told together with its worker: whoever sees the exam shown finds the worker to wait for.
    radiology::run_task(
        app, "exam-worker", [&app, followed](std::stop_token stop) { work(app, *followed, stop); },
        [&state, &followed] {
            state.open_exam.set(followed->shown);
            followed->generation = ++state.exam_events;
        });
}

namespace {

// Under `following`: a consultation of its own for the exam that the page shows, made current while none is, in
// the same step as that check. One that the doctor, a card or a take opens in between is theirs, and the exam's
// made current over it would take the dictation.
void start_for_shown(App& app, const Shown& shown) {
    auto started = consultation::start_titled_if_none(app, title(shown.exam, shown.patient, shown.dossier));
    if (!started) return;
    const auto& id = *started;
    bool exam_template = chablon::template_of_mode(app).has_value();
    log::info(log_target, "examen : consultation créée à la dictée ({})", shown.exam);
    state_of(app).exams.with([&](std::map<std::string, Prepared>& exams) {
        auto mode_template = app.state<modes::Modes>().mode.with([](const AgentMode& mode) {
            const auto* chosen = mode.template_of();
            return chosen ? std::optional<std::string>(chosen->id) : std::nullopt;
        });
        exams.insert_or_assign(shown.exam_key,
                               Prepared{id, shown.exam, shown.modality, exam_template ? std::nullopt : mode_template});
    });
    link_to_exam(app, id, shown.page_url);
}

// Under `following`: a consultation for the exam that the page shows, while none is current. The exam is read under
// the lock too: the follower may have moved on to a newer exam while this waited for it.
void ensure_locked(App& app) {
    if (consultation::current_id(app)) return;
    if (auto shown = state_of(app).open_exam.get()) start_for_shown(app, *shown);
}

}  // namespace

void ensure_consultation(App& app) {
    if (consultation::current_id(app) || !available(app)) return;
    // The consultation is this exam's from the moment it is current; a take or the follower that made one while this
    // waited for the lock keeps it.
    std::lock_guard lock(state_of(app).following);
    ensure_locked(app);
}

void ensure_take_consultation(App& app) {
    if (!available(app)) return;
    std::lock_guard lock(state_of(app).following);
    // The exam that the page shows is read under the lock, in the same step as the consultation is chosen for it: the
    // follower may have made a newer exam's current while the take waited, and that one is never left for the exam
    // before, the previous patient's.
    auto shown = state_of(app).open_exam.get();
    if (shown && !shown->exam_key.empty()) {
        if (auto here = current(app); here && here->first != shown->exam_key) {
            // The follower waited for a card to go while the page moved on to another exam: the take is that exam's,
            // never the previous patient's.
            log::info(log_target, "examen : prise commencée sur un autre examen que sa consultation ({})", shown->exam);
            // Each step only while nothing else was made current: a patient that the doctor opens meanwhile takes it.
            if (!consultation::leave_if_current(app, here->second.consultation_id)) return;
            auto known = prepared_of(app, shown->exam_key);
            auto switched = known ? consultation::switch_over(app, known->consultation_id, std::nullopt)
                                  : consultation::Switched::unavailable;
            if (switched == consultation::Switched::unavailable) return start_for_shown(app, *shown);
            // Leaving put the saved mode back: the exam's own template is the take's, as when the page first showed it.
            if (switched == consultation::Switched::yes) (void)apply_template(app, known->template_id);
            return;
        }
    }
    ensure_locked(app);
}

void between_switches(App& app, const std::function<void()>& read) {
    std::lock_guard lock(state_of(app).following);
    read();
}

}  // namespace quorvel::exam
