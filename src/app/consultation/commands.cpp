/*
 * Wires the consultation feature into the App and maps the widget page's named commands onto its
 * functions. install() registers the state that the handlers later reach through the App, and
 * hands the widget a callback that builds the panel. add_commands() fills the table with thin
 * lambdas that unpack the page's arguments and forward them with the caller's App.
 */
#include "app/consultation/commands.hpp"

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/intake.hpp"
#include "app/consultation/view.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::consultation {

State& install(App& app, std::optional<std::filesystem::path> config_path) {
    // An explicit nullopt stays "no path": the default path applies only when the caller omits the
    // argument.
    auto& state = app.manage<State>(std::move(config_path));
    app.manage<Intake>();
    account::install(app);
    keep_renderings(app);
    install_history(app);
    // Captures the App by reference and calls panel() at each request, so the App must outlive
    // this callback.
    app.state<widget::Widget>().sources.consultation = [&app] { return panel(app); };
    return state;
}

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run, commands::key;
    using Text = std::string;
    // Each key follows the order and type of the lambda's parameters after the Caller.
    table.add(
        "dismiss_card", Run::main, [](const Caller& c, const Text& id) { (void)end_card(c.app, id); }, key<Text>("id"));
    table.add("toggle_dossier", Run::main, [](const Caller& c) { toggle_expanded(c.app); });
    table.add("toggle_added", Run::main, [](const Caller& c) { toggle_added(c.app); });
    table.add(
        "begin_note_edit", Run::main,
        [](const Caller& c, const Text& id, std::optional<bool> read_only) {
            // The flag is inverted into `focus`: readOnly true gives false, while false or an
            // absent value gives true.
            begin_editing(c.app, id, !read_only.value_or(false));
        },
        key<Text>("id"), key<std::optional<bool>>("readOnly"));
    table.add(
        "end_note_edit", Run::main,
        [](const Caller& c, const Text& id, const std::optional<Text>& text) { end_editing(c.app, id, text); },
        key<Text>("id"), key<std::optional<Text>>("text"));
    table.add(
        "remove_note", Run::main, [](const Caller& c, const Text& id) { remove_note(c.app, id); }, key<Text>("id"));
    table.add(
        "choose_consultation", Run::main, [](const Caller& c, const std::optional<Text>& id) { choose(c.app, id); },
        key<std::optional<Text>>("id"));
    table.add("leave_consultation", Run::main, [](const Caller& c) {
        // The hook may be empty, hence the test before the call.
        if (const auto& log_click = c.app.state<State>().hooks.log_click) log_click("fermer la consultation");
        leave(c.app);
    });
    table.add("open_consultation_in_quorvel", Run::main, [](const Caller& c) { open_in_quorvel(c.app); });
    table.add("add_note", Run::main, [](const Caller& c) { add_selection(c.app); });
    table.add("add_capture", Run::main, [](const Caller& c) { add_capture(c.app); });
    table.add("pick_files", Run::main, [](const Caller& c) { pick_files(c.app); });
    table.add("add_patient_record", Run::main, [](const Caller& c) { add_patient_record(c.app); });
    add_history_commands(table);
}

}  // namespace quorvel::consultation
