// Each route declines when the program or page in front is not its own, so that the next one runs. The order is
// fixed: Mediway, the registry, a field mapping, Axenita; the generic paste comes after all of them.
#include "app/wiring/routes.hpp"

#include "app/app.hpp"
#include "app/flow/state.hpp"
#include "app/insertion/axenita.hpp"
#include "app/insertion/mapping_route.hpp"
#include "app/insertion/mediway.hpp"
#include "app/insertion/registry_route.hpp"
#include "app/wiring/browser.hpp"

namespace quorvel::wiring {

void connect_routes(App& app) {
    auto& routes = app.state<flow::State>().hooks.routes;
    routes.clear();
    // Mediway's consultation window, found on a screenshot.
    routes.push_back(insertion::mediway_route());
    // The FVSR registry form in the browser.
    routes.push_back(insertion::registry_route([](App& app) { return app.state<Browser>().current.get(); }));
    // A screen the account mapped, else a page with labelled boxes, else the guide's offer.
    routes.push_back([](App& app, const flow::Paste& paste, const flow::Context& context, bool by_labels) {
        return insertion::route_answer(insertion::insert_with_mapping(app, paste, context, by_labels));
    });
    // Axenita's report blocks in the browser.
    routes.push_back(insertion::axenita_route([&app] { return app.state<Browser>().current.get(); }));
}

}  // namespace quorvel::wiring
