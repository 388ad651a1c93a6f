// Inline dictation: a short take transcribed as a whole into the text box of the widget's result card. It never
// changes the widget's phase; its progress is its own small state, mirrored to the page by the event "inline".
#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/widget.hpp"
#include "core/api/quorvel_api.hpp"

namespace quorvel::flow {

std::optional<Inline> inline_state(App& app) { return app.state<State>().inline_state.get(); }

void emit_inline(App& app, std::optional<Inline> state) {
    auto view = inline_view(state, app.clock().now());
    app.state<State>().inline_state.set(std::move(state));
    app.state<widget::Widget>().shell.emit(widget::window_label, "inline", shell::as_text(view));
}

void start_inline(App& app, std::uint64_t card) {
    if (!QuorvelApi::from_config(AgentConfig::load())) {
        emit_inline(app, InlineFailed{std::string(not_signed_in)});
        return;
    }
    auto& state = app.state<State>();
    auto recording = recorder::start_with(state.platform.sources, nullptr, true);
    if (!recording) {
        emit_inline(app, InlineFailed{recording.error()});
        return;
    }
    state.recording.set(std::move(*recording));
    // The card judged by the press, not one that a task showed while the microphone opened.
    emit_inline(app, InlineRecording{app.clock().now(), card});
}

void cancel_inline(App& app) {
    if (std::holds_alternative<InlineRecording>(inline_state(app).value_or(InlineFailed{})))
        if (auto recording = app.state<State>().recording.take()) std::move(*recording).cancel();
    emit_inline(app, std::nullopt);
}

}  // namespace quorvel::flow
