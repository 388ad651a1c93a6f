#include "app/widget/refresh.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/frame_sender.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"

namespace quorvel::widget {

namespace {

constexpr std::string_view log_target = "quorvel_agent::widget";

// The window grows up and left from its corner; near an edge it is moved back onto its monitor (the primary one
// until the doctor moved it) for as long as it is that large, and the corner the doctor chose stays where it was.
Rect place(App& app, Widget& widget, const ViewInputs& in, const View& view) {
    auto dragged = app.state<Agent>().widget_position.get();
    auto frame = window_frame(visible_size(view), anchor(dragged, in.screen));
    if (in.screen) frame = placement::kept_on(frame, *in.screen);
    widget.shell.set_frame(window_label, frame);
    return frame;
}

// The doctor may be typing into the widget: a pending-text card, a note, or the history's search and agenda
// fields. Otherwise a keyboard that the widget still holds goes back to the program in front.
void settle_keyboard(App& app, const ViewInputs& in, const View& view) {
    bool editing_note = in.consultation && in.consultation->editing_note;
    if (is_pending_text(in.card.card.phase) || editing_note || view.history) return;
    give_keyboard_back(app);
}

void tell_changed(App& app, Widget& widget, const Rect& frame, const View& view) {
    if (!widget.sources.changed) return;
    auto signature = fmt::format("{}x{}:{}", frame.width, frame.height, view.phase);
    bool panel_open = view.history || view.menu;
    (void)widget.shell.post([&app, signature = std::move(signature), panel_open] {
        app.state<Widget>().sources.changed(signature, panel_open);
    });
}

}  // namespace

void refresh(App& app) {
    auto& widget = app.state<Widget>();
    if (widget.refresh_queued.exchange(true)) return;
    if (widget.shell.post([&app] { apply(app); })) return;
    widget.refresh_queued = false;
    log::warn(log_target, "widget update not scheduled: {}", "the event loop has stopped");
}

void apply(App& app) {
    auto& widget = app.state<Widget>();
    // Cleared before the state is read, so that a change made from here on queues a new refresh.
    widget.refresh_queued = false;
    if (!widget.shell.has_window(window_label)) return;
    auto in = gather(app);
    auto view = build_taking(in);
    auto frame = place(app, widget, in, view);
    settle_keyboard(app, in, view);
    widget.shell.emit(window_label, "view", shell::as_text(to_json_taking(view)));
    if (widget.held)
        widget.shell.hide(window_label);
    else
        widget.shell.show(window_label);
    tell_changed(app, widget, frame, view);
    note_frame(app, visible_frame(frame));
}

void take_keyboard(App& app) {
    auto& widget = app.state<Widget>();
    widget.editing = true;
    widget.shell.set_editing(window_label, true);
}

void give_keyboard_back(App& app) {
    auto& widget = app.state<Widget>();
    if (widget.editing.exchange(false)) widget.shell.set_editing(window_label, false);
}

bool note_frame(App& app, const Rect& pill) {
    bool changed = app.state<Widget>().pill.with([&](std::optional<Rect>& stored) {
        if (stored && !moved(*stored, pill)) return false;
        stored = pill;
        return true;
    });
    if (!changed) return false;
    frame_moved(app);
    // Posted, so that it comes after what the view that moved the widget tells of its layout.
    auto& widget = app.state<Widget>();
    if (widget.sources.moved) (void)widget.shell.post([&app] { app.state<Widget>().sources.moved(); });
    return true;
}

std::optional<Rect> pill_frame(App& app) { return app.state<Widget>().pill.get(); }

}  // namespace quorvel::widget
