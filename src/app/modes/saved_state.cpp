#include "app/modes/saved_state.hpp"

#include "app/app.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/widget/refresh.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::modes {

namespace {

constexpr std::string_view log_target = "quorvel_agent::modes";

// What the file holds as an object; anything else (missing, cut off, an array) counts as empty.
json::Json object_of(const std::optional<std::string>& content) {
    if (!content) return json::Json::object();
    auto parsed = json::parse(*content);
    if (!parsed || !parsed->is_object()) return json::Json::object();
    return std::move(*parsed);
}

TemplateList shared_list(App& app) { return app.state<Modes>().templates.get(); }

// The whole file as one read found it.
json::Json saved_object() {
    auto path = state_path();
    if (!path) return json::Json::object();
    auto content = files::read(*path);
    return object_of(content ? std::optional<std::string>(std::move(*content)) : std::nullopt);
}

json::Json value_at(const json::Json& state, std::string_view key) {
    auto found = state.find(std::string(key));
    return found == state.end() ? json::Json(nullptr) : *found;
}

std::optional<std::string> mode_key_of(const json::Json& state) {
    auto mode = value_at(state, "mode");
    if (!mode.is_string()) return std::nullopt;
    return mode.get<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> state_path() {
    auto config = AgentConfig::default_path();
    if (!config) return std::nullopt;
    return config->parent_path() / "state.json";
}

void save_state(std::string_view key, const json::Json& value) {
    auto values = json::Json::object();
    values[std::string(key)] = value;
    save_states(values);
}

void save_states(const json::Json& values) {
    auto path = state_path();
    if (!path) return;
    // A file that cannot be read holds no state to keep: it is replaced, or no fact would be remembered again.
    auto written = files::update(
        *path,
        [&](const std::optional<std::string>& current) {
            auto state = object_of(current);
            state.update(values);
            return Result<std::string, files::IoError>(json::dump(state));
        },
        files::private_file, files::Unreadable::replace);
    (void)written;  // A fact that cannot be written is simply not remembered.
}

json::Json saved_state(std::string_view key) { return value_at(saved_object(), key); }

std::optional<std::string> saved_mode_key() { return mode_key_of(saved_object()); }

std::optional<std::string> saved_mode_for(const TemplateList& list) {
    // Both keys from one read: a choice saved between two reads would pair the mode of before with the default
    // of after, and bring back a template that the doctor has just left.
    auto state = saved_object();
    auto saved = mode_key_of(state);
    if (!saved || list.is_radiologist()) return saved;
    auto web_default = value_at(state, "modeWebDefault");
    if (web_default.is_string()) {
        if (list.default_id == web_default.get<std::string>()) return saved;
        return std::nullopt;
    }
    if (!list.default_id) return saved;
    return std::nullopt;
}

bool saved_is_live(App& app) {
    auto list = shared_list(app);
    auto mode = AgentMode::resolve(saved_mode_for(list), list);
    return !mode.is<AgentMode::Template>();
}

void apply_saved(App& app) {
    // Also called under `applying`, when a new list's account leaves the consultation shown.
    bool changed = set_from_list(app, [](const TemplateList& list) -> std::optional<AgentMode> {
        if (!list.is_radiologist()) return AgentMode::resolve(saved_mode_for(list), list);
        if (saved_mode_key() != mode::radiology_live_id) save_state("mode", std::string(mode::radiology_live_id));
        return list.base_mode();
    });
    if (changed) widget::refresh(app);
}

void restore_saved(App& app) {
    apply_saved(app);
    bool radiologist =
        app.state<Modes>().templates.with([](const TemplateList& list) { return list.is_radiologist(); });
    if (!radiologist) sync_selected_template(app);
}

void after_report(App& app) {
    bool unit = app.state<Modes>().mode.with([](const AgentMode& mode) { return !mode.is<AgentMode::Template>(); });
    if (unit) return;
    bool radiologist =
        app.state<Modes>().templates.with([](const TemplateList& list) { return list.is_radiologist(); });
    if (!radiologist) return;
    log::info(log_target, "rapport rédigé avec un modèle : retour à la dictée au curseur");
    restore_saved(app);
}

}  // namespace quorvel::modes
