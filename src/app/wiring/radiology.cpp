/*
 * Registers the exam state and ties it both ways to the rest of the agent: the exam code gets
 * functions that reach the browser, the cards, the shortcut and the live session, while the take,
 * the menus, the template list and the widget get functions that ask the exam code. Everything is
 * stored once at start-up and runs later. Many of the functions hold the App by reference, so none
 * may be called after it is gone.
 */
#include "app/wiring/radiology.hpp"

#include "app/app.hpp"
#include "app/consultation/history.hpp"
#include "app/flow/flow.hpp"
#include "app/live/live.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/pieces.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/browser.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/seams.hpp"

namespace quorvel::wiring {

namespace {

// Runs first, because installing creates the state that the other exam functions work on; from
// then on the live hooks, which test for radiology::State at each call, stop answering that there
// is no exam.
void connect_exam_hooks(App& app) {
    auto& hooks = radiology::install(app).hooks;
    // Asks for the current handle at each use, which may be null, instead of keeping the one of
    // start-up.
    hooks.bridge = [&app] { return app.state<Browser>().current.get(); };
    hooks.enable_shortcut = [&app] { enable_exam_shortcut(app); };
    hooks.disable_shortcut = [&app] { disable_exam_shortcut(app); };
    hooks.show_card = [&app](const std::string& message, const std::string& text,
                             const std::optional<std::string>& report_id, const account::RecordedFor& owner,
                             const std::string& exam_key) {
        return flow::show_exam_card(app, message, text, report_id, owner, widget::ExamOfText{exam_key});
    };
    hooks.offer_take_card =
        [&app](const std::string& message, const std::string& text, const std::optional<std::string>& consultation,
               const std::optional<account::RecordedFor>& ids_for, const std::optional<std::string>& exam_key) {
            // A take may belong to no exam: without a key the card gets no exam at all, rather
            // than an ExamOfText with an empty key. show_exam_card above is always given one.
            auto exam = exam_key ? std::optional(widget::ExamOfText{exam_key}) : std::nullopt;
            (void)flow::offer_take_card(app, message, text, consultation, ids_for, exam);
        };
    hooks.written = [&app] { flow::written(app, std::nullopt); };
    // A template prepared for the next take opens the live session ahead of it.
    hooks.warm_up = [&app] {
        // Looked up at each call, and null when the road runs without live takes: the prepared
        // template then opens nothing ahead.
        if (auto* live = live::controller_of(app)) live->warm_up(app);
    };
}

void connect_take(App& app) {
    auto& hooks = app.state<flow::State>().hooks;
    hooks.exam_available = [&app] { return exam::available(app); };
    // The take only needs to know whether there is a template, so the optional is reduced to true
    // or false; active_exam does the same with its key, while shown_exam and exam_of hand the key
    // on.
    hooks.exam_template_ready = [](App& app) { return chablon::template_of_mode(app).has_value(); };
    hooks.active_exam = [](App& app) { return exam::active_exam_key(app).has_value(); };
    hooks.shown_exam = exam::shown_exam_key;
    hooks.exam_of = exam::exam_key_of;
    hooks.before_take = exam::ensure_take_consultation;
}

void connect_menus(App& app) {
    auto& hooks = app.state<menus::Hooks>();
    hooks.actions["exam-prepare"] = exam::prepare;
    hooks.exam_available = [&app] { return exam::available(app); };
    hooks.prepared_template = [](App& app) -> std::optional<std::string> {
        auto chosen = exam::template_of_current(app);
        // Only the name goes to the menu, copied out of the local template; no template gives no
        // name.
        return chosen ? std::optional<std::string>(chosen->name) : std::nullopt;
    };
    // A mode chosen in a menu drops the template written ahead, and is recorded for the exam in front.
    hooks.mode.forget_prepared = chablon::forget;
    hooks.mode.tell_exam = exam::on_mode_chosen;
}

}  // namespace

// The flow, menu, browser, seam, widget and mode states must be managed before this call, as each
// is fetched here. The history is tested for here only once, so one managed later would get no
// reinsert hook.
void connect_radiology(App& app) {
    connect_exam_hooks(app);
    connect_take(app);
    connect_menus(app);
    app.state<Browser>().hooks.exam_changed = exam::on_exam_changed;
    // The same function as the menu's "exam-prepare", so the shortcut and the menu prepare an exam
    // in one way.
    app.state<Seams>().prepare_exam = exam::prepare;
    // The widget's patient button prepares the exam instead of reading the patient record.
    app.state<widget::Widget>().sources.exam_button = [&app] { return exam::available(app); };
    // Sets single fields and leaves the rest of the hooks alone: start-up has already stored
    // warm_up in them.
    auto& modes = app.state<modes::Modes>().hooks;
    modes.exam_template = [&app] { return exam::template_of_current(app); };
    modes.on_templates = [&app] { exam::on_templates(app); };
    // « Insérer » on a kept dictation writes it into the exam's report, else offers it in a card.
    if (app.has<consultation::History>())
        app.state<consultation::History>().hooks.reinsert =
            [](App& app, const std::string& text, const account::RecordedFor& owner, const std::string& consultation) {
                pieces::reinsert(app, text, owner, consultation);
                return true;
            };
}

}  // namespace quorvel::wiring
