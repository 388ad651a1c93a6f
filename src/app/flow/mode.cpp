// The mode of the takes. The modes feature holds the one the doctor sees (saved at the last start, chosen in a
// menu, prepared for an exam), so the road reads it there; its own copy serves only an App without that feature.
#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/modes.hpp"

namespace quorvel::flow {

AgentMode current_mode(App& app) {
    if (app.has<modes::Modes>()) return app.state<modes::Modes>().mode.get();
    return app.state<State>().mode.get();
}

std::optional<TemplateList> templates(App& app) {
    if (app.has<modes::Modes>()) return app.state<modes::Modes>().templates.get();
    return app.state<State>().templates.get();
}

void set_mode(App& app, AgentMode mode) {
    if (app.has<modes::Modes>()) app.state<modes::Modes>().mode.set(mode);
    app.state<State>().mode.set(std::move(mode));
}

}  // namespace quorvel::flow
