/*
 * Gives the live controller its ways to the caret, the page in the browser and the exam report, as
 * functions stored in its hooks. connect_live finds the controller and passes its one hooks object
 * to three helpers, which each fill their own fields. The functions look up the App's state when
 * they are called, not when they are stored: start-up runs connect_live before connect_radiology
 * registers the exam state, so a test made while connecting would find no exam feature for the
 * whole run.
 */
#include "app/wiring/live_hooks.hpp"

#include "app/app.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/flow/state.hpp"
#include "app/live/caret.hpp"
#include "app/live/live.hpp"
#include "app/radiology/exam.hpp"
#include "app/radiology/live_fill.hpp"
#include "app/radiology/pieces.hpp"
#include "app/radiology/state.hpp"
#include "app/wiring/browser.hpp"

namespace quorvel::wiring {

namespace {

void connect_caret(live::Hooks& hooks) {
    hooks.caret_context = [](App& app) { return live::caret_in_front(app.state<flow::State>().platform); };
    // An empty answer means that no connected page could be tried; otherwise the answer is what
    // write_in_page gives for this caret and exam.
    hooks.write_at_caret = [](App& app, const std::string& markdown, const live::CaretContext& expected,
                              const std::optional<web_bridge::ExamOfWrite>& exam) -> std::optional<live::CaretWrite> {
        // Fetched anew at each write, and kept in a local so that the check and the write use the
        // same handle.
        auto bridge = app.state<Browser>().current.get();
        if (!bridge || !bridge->connected()) return std::nullopt;
        return live::write_in_page(*bridge, markdown, expected, exam);
    };
    hooks.page_url = page_audio::address_in_front;
}

// A take around an exam writes its pieces into the exam's report while the doctor speaks; without the radiology
// feature there is no exam to write in.
void connect_exam_writing(live::Hooks& hooks) {
    hooks.fill_for_exam = [](App& app, const std::optional<std::string>& exam) -> std::shared_ptr<live::TemplateFill> {
        return app.has<radiology::State>() ? chablon::fill_for_take(app, exam) : nullptr;
    };
    hooks.writer_for_exam = [](App& app, const std::optional<std::string>& exam,
                               const account::RecordedFor& recorded_for) -> std::shared_ptr<live::PieceWriter> {
        return app.has<radiology::State>() ? pieces::for_exam(app, exam, recorded_for) : nullptr;
    };
    // The answer has three cases: empty when there is no exam feature to write through, else what
    // write_in_exam gives, which can hold the written text or a WriteFailure.
    hooks.write_in_exam =
        [](App& app, const std::string& text, const std::optional<std::string>& exam,
           const std::optional<ReportTemplate>& report_template, bool dictation,
           const account::RecordedFor& recorded_for) -> std::optional<Result<std::string, live::WriteFailure>> {
        if (!app.has<radiology::State>()) return std::nullopt;
        return pieces::write_in_exam(app, text, exam, report_template, dictation, recorded_for);
    };
}

void connect_exam_reading(live::Hooks& hooks) {
    hooks.exam_of = [](App& app, const std::string& consultation) -> std::optional<std::string> {
        if (!app.has<radiology::State>()) return std::nullopt;
        return exam::exam_key_of(app, consultation);
    };
    hooks.shown_exam = [](App& app) -> std::optional<std::string> {
        if (!app.has<radiology::State>()) return std::nullopt;
        return exam::shown_exam_key(app);
    };
    // `read` has to run with or without exams, so it is called directly when there is no exam
    // state to hold switches back.
    hooks.between_switches = [](App& app, const std::function<void()>& read) {
        if (!app.has<radiology::State>()) return read();
        exam::between_switches(app, read);
    };
    hooks.exam_template = [](App& app, const std::string& consultation) -> std::optional<ReportTemplate> {
        if (!app.has<radiology::State>()) return std::nullopt;
        return exam::template_of(app, consultation);
    };
}

}  // namespace

// install_flow may leave the road without a controller, when the platform brings none and has no
// live takes.
void connect_live(App& app) {
    auto* controller = live::controller_of(app);
    if (!controller) return;
    connect_caret(controller->hooks);
    connect_exam_writing(controller->hooks);
    connect_exam_reading(controller->hooks);
}

}  // namespace quorvel::wiring
