// Gathers the view's inputs from the features that own them. A source that no feature has connected gives an
// empty input.
#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"

namespace quorvel::widget {

namespace {

template <class T>
auto ask(const std::function<T()>& source) -> T {
    return source ? source() : T{};
}

// Without a pause feature the recorded time is the time since the take started.
TakeInput unpaused_take(Clock& clock, TimePoint started) {
    auto recorded = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started);
    return {recorded.count(), false, false};
}

std::optional<TakeInput> take_of(App& app, const Sources& sources, const Phase& phase) {
    const auto* recording = std::get_if<Recording>(&phase);
    if (!recording) return std::nullopt;
    if (sources.take) return sources.take(recording->started);
    return unpaused_take(app.clock(), recording->started);
}

// The open menu, rebuilt by its owner so that its entries are current; shown only while idle.
std::optional<popmenu::PopMenu> menu_of(App& app, const Sources& sources, const Phase& phase) {
    if (!std::holds_alternative<Idle>(phase)) return std::nullopt;
    auto open = popmenu::current(app);
    if (!open || !sources.mode_menu) return open;
    return sources.mode_menu();
}

}  // namespace

std::optional<popmenu::PopMenu> shown_menu(App& app) {
    return menu_of(app, app.state<Widget>().sources, card(app).card.phase);
}

ViewInputs gather(App& app) {
    const auto& sources = app.state<Widget>().sources;
    auto& agent = app.state<Agent>();
    ViewInputs in;
    in.card = card(app);
    const auto& phase = in.card.card.phase;
    if (auto name = ask(sources.template_name)) in.mode_label = *name;
    in.trusted = ask(sources.trusted);
    in.page_audio = ask(sources.page_audio);
    in.consultation = ask(sources.consultation);
    in.menu = menu_of(app, sources, phase);
    in.history = ask(sources.history);
    in.live_text = agent.live_text.get();
    in.insert_waiting = ask(sources.insert_waiting);
    in.take = take_of(app, sources, phase);
    in.acting_for = agent.acting_for.get();
    in.exam_button = ask(sources.exam_button);
    if (sources.reconfigure) in.reconfigure = sources.reconfigure();
    in.missed = ask(sources.missed);
    in.guide = ask(sources.guide);
    in.screen = widget_screen(app);
    return in;
}

std::optional<Rect> widget_screen(App& app) {
    const auto& shell = app.state<Widget>().shell;
    auto screen = app.state<Agent>().widget_position.get() ? shell.screen_of(window_label) : std::nullopt;
    return screen ? screen : shell.primary_screen();
}

View view(App& app) {
    auto in = gather(app);
    return build_taking(in);
}

}  // namespace quorvel::widget
