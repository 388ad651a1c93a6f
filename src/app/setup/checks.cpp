// The rows of the checklist, from the live system.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/autostart/autostart.hpp"
#include "app/location/location.hpp"
#include "app/setup/setup.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::setup {

namespace {

using S = CheckState;
using namespace std::chrono_literals;

// How long a microphone answer counts as fresh: one of 4 s is shown as it is, one of exactly 5 s
// is shown too but prompts a new question.
constexpr auto microphone_kept = 5s;

// A probe that was not connected counts as a no; calling an empty std::function would throw.
bool ask(const std::function<bool()>& probe) { return probe && probe(); }

// The order of the tests decides which text wins: a move in progress hides an earlier error, and
// an error hides the temporary location. The button after an error clears it (open_location in
// setup.cpp), so the next look falls through to the location itself.
Check location_row(bool moving) {
    Check row{"location", "Emplacement", S::ok, "Installé dans Applications", std::nullopt};
    if (moving) return {row.id, row.title, S::todo, "Déplacement dans Applications en cours…", std::nullopt};
    if (auto error = location::last_error())
        return {row.id, row.title, S::todo,
                fmt::format("Le déplacement a échoué ({}). Faites glisser Quorvel Agent dans Applications vous-même.",
                            *error),
                "Ouvrir le dossier Applications"};
    if (location::temporary(location::current()))
        return {row.id, row.title, S::todo,
                "Quorvel Agent est lancé depuis l'image disque ou depuis Téléchargements. Déplacez-le dans "
                "Applications pour qu'il démarre avec votre session.",
                "Déplacer dans Applications"};
    return row;
}

// A session without a stored account name still counts as signed in and shows a generic label.
Check account_row() {
    auto config = AgentConfig::load();
    if (auth::has_session(config))
        return {"account", "Compte Quorvel", S::ok,
                fmt::format("Connecté : {}", config.account.value_or("compte Quorvel")), std::nullopt};
    return {"account", "Compte Quorvel", S::todo, "Connectez-vous pour que Quorvel transcrive et rédige vos dictées.",
            "Se connecter"};
}

std::optional<std::string> ask_microphone(const Probes& probes) {
    return probes.microphone ? probes.microphone() : std::nullopt;
}

void look_again(App& app, State& state) {
    // The exchange claims the question: of several callers, one goes on and the others leave at
    // once, so a slow sound server never has two of these tasks waiting on it.
    if (state.microphone_asking.exchange(true)) return;
    // An answer that came while the caller found the last one old is fresh: no second question for it.
    if (auto seen = state.microphone.get(); seen && app.clock().now() - seen->at < microphone_kept) {
        // The claim must be given back on this early way out, otherwise no later look could ask
        // again.
        state.microphone_asking.store(false);
        return;
    }
    (void)state.tasks.spawn("setup-microphone", [&app, &state](std::stop_token) {
        // The answer is stored before the claim is released, so whoever claims next finds it and
        // stops at the freshness test above. The time is read after the probe returns, so a slow
        // probe does not age its own answer.
        state.microphone.set(MicrophoneSeen{ask_microphone(state.probes), app.clock().now()});
        state.microphone_asking.store(false);
    });
}

// Only the first look waits for the sound server, within the probe's own bound; later ones show the last answer
// and ask again behind it once that answer is a few seconds old.
std::optional<std::string> microphone_name(App& app) {
    // Finding no microphone is an answer as well: it is stored with an empty name and its time,
    // and the next call does not wait again. After a refresh is spawned this call still returns
    // the old name; the new one shows at a later call.
    auto& state = app.state<State>();
    auto seen = state.microphone.get();
    if (!seen) {
        seen = MicrophoneSeen{ask_microphone(state.probes), app.clock().now()};
        state.microphone.set(*seen);
    } else if (app.clock().now() - seen->at >= microphone_kept) {
        look_again(app, state);
    }
    return seen->name;
}

// Access to the microphone is the default source itself: without one there is nothing to allow.
Check microphone_row(const std::optional<std::string>& device) {
    if (device) return {"microphone", "Micro", S::ok, fmt::format("Autorisé · {}", *device), std::nullopt};
    return {"microphone", "Micro", S::todo, "Aucun micro détecté. Branchez un micro ou un casque.", std::nullopt};
}

// A refusal and a probe that is not connected look the same here: both leave the row to do, which
// keeps finish() from closing the window.
Check accessibility_row(const Probes& probes) {
    if (ask(probes.accessibility))
        return {"accessibility", "Accessibilité", S::ok, "Autorisée : le texte peut être collé au curseur.",
                std::nullopt};
    return {"accessibility", "Accessibilité", S::todo,
            "Pour coller le texte là où se trouve votre curseur. Cochez « Quorvel Agent » dans Réglages Système.",
            "Ouvrir les réglages"};
}

Check screen_row(const Probes& probes) {
    if (ask(probes.screen_capture))
        return {"screen", "Enregistrement de l'écran", S::ok, "Autorisé : le bouton capture d'écran fonctionne.",
                std::nullopt};
    return {"screen", "Enregistrement de l'écran", S::todo,
            "Pour les captures d'écran. Cliquez sur « Autoriser », activez « Quorvel Agent » dans la liste, puis "
            "acceptez « Quitter et rouvrir » : cette fenêtre reviendra.",
            "Autoriser"};
}

// Tests run from the strongest evidence to the weakest, so a live link settles the row whatever
// the other probes say. With no link, no extension and no browser there is no row at all, and so
// nothing that could hold back finish().
std::optional<Check> extension_row(const Probes& probes) {
    const std::string id = "extension", title = "Extension du navigateur";
    if (ask(probes.browser_linked))
        return Check{id, title, S::ok, "Reliée : Quorvel écrit dans les dossiers patients web.", std::nullopt};
    if (ask(probes.extension_installed))
        return Check{id, title, S::ok, "Installée : ouvrez Chrome pour la relier à Quorvel Agent.", std::nullopt};
    if (ask(probes.browser_present))
        return Check{id, title, S::todo,
                     "Pour écrire dans les dossiers patients web (Chrome, Edge). Elle se relie seule à Quorvel Agent.",
                     "Installer l'extension"};
    return std::nullopt;
}

Check autostart_row(App& app) {
    // The state is asked for only once it is known to be installed; without it the row reads as
    // disabled.
    bool enabled = app.has<autostart::State>() && autostart::enabled(app);
    bool settled = !location::temporary(location::current());
    const std::string id = "autostart", title = "Lancement automatique";
    const std::string later = "Disponible une fois Quorvel Agent déplacé dans Applications.";
    if (enabled)
        return {id, title, S::ok, settled ? "Quorvel Agent démarre à l'ouverture de votre session." : later,
                std::nullopt};
    // The button is offered only from a settled location. From a disk image the row stays to do
    // without a button, since the move has to come first.
    if (settled) return {id, title, S::todo, "Désactivé : vous lancerez Quorvel Agent vous-même.", "Activer"};
    return {id, title, S::todo, later, std::nullopt};
}

}  // namespace

json::OrderedJson to_json(const Check& check) {
    // Indexed by the numeric value of the state, so the order here must follow the declaration of
    // CheckState; a new state needs its name in the same place.
    static constexpr std::string_view states[] = {"ok", "todo", "optional"};
    json::OrderedJson row;
    row["id"] = check.id;
    row["title"] = check.title;
    row["state"] = states[static_cast<int>(check.state)];
    row["detail"] = check.detail;
    // The key is written even without a button, with a null value, so each row has the same shape.
    row["action"] = check.action ? json::OrderedJson(*check.action) : json::OrderedJson();
    return row;
}

std::vector<Check> status(App& app) {
    const auto& probes = app.state<State>().probes;
    std::vector<Check> rows{location_row(app.state<State>().moving), account_row(),
                            microphone_row(microphone_name(app)), accessibility_row(probes), screen_row(probes)};
    if (auto extension = extension_row(probes)) rows.push_back(std::move(*extension));
    rows.push_back(autostart_row(app));
    return rows;
}

}  // namespace quorvel::setup
