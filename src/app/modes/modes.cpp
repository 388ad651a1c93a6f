#include "app/modes/modes.hpp"

#include "app/app.hpp"
#include "app/widget/widget.hpp"

namespace quorvel::modes {

std::optional<std::string> template_name(App& app) {
    return app.state<Modes>().mode.with([](const AgentMode& mode) -> std::optional<std::string> {
        if (const auto* chosen = mode.template_of()) return chosen->name;
        return std::nullopt;
    });
}

void connect_widget(App& app) {
    app.state<widget::Widget>().sources.template_name = [&app] { return template_name(app); };
}

}  // namespace quorvel::modes
