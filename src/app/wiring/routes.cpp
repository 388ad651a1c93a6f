// Each route declines when the program or page in front is not its own, so that the next one runs. The order is
// fixed: Mediway, the registry, a field mapping, Axenita; the generic paste comes after all of them.
#include "app/wiring/routes.hpp"

#include "app/app.hpp"
#include "app/flow/state.hpp"
#include "app/insertion/axenita.hpp"
#include "app/insertion/mediway.hpp"
#include "app/wiring/browser.hpp"

namespace quorvel::wiring {

void connect_routes(App& app) {
    auto& routes = app.state<flow::State>().hooks.routes;
    routes.clear();
    routes.push_back(insertion::mediway_route());  // Mediway, first.
    routes.push_back(insertion::axenita_route([&app] { return app.state<Browser>().current.get(); }));  // Axenita.
}

}  // namespace quorvel::wiring
