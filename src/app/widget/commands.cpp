#include "app/widget/commands.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "base/log.hpp"
#include "core/config/agent_config.hpp"
#include "core/config/config_file.hpp"

namespace quorvel::widget {

namespace {

constexpr std::string_view log_target = "quorvel_agent::widget";

const CommandHooks& hooks(App& app) { return app.state<CommandHooks>(); }

bool closes_on_dismiss(const Phase& phase) {
    return std::holds_alternative<ExamReady>(phase) || std::holds_alternative<Offer>(phase) ||
           std::holds_alternative<Failed>(phase);
}

void show_mode_menu(App& app) {
    const auto& build = app.state<Widget>().sources.mode_menu;
    if (!build && !popmenu::current(app)) log::warn(log_target, "the mode menu is not available in this build");
    toggle_menu(app, build);
    if (const auto& after = hooks(app).after_mode_menu) after(app);
}

// The popup lives in the widget, and the page draws it from the latest view: a pick from another window, or of
// a row that a redraw has since taken away (a template of the doctor signed in before) or that cannot be chosen,
// is no choice of the doctor's. Buttons and action rows are pressed whatever their mark says.
bool offered(App& app, const std::string& window, const std::string& id) {
    if (window != window_label) return false;
    auto pickable = [](const popmenu::Entry& entry) {
        return entry.enabled || entry.kind == popmenu::Kind::action || entry.kind == popmenu::Kind::button;
    };
    auto shown = shown_menu(app);
    return shown && std::any_of(shown->entries.begin(), shown->entries.end(),
                                [&](const popmenu::Entry& entry) { return entry.id == id && pickable(entry); });
}

}  // namespace

void toggle_menu(App& app, const std::function<std::optional<popmenu::PopMenu>()>& build) {
    if (popmenu::current(app)) {
        if (popmenu::take(app)) refresh(app);
        return;
    }
    // The card the doctor asked over. Building the menu takes a moment, and a card that a task put up meanwhile owns
    // the widget: the menu is not kept behind it, to spring open once the widget is back at rest.
    auto asked_over = revision(app);
    auto menu = build ? build() : std::nullopt;
    if (!menu) return;
    if (const auto& close_history = hooks(app).close_history) close_history(app);
    // Stored under the phase lock, so that no change of card slips between the check and the store.
    with_card(app, [&](const Card& card) {
        if (card.revision == asked_over) popmenu::open(app, std::move(*menu));
    });
    refresh(app);
}

void dismiss(App& app, std::optional<std::uint64_t> shown) {
    auto seen = card(app).card;
    // A card put up after the page drew the one clicked holds what the doctor has not seen yet.
    if (shown && *shown != seen.revision) return;
    if (!closes_on_dismiss(seen.phase)) return;
    if (std::holds_alternative<Failed>(seen.phase))
        if (const auto& cancel_inline = hooks(app).cancel_inline) cancel_inline(app);
    (void)set_phase_if_current(app, seen.revision, Idle{});
}

void card_action(App& app, const std::string& id, std::optional<std::uint64_t> shown) {
    auto seen = card(app).card;
    // The card the doctor clicked is no longer the one on show.
    if (shown && *shown != seen.revision) return;
    if (!seen.action || seen.action->id != id) return;
    const auto& actions = hooks(app).card_actions;
    if (auto found = actions.find(id); found != actions.end()) {
        found->second(app, seen);
        return;
    }
    log::warn(log_target, "card action {} is not available in this build", id);
}

void menu_pick(App& app, const std::string& window, const std::string& id) {
    if (!offered(app, window, id)) {
        log::warn(log_target, "menu pick refused: {} is no row of the popup shown in {}", id, window);
        return;
    }
    if (popmenu::take(app)) refresh(app);
    if (const auto& on_menu = hooks(app).on_menu) {
        on_menu(app, id);
        return;
    }
    log::warn(log_target, "menu item {} is not handled in this build", id);
}

void close_menu(App& app) {
    if (popmenu::take(app)) refresh(app);
}

void set_report_card_open(App& app, bool open) {
    if (auto path = AgentConfig::default_path())
        if (auto saved = config::save_report_card_open(*path, open); !saved)
            log::warn(log_target, "reportCardOpen not saved: {}", saved.error().message());
    refresh(app);
}

void open_web_app(App& app) {
    auto address = AgentConfig::load().web_app();
    if (const auto& open_url = hooks(app).open_url) {
        open_url(address);
        return;
    }
    log::warn(log_target, "the web application cannot be opened in this build");
}

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run, commands::key;
    table.add("current_view", Run::main, [](const Caller& c) {
        auto shown = view(c.app);
        return shell::as_text(to_json_taking(shown));
    });
    table.add(
        "dismiss", Run::main, [](const Caller& c, std::optional<commands::Index> shown) { dismiss(c.app, shown); },
        key<std::optional<commands::Index>>("revision"));
    table.add(
        "edit_pending", Run::main,
        [](const Caller& c, commands::Index revision, std::string text) {
            (void)edit_pending(c.app, revision, std::move(text));
        },
        key<commands::Index>("revision"), key<std::string>("text"));
    table.add(
        "card_action", Run::main,
        [](const Caller& c, const std::string& id, std::optional<commands::Index> shown) {
            card_action(c.app, id, shown);
        },
        key<std::string>("id"), key<std::optional<commands::Index>>("revision"));
    // Commands already run on the main thread, where the widget panel may take and give back the keyboard.
    table.add("begin_input", Run::main, [](const Caller& c) { take_keyboard(c.app); });
    table.add("end_input", Run::main, [](const Caller& c) { give_keyboard_back(c.app); });
    table.add("begin_editing", Run::main, [](const Caller& c) { begin_editing(c.app); });
    table.add(
        "menu_pick", Run::main, [](const Caller& c, const std::string& id) { menu_pick(c.app, c.window, id); },
        key<std::string>("id"));
    table.add("show_mode_menu", Run::main, [](const Caller& c) { show_mode_menu(c.app); });
    table.add("close_menu", Run::main, [](const Caller& c) { close_menu(c.app); });
    table.add(
        "set_report_card_open", Run::main, [](const Caller& c, bool open) { set_report_card_open(c.app, open); },
        key<bool>("open"));
    table.add("open_web_app", Run::main, [](const Caller& c) { open_web_app(c.app); });
    table.add(
        "set_chip_width", Run::main,
        [](const Caller& c, std::string label, double width) { set_chip_width(c.app, std::move(label), width); },
        key<std::string>("label"), key<double>("width"));
}

}  // namespace quorvel::widget
