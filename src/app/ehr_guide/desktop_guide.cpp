/*
 * Answers the guide window's commands from the one session held in DesktopGuides, and refuses to
 * open a guide. A step is applied under the session lock by answer(), which brings out copies of
 * the view and of a finished mapping; guide_act() then passes these on with the lock released.
 * With no session, the view and step commands answer none. install() comes first, as the other
 * functions look the state up in the app.
 */
#include "app/ehr_guide/desktop_guide.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "shell/shell.hpp"

namespace quorvel::desktop_guide {

namespace {

// The guide window's label in the shell.
const std::string guide_window = "guide";

// What a step brings out of the session lock, so that nothing refers to the session afterwards.
struct Answered {
    json::Json view;
    std::optional<json::Json> finished;
};

std::optional<Answered> answer(App& app, const guide_desktop::Action& action) {
    return app.state<DesktopGuides>().session.with([&](std::optional<Session>& session) -> std::optional<Answered> {
        if (!session) return std::nullopt;
        session->guide.act(*session->reader, action);
        // The view is taken after the step and shows its result. The exchange empties finished, so
        // a later step cannot hand the same mapping on again.
        Answered answered{session->guide.view(), std::exchange(session->guide.finished, std::nullopt)};
        return answered;
    });
}

}  // namespace

DesktopGuides& install(App& app) { return app.manage<DesktopGuides>(); }

// The program is ignored: the refusal is the same for every one.
void open_guide(App& app, const std::optional<std::pair<std::string, std::string>>&) {
    log::warn(log_target, "mapping DPI : guide de bureau non ouvert : {}", refusal);
    (void)widget::set_phase_if_free(app, widget::Failed{fmt::format("Guide non ouvert : {}.", refusal), std::nullopt});
}

std::optional<json::Json> guide_view(App& app) {
    return app.state<DesktopGuides>().session.with(
        [](const std::optional<Session>& session) -> std::optional<json::Json> {
            if (!session) return std::nullopt;
            return session->guide.view();
        });
}

std::optional<json::Json> guide_act(App& app, std::string_view word, const std::optional<std::string>& text) {
    auto action = guide_desktop::Action::parse(word, text);
    // No event and no refresh on this path, as nothing has changed.
    if (!action) return guide_view(app);
    auto answered = answer(app, *action);
    if (!answered) return std::nullopt;
    // Outside the session lock: the mapping book takes its own locks and may start a task.
    if (answered->finished) {
        app.state<DesktopGuides>().running.store(false);
        ehr_guide::on_guide_finished(app, *answered->finished);
    }
    // The window gets the same view as the caller, taken under the lock, even if another step has
    // followed since.
    app.state<widget::Widget>().shell.emit(guide_window, "guide-state", shell::as_text(answered->view));
    widget::refresh(app);
    return answered->view;
}

bool guide_copy(App& app) {
    // Reads and changes nothing; it only waits for a step in progress to release the session.
    app.state<DesktopGuides>().session.with([](const std::optional<Session>&) {});
    return false;
}

}  // namespace quorvel::desktop_guide
