// The action buttons of an insertion card. « Mettre à jour l'extension » asks the linked extension to update
// itself and follows it for a while; « Autoriser » waits for the desktop to let the agent type. Each rewrites the
// card's message in place, and gives up without a word once the doctor has moved on to another card.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"

namespace quorvel::flow {

namespace {

// How long an updating extension may take to come back with its new version, and how often it is asked.
constexpr auto update_wait = 30s;
constexpr auto update_poll = 1s;
// How long « Autoriser » waits for the desktop, and how often it asks.
constexpr auto allow_wait = 180s;
constexpr auto allow_poll = 700ms;

constexpr std::string_view waiting_for_update = "Mise à jour de l'extension Quorvel…";
constexpr std::string_view allowed_message =
    "Autorisation accordée ✓ Cliquez dans le champ où insérer le rapport, puis « Insérer ».";

State& state_of(App& app) { return app.state<State>(); }

// The card is still the one the button was pressed on.
bool same_card(App& app, std::uint64_t epoch) { return widget::revision(app) == epoch; }

std::string debug_form(const std::optional<std::string>& text) {
    return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

std::string debug_form(const web_bridge::ExtensionUpdate& answer) {
    return std::visit(Overload{
                          [](const web_bridge::ExtensionUpdate::Updating& updating) {
                              return "Updating(" + debug_form(updating.version) + ")";
                          },
                          [](const web_bridge::ExtensionUpdate::UpToDate&) { return std::string("UpToDate"); },
                          [](const web_bridge::ExtensionUpdate::Throttled&) { return std::string("Throttled"); },
                          [](const web_bridge::ExtensionUpdate::OldExtension&) { return std::string("OldExtension"); },
                          [](const web_bridge::ExtensionUpdate::Failed& failed) {
                              return fmt::format("Failed(\"{}\")", failed.text);
                          },
                      },
                      answer.value);
}

// Whether the extension came back with a new version within the wait; a failed read means it is restarting.
// The agent's quit ends the wait at once.
bool new_version_within(App& app, const std::optional<std::string>& target, const std::optional<std::string>& before,
                        std::stop_token stop) {
    auto& browser = *state_of(app).platform.browser;
    auto deadline = app.clock().now() + update_wait;
    while (app.clock().now() < deadline) {
        if (!app.clock().sleep_for(update_poll, stop)) return false;
        auto now = browser.extension_version();
        if (target ? now == target : now && now != before) return true;
    }
    return false;
}

std::string ask_for_update(App& app, std::stop_token stop) {
    const auto& browser = state_of(app).platform.browser;
    if (!browser || !browser->connected())
        return extension_update_message({web_bridge::ExtensionUpdate::Failed{"not linked"}}, false);
    auto before = browser->extension_version();
    auto answer = browser->update_extension();
    log::info(log_target, "extension : mise à jour demandée depuis {} ({})", debug_form(before), debug_form(answer));
    const auto* updating = std::get_if<web_bridge::ExtensionUpdate::Updating>(&answer.value);
    return extension_update_message(answer, updating && new_version_within(app, updating->version, before, stop));
}

// Gives up without a word when the agent quits: it would otherwise keep the quit waiting for minutes.
void watch_accessibility(App& app, const std::string& message, std::uint64_t epoch, std::stop_token stop) {
    auto& desktop = state_of(app).platform.desktop;
    auto deadline = app.clock().now() + allow_wait;
    while (app.clock().now() < deadline) {
        if (!app.clock().sleep_for(allow_poll, stop)) return;
        if (!same_card(app, epoch)) return;
        if (desktop && desktop->allowed()) {
            log::info(log_target, "accessibilité accordée depuis la carte");
            (void)widget::update_card_message(app, epoch, std::string(allowed_message), std::nullopt);
            return;
        }
    }
    if (!same_card(app, epoch)) return;
    log::info(log_target, "accessibilité : toujours refusée après 3 minutes");
    (void)widget::update_card_message(app, epoch, message, allow_action());
}

// A watcher that ends leaves alone the mark of a newer card's.
void stop_watching(App& app, std::uint64_t epoch) {
    state_of(app).watching_accessibility.with([&](std::optional<std::uint64_t>& card) {
        if (card == epoch) card.reset();
    });
}

}  // namespace

std::string extension_update_message(const web_bridge::ExtensionUpdate& answer, bool new_version_seen) {
    return std::visit(
        Overload{
            [&](const web_bridge::ExtensionUpdate::Updating& updating) {
                if (!new_version_seen)
                    return std::string(
                        "La nouvelle version de l'extension Quorvel est en cours d'installation : "
                        "rechargez la page du logiciel dans un instant, puis « Insérer ».");
                auto version = updating.version ? " (" + *updating.version + ")" : std::string();
                return fmt::format("Extension Quorvel mise à jour ✓{} Rechargez la page du logiciel, puis « Insérer ».",
                                   version);
            },
            [](const web_bridge::ExtensionUpdate::UpToDate&) {
                return std::string(
                    "L'extension Quorvel est déjà la plus récente. Rechargez la page du logiciel, puis « Insérer ».");
            },
            [](const web_bridge::ExtensionUpdate::Throttled&) {
                return std::string(
                    "Chrome a vérifié il y a peu : la mise à jour de l'extension Quorvel arrivera "
                    "d'elle-même dans quelques minutes. Pour aller plus vite : fermez puis rouvrez "
                    "Chrome.");
            },
            [](const auto&) {
                return std::string(
                    "Chrome mettra l'extension Quorvel à jour automatiquement. Pour aller plus vite : "
                    "fermez puis rouvrez Chrome, puis « Insérer ».");
            },
        },
        answer.value);
}

void update_extension(App& app, const widget::Card& pressed) {
    auto epoch = pressed.revision;
    if (!widget::update_card_message(app, epoch, std::string(waiting_for_update), std::nullopt)) return;
    state_of(app).keep(spawn("extension-update", [&app, epoch](std::stop_token stop) {
        auto message = ask_for_update(app, stop);
        if (!stop.stop_requested()) (void)widget::update_card_message(app, epoch, message, std::nullopt);
    }));
}

// The desktop has no prompt and no settings pane to open: the agent may type once the accessibility bus and the
// synthetic keys answer, which the watcher asks again until it does.
void allow_accessibility(App& app, const widget::Card& pressed) {
    auto& watching = state_of(app).watching_accessibility;
    auto epoch = pressed.revision;
    bool watched =
        watching.with([&](std::optional<std::uint64_t>& card) { return std::exchange(card, epoch) == epoch; });
    if (watched) return;
    const auto* failed = std::get_if<widget::Failed>(&pressed.phase);
    // The card pressed is no longer on show: another card came meanwhile, and keeps its own button.
    if (!failed || !widget::update_card_message(app, epoch, failed->message, std::nullopt)) {
        stop_watching(app, epoch);
        return;
    }
    state_of(app).keep(spawn("accessibility-watch", [&app, message = failed->message, epoch](std::stop_token stop) {
        watch_accessibility(app, message, epoch, stop);
        stop_watching(app, epoch);
    }));
}

widget::CardAction allow_action() { return {"accessibility", "Autoriser"}; }

}  // namespace quorvel::flow
