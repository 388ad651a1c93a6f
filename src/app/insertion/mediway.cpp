#include "app/insertion/mediway.hpp"
#include "app/insertion/route_log.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/modes.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/import_button.hpp"
#include "core/ehr/mediway_text.hpp"
#include "core/ehr/zez.hpp"

namespace quorvel::insertion {

namespace {

// The clipboard must hold the text before Mediway is asked to import it.
constexpr auto copy_settle = 80ms;
// What the locator receives: the longer side of the picture, which also bounds the request.
constexpr std::uint32_t largest_side = 1568;
// Mediway reads the clipboard when the click comes; the widget waits that long before it says "Inséré".
constexpr auto click_settle = 300ms;

constexpr std::string_view button_field = "import_button";
constexpr std::string_view button_instructions =
    "In `screen`, the single small muted steel-blue rectangular toolbar button containing a solid white "
    "downward-pointing triangle icon (▼) in the Mediway consultation header bar (tooltip « Importe une "
    "consultation transcrite. », immediately to the left of the « ✕ » and « ✓ » buttons). Return just that one ▼ "
    "button, not the other buttons.";
constexpr std::string_view not_copied = "le rapport n'a pas pu être copié dans le presse-papiers";
constexpr std::string_view no_position = "Zez n'a pas renvoyé la position du bouton d'import Mediway";
constexpr std::string_view window_changed = "la fenêtre Mediway a changé depuis la capture";

bool applies(App& app, const flow::Context& context) {
    if (!app.has<modes::Modes>()) return false;
    if (!app.state<modes::Modes>().templates.with([](const TemplateList& list) { return list.is_mediway(); }))
        return false;
    return context.mode != mode::dictation_id && context.mode != mode::radiology_live_id;
}

std::uint64_t since(App& app, TimePoint began) { return flow::whole_ms(app.clock().now() - began); }

// A box whose centre is not on the picture would click into another window: it is no position at all. The
// picture's far edges belong to the next pixel, outside the window.
bool on_picture(const zez::Found& box) {
    for (double edge : {box.left, box.top, box.right, box.bottom})
        if (!std::isfinite(edge)) return false;
    double x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
    return box.left <= box.right && box.top <= box.bottom && x >= 0 && x < 1 && y >= 0 && y < 1;
}

std::string confidence_text(const std::optional<double>& confidence) {
    return confidence ? fmt::format("{:.2f}", *confidence) : std::string("—");
}

void log_refined(App& app, const zez::Found& box, const mediway::Refined& refined, TimePoint began) {
    log::info(flow::log_target,
              "Mediway : Zez ▼ ({:.3f}, {:.3f})–({:.3f}, {:.3f}) → ({:.3f}, {:.3f})–({:.3f}, {:.3f}) [{}] · visible "
              "{:.2f} · confiance {} · {} ms",
              box.left, box.top, box.right, box.bottom, refined.left, refined.top, refined.right, refined.bottom,
              mediway::name_of(refined.method), box.visible, confidence_text(box.confidence), since(app, began));
}

Result<zez::Found, std::string> locate_button(App& app, const ZezConfig& settings, const std::string& png) {
    const zez::FieldRequest field{std::string(button_field), std::string(button_instructions)};
    auto zones = zez::locate(settings, png, std::span(&field, 1), app.clock());
    if (!zones) return fail(zones.error().text());
    auto found = zones->find(field.name);
    if (found == zones->end() || !on_picture(found->second)) return fail(std::string(no_position));
    return found->second;
}

// Mediway imports whatever the clipboard holds, which may be another patient's text: unless the clipboard is seen
// to hold this one, nothing is clicked.
bool holds(flow::DesktopPaste& layer, const std::string& text) { return layer.clipboard_text() == text; }

// The click lands where the captured window stood, up to a minute later (the locator's wait): it must still be that
// window, at the same place and size, or the click would go to whatever is there now.
bool still_behind(flow::DesktopPaste& layer, const desktop::Capture& capture) {
    auto now = layer.window_behind();
    return now && now->id == capture.window.id && now->bounds == capture.window.bounds;
}

Result<void, std::string> click_button(App& app, const ZezConfig& settings, const std::string& text, TimePoint began) {
    const auto& desktop = app.state<flow::State>().platform.desktop;
    if (!desktop) return fail(std::string("aucune fenêtre trouvée derrière l'agent"));
    auto capture = TRY(desktop->capture_window_behind(largest_side));
    auto box = TRY(locate_button(app, settings, capture.png));
    if (settings.min_visible > box.visible) {
        log::info(flow::log_target, "Mediway : bouton ▼ non visible ({:.2f}) · {} ms", box.visible, since(app, began));
        return fail(fmt::format("bouton d'import Mediway (▼) non visible (visible {:.2f})", box.visible));
    }
    auto refined = mediway::refine_import_button(capture.png, box);
    log_refined(app, box, refined, began);
    const auto& bounds = capture.bounds;
    double x = bounds.x + bounds.width * (refined.left + refined.right) / 2;
    double y = bounds.y + bounds.height * (refined.top + refined.bottom) / 2;
    // The doctor may have copied something or moved to another window while the button was being located.
    if (!still_behind(*desktop, capture)) return fail(std::string(window_changed));
    if (!holds(*desktop, text)) return fail(std::string(not_copied));
    if (!desktop->click(x, y)) return fail(std::string("clic impossible dans cette version"));
    app.clock().sleep_for(click_settle);
    return {};
}

Result<void, std::string> copy(App& app, const std::string& text) {
    const auto& state = app.state<flow::State>();
    if (!state.hooks.copy_text || !state.platform.desktop || !state.hooks.copy_text(app, text))
        return fail(std::string(not_copied));
    app.clock().sleep_for(copy_settle);
    if (!holds(*state.platform.desktop, text)) return fail(std::string(not_copied));
    return {};
}

void log_attempt(App& app, bool clicked, const flow::Context& context, const std::string& text, TimePoint began) {
    auto outcome = clicked ? InsertionOutcome::inserted_verified : InsertionOutcome::failed_not_pasted;
    auto entry = log_entry_of(app, context, outcome, validation_level::mediway_zez, began);
    entry.text_length = text::scalar_length(text);
    flow::log_entry(app, entry);
}

void after_click(App& app, const flow::Context& context, const std::string& text) {
    flow::after_insertion(app, context, text);
    flow::written(app, std::string("Mediway"), context);
}

// Whether ▼, which imports the clipboard, would import the report: a copy made while the button was located gives
// way to the report again.
bool report_on_clipboard(App& app, const std::string& text) {
    const auto& state = app.state<flow::State>();
    if (!state.platform.desktop) return false;
    auto& desktop = *state.platform.desktop;
    if (holds(desktop, text)) return true;
    return state.hooks.copy_text && state.hooks.copy_text(app, text) && holds(desktop, text);
}

// The card keeps the shaped text, so that « Insérer » starts again from what is already on the clipboard. It sends
// the doctor to ▼ only while the report is there: otherwise ▼ would import another text, maybe another patient's.
void after_failure(App& app, const flow::Paste& paste, const flow::Context& context, const std::string& text,
                   const std::string& error) {
    log::warn(flow::log_target, "Mediway : insertion via Zez échouée ({})", error);
    auto message = report_on_clipboard(app, text)
                       ? fmt::format(
                             "Mediway : impossible de cliquer sur le bouton d'import (▼) ({}). Ouvrez la "
                             "fenêtre Nouvelle consultation puis cliquez sur ▼ (le rapport est déjà copié) "
                             "ou sur « Insérer ».",
                             error)
                       : fmt::format(
                             "Mediway : impossible de cliquer sur le bouton d'import (▼) ({}). Le rapport "
                             "n'a pas pu être copié : cliquez sur « Insérer », et non sur ▼, qui importerait "
                             "un autre texte.",
                             error);
    flow::Paste kept = paste;
    kept.text = text;
    kept.mediway_text = text;
    show_kept_card(app, message, std::move(kept), context);
}

}  // namespace

bool insert_into_mediway(App& app, const flow::Paste& paste, const flow::Context& context) {
    if (!applies(app, context)) return false;
    auto began = app.clock().now();
    auto config = AgentConfig::load();
    auto text = paste.mediway_text ? *paste.mediway_text : mediway::format_report(paste.text);
    auto clicked = copy(app, text).and_then([&] { return click_button(app, config.zez, text, began); });
    log_attempt(app, clicked.has_value(), context, text, began);
    if (clicked)
        after_click(app, context, text);
    else
        after_failure(app, paste, context, text, clicked.error());
    return true;
}

flow::Route mediway_route() {
    return [](App& app, const flow::Paste& paste, const flow::Context& context, bool) {
        return flow::RouteAnswer{.handled = insert_into_mediway(app, paste, context)};
    };
}

}  // namespace quorvel::insertion
