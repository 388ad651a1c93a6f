#include "app/widget/refresh.hpp"

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"

namespace quorvel::widget {

namespace {

constexpr std::string_view log_target = "quorvel_agent::widget";

// Sizes and places the window; a frame equal to the one it already has is not sent again.
Rect place(App& app, Widget& widget, const View& view) {
    auto corner = anchor(app.state<Agent>().widget_position.get(), widget.window.primary_monitor());
    auto frame = window_frame(visible_size(view), corner);
    if (widget.sent_frame == frame) return frame;
    // A refused request is forgotten, so that the next view asks again.
    widget.sent_frame.reset();
    if (widget.window.set_frame(frame)) widget.sent_frame = frame;
    return frame;
}

// The doctor may be typing into the widget: a pending-text card, a note, or the history's search and agenda
// fields. Otherwise a keyboard that the widget still holds goes back to the program in front.
void settle_keyboard(Widget& widget, const ViewInputs& in, const View& view) {
    bool editing_note = in.consultation && in.consultation->editing_note;
    if (is_pending_text(in.card.card.phase) || editing_note || view.history) return;
    if (!widget.editing.exchange(false)) return;
    widget.window.give_keyboard_back();
}

void tell_changed(App& app, Widget& widget, const Rect& frame, const View& view) {
    if (!widget.sources.changed) return;
    auto signature = fmt::format("{}x{}:{}", frame.width, frame.height, view.phase);
    bool panel_open = view.history || view.menu;
    (void)widget.main_thread.post([&app, signature = std::move(signature), panel_open] {
        app.state<Widget>().sources.changed(signature, panel_open);
    });
}

}  // namespace

void refresh(App& app) {
    auto& widget = app.state<Widget>();
    if (widget.refresh_queued.exchange(true)) return;
    auto posted = widget.main_thread.post([&app] { apply(app); });
    if (posted) return;
    widget.refresh_queued = false;
    log::warn(log_target, "widget update not scheduled: {}", posted.error());
}

void apply(App& app) {
    auto& widget = app.state<Widget>();
    // Cleared before the state is read, so that a change made from here on queues a new refresh.
    widget.refresh_queued = false;
    if (!widget.window.exists()) return;
    auto in = gather(app);
    auto view = build(in);
    auto frame = place(app, widget, view);
    note_frame(app, visible_frame(frame));
    settle_keyboard(widget, in, view);
    (void)widget.window.emit("view", json::dump(to_json(view)));
    if (widget.held)
        widget.window.hide();
    else
        widget.window.show_without_activating();
    tell_changed(app, widget, frame, view);
}

bool note_frame(App& app, const Rect& pill) {
    return app.state<Widget>().pill.with([&](std::optional<Rect>& stored) {
        if (stored && !moved(*stored, pill)) return false;
        stored = pill;
        return true;
    });
}

std::optional<Rect> pill_frame(App& app) { return app.state<Widget>().pill.get(); }

}  // namespace quorvel::widget
