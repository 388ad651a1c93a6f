/*
 * Changes the shared mode only if no list was installed meanwhile, and gives the widget the
 * current template's name on demand.
 */
#include "app/modes/modes.hpp"

#include "app/app.hpp"
#include "app/widget/widget.hpp"

namespace quorvel::modes {

bool set_from_list(App& app, const std::function<std::optional<AgentMode>(const TemplateList&)>& choose) {
    auto& modes = app.state<Modes>();
    // Read before the copy: read after it, a list landing in between would go unnoticed.
    auto installed = modes.installed.load();
    auto next = choose(modes.templates.get());
    if (!next) return false;
    return modes.mode.with([&](AgentMode& mode) {
        // An install counting up after this check sets its own mode later, so its mode wins.
        if (modes.installed.load() != installed) return false;
        if (mode == *next) return false;
        mode = std::move(*next);
        return true;
    });
}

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
