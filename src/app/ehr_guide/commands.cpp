// The pages' commands of the EHR guide: the widget's guide card and missed-fields card, and the desktop guide's
// window.
#include "app/app.hpp"
#include "app/ehr_guide/desktop_guide.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/widget/card.hpp"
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

// Refused when nothing reaches the clipboard: the page says « Copié » only on success. With `shown`, the revision of
// the card the doctor clicked, the fields of a card that replaced it before the page could redraw are not copied:
// they are another insertion's, perhaps another patient's, that would be pasted by hand into the record.
Result<json::Json, std::string> copy_missed(App& app, std::size_t index, std::optional<std::uint64_t> shown) {
    const auto& copy = app.state<Cards>().hooks.copy_text;
    if (!copy) return fail(std::string(commands::copy_unavailable));
    bool same_card = true;
    std::optional<std::string> text;
    // The field is read in the same hold of the phase lock as the revision: the card and its fields go together.
    widget::with_card(app, [&](const widget::Card& card) {
        same_card = !shown || *shown == card.revision;
        if (same_card) text = missed_text(app, index);
    });
    if (!same_card) return fail(std::string(commands::card_changed));
    if (!text) return fail(std::string("Ce champ n'a plus de texte à copier."));
    if (!copy(app, *text)) return fail(std::string(commands::not_copied));
    return json::Json(nullptr);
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
        [](const Caller& caller, Index index, std::optional<Index> shown) {
            return copy_missed(caller.app, index, shown);
        },
        key<Index>("index"), key<std::optional<Index>>("revision"));
    add_desktop_guide(table);
}

}  // namespace quorvel::ehr_guide
