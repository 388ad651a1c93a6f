// The dictation feature in the App: its state, the widget's sources it feeds, and its command rows.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "base/log.hpp"

namespace quorvel::flow {

namespace {

bool pausable(App& app) {
    auto& state = app.state<State>();
    if (state.pause.get().since) return true;  // A take in pause keeps its « Reprendre », whatever the mode now.
    auto mode = current_mode(app);
    auto ask = [&](const std::function<bool(App&)>& hook) { return hook && hook(app); };
    return mode.is<AgentMode::Template>() &&
           !is_live_take(mode, ask(state.hooks.exam_template_ready), ask(state.hooks.active_exam));
}

void feed_widget(App& app) {
    auto& sources = app.state<widget::Widget>().sources;
    sources.take = [&app](TimePoint started) -> std::optional<widget::TakeInput> {
        auto pause = app.state<State>().pause.get();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause.recorded(started, app.clock().now()));
        return widget::TakeInput{seconds.count(), pause.since.has_value(), pausable(app)};
    };
    sources.template_name = [&app]() -> std::optional<std::string> {
        auto mode = current_mode(app);
        if (const auto* chosen = mode.template_of()) return chosen->name;
        return std::nullopt;
    };
    app.state<widget::Widget>().add_card_part(app.state<State>().pending);
}

// The page says « Copié » only on success, so a copy that put nothing on the clipboard is refused. With `shown`,
// the revision of the card the doctor chose, a card that replaced it before the page could show it is not copied:
// its text, perhaps another patient's, would then be pasted by hand into the record.
commands::Reply copy_pending(App& app, std::optional<commands::Index> shown) {
    if (!app.state<State>().hooks.copy_rich) return shell::Rejection{std::string(commands::copy_unavailable)};
    auto card = widget::card(app).card;
    if (shown && *shown != card.revision) return shell::Rejection{std::string(commands::card_changed)};
    auto paste = pending_paste(app, card);
    if (!paste) return shell::Rejection{"Aucun texte en attente à copier."};
    if (!copy_paste(app, *paste)) return shell::Rejection{std::string(commands::not_copied)};
    return shell::JsonText{};
}

}  // namespace

void log_click(App& app, std::string_view label) {
    log::info(log_target, "clic widget : {} (phase {}, prise en direct {})", label, widget::log_name(phase(app)),
              live_taking(app));
}

void State::keep(Task<void> task) { tasks_.keep(std::move(task)); }

// A task may start another as it ends (a stop starts an insertion): the wait goes on until none is left.
void State::wait_all() { tasks_.wait(); }

State& install(App& app, Platform platform) {
    auto& state = app.manage<State>(std::move(platform));
    feed_widget(app);
    return state;
}

void State::stop_waits() { tasks_.request_stop(); }

void stop_all(App& app) {
    if (!app.has<State>()) return;
    // A card's button may be waiting minutes for the desktop or the extension, and "Inséré" seconds for its end;
    // a paste never reads the request.
    app.state<State>().stop_waits();
    const auto& hooks = app.state<State>().hooks;
    if (hooks.stop_jobs) hooks.stop_jobs(app);
    app.state<State>().wait_all();
    if (hooks.jobs_stopped) hooks.jobs_stopped(app);
}

PasteFacts paste_facts(App& app) {
    auto& state = app.state<State>();
    auto font =
        state.templates.with([](const std::optional<TemplateList>& list) { return list ? list->font : ReportFont{}; });
    return {std::move(font), state.hooks.exam_available && state.hooks.exam_available()};
}

bool copy_paste(App& app, const Paste& paste) {
    const auto& copy = app.state<State>().hooks.copy_rich;
    if (!copy) {
        log::warn(log_target, "text not copied: no clipboard");
        return false;
    }
    return copy(app, paste.text, paste_facts(app).exam_available ? paste.web_html : paste.html);
}

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run;
    table.add("toggle_recording", Run::main, [](const Caller& caller) {
        log_click(caller.app, "enregistrer/arrêter");
        toggle(caller.app);
    });
    table.add("pill_clicked", Run::main, [](const Caller& caller) {
        log_click(caller.app, "pastille");
        pill_clicked(caller.app);
    });
    table.add("toggle_pause", Run::main, [](const Caller& caller) {
        log_click(caller.app, "pause");
        toggle_pause(caller.app);
    });
    table.add(
        "insert_pending", Run::main,
        [](const Caller& caller, std::optional<commands::Index> shown) { insert_pending(caller.app, shown); },
        commands::key<std::optional<commands::Index>>("revision"));
    table.add(
        "copy_pending", Run::main,
        [](const Caller& caller, std::optional<commands::Index> shown) { return copy_pending(caller.app, shown); },
        commands::key<std::optional<commands::Index>>("revision"));
}

}  // namespace quorvel::flow
