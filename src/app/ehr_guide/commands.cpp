// The pages' commands of the EHR guide: the widget's guide card and missed-fields card, and the desktop guide's
// window.
#include "app/app.hpp"
#include "app/ehr_guide/desktop_guide.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::ehr_guide {

namespace {

using commands::Caller, commands::Index, commands::Run, commands::key;

json::Json or_null(std::optional<json::Json> view) { return view ? std::move(*view) : json::Json(nullptr); }

void add_desktop_guide(commands::Table& table) {
    table.add("guide_state", Run::task,
              [](const Caller& caller) { return or_null(desktop_guide::guide_view(caller.app)); });
    table.add(
        "guide_step", Run::task,
        [](const Caller& caller, const std::string& action, const std::optional<std::string>& text) {
            return or_null(desktop_guide::guide_act(caller.app, action, text));
        },
        key<std::string>("action"), key<std::optional<std::string>>("text"));
    table.add("guide_copy", Run::task,
              [](const Caller& caller) { return json::Json(desktop_guide::guide_copy(caller.app)); });
}

}  // namespace

void add_commands(commands::Table& table) {
    table.add("guide_start", Run::main, [](const Caller& caller) { start(caller.app); });
    table.add("guide_later", Run::main, [](const Caller& caller) { later(caller.app); });
    table.add(
        "guide_reconfigure", Run::main,
        [](const Caller& caller, const std::string& card_key) {
            // Only the key counts: the card's row and purpose are the table's.
            if (auto card = CardRef::of_key(card_key)) reconfigure(caller.app, *card);
        },
        key<std::string>("key"));
    table.add(
        "copy_missed", Run::main,
        // Refused when nothing reaches the clipboard: the page says « Copié » only on success.
        [](const Caller& caller, Index index) -> Result<json::Json, std::string> {
            const auto& copy = caller.app.state<Cards>().hooks.copy_text;
            if (!copy) return fail(std::string("La copie n'est pas disponible dans cette version de l'agent."));
            auto text = missed_text(caller.app, index);
            if (!text) return fail(std::string("Ce champ n'a plus de texte à copier."));
            if (!copy(caller.app, *text)) return fail(std::string(commands::not_copied));
            return json::Json(nullptr);
        },
        key<Index>("index"));
    add_desktop_guide(table);
}

}  // namespace quorvel::ehr_guide
