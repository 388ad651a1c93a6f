#pragma once
// The Mediway route. Mediway imports a transcribed consultation from the clipboard through a small ▼ button in
// the header of its consultation window, so the route does not paste: it copies the Mediway-shaped text, finds
// the button on a picture of the window behind the widget (the vision locator, then the pixel search) and clicks
// it. It handles every insertion of a Mediway account outside the dictation modes, successful or not, and
// declines everything else without any effect.
#include "app/flow/paste.hpp"
#include "app/flow/state.hpp"

namespace quorvel {
class App;
}

namespace quorvel::insertion {

// On the insertion thread, which it blocks for the whole attempt (the locator may take 40 s); true when handled.
bool insert_into_mediway(App& app, const flow::Paste& paste, const flow::Context& context);

// The route as the insertion thread takes it.
flow::Route mediway_route();

}  // namespace quorvel::insertion
