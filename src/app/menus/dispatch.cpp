// Every menu choice of the agent, native or in the widget, ends in on_menu with the entry's id.
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/escaped.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::menus {

namespace {

// How long the window-structure notice stays.
constexpr auto notice_shown = 2500ms;

template <class T>
T ask_or(const std::function<T()>& hook, T otherwise) {
    return hook ? hook() : otherwise;
}

// The structure of the window in front is not read on this platform: the notice says it is unreadable. It goes
// by itself only: a card shown meanwhile, a failure's above all, stays until the doctor has read it.
void copy_window_structure(App& app) {
    app.state<flow::State>().keep(spawn("window-structure", [&app](std::stop_token) {
        log::info(log_target, "window structure copied: {}", false);
        if (auto notice = widget::show_if_free(app, widget::Done{"Structure illisible"}))
            (void)widget::idle_after(app, *notice, notice_shown);
    }));
}

void quit(App& app) { app.state<widget::Widget>().shell.quit(); }

void end_session(App& app, const std::optional<std::string>& token) {
    if (const auto& hook = app.state<Hooks>().sign_out) return hook(app, token);
    log::info(log_target, "menu logout : pas dans cette version de l'agent");
}

// The ids that the dispatch acts on itself; the others go to the hooks' actions.
void run_fixed(App& app, const std::string& id) {
    if (id == "recording-cancel") return flow::cancel_recording(app);
    if (id == "window_structure") return copy_window_structure(app);
    if (id == "logout") return end_session(app, AgentConfig::load().api_token);
    const auto& actions = app.state<Hooks>().actions;
    if (auto found = actions.find(id); found != actions.end() && found->second) return found->second(app);
    if (id == "quit") return quit(app);
    log::info(log_target, "menu {} : pas dans cette version de l'agent", id);
}

bool has_exam_template_text(const ReportTemplate& chosen) {
    return chosen.example && !text::trim(*chosen.example).empty();
}

void call(const std::function<void(App&)>& hook, App& app) {
    if (hook) hook(app);
}

const Hooks::ModeHooks& mode_hooks(App& app) { return app.state<Hooks>().mode; }

// The live session opens ahead of the next take, so that its first words are not lost to the connection.
void warm_up(App& app) {
    if (!app.has<modes::Modes>()) return;
    if (const auto& warm = app.state<modes::Modes>().hooks.warm_up) warm();
}

// The lists installed so far, read before the copy of the list that a choice is worked out from.
std::uint64_t lists_installed(App& app) {
    return app.has<modes::Modes>() ? app.state<modes::Modes>().installed.load() : 0;
}

// The mode and the list that one install left: a list is installed before its mode, both under `applying`, and a
// look between the two would check the mode of the list before in the new one.
std::pair<std::string, std::optional<TemplateList>> shown_modes(App& app) {
    if (!app.has<modes::Modes>()) return {flow::current_mode(app).id(), flow::templates(app)};
    auto& modes = app.state<modes::Modes>();
    std::lock_guard lock(modes.applying);
    return {modes.mode.get().id(), modes.templates.get()};
}

// Sets a mode worked out from the list copied after `since`, unless another list (another account's, maybe) came
// meanwhile: that list set a mode of its own. True when the mode changed.
bool set_chosen(App& app, std::uint64_t since, const AgentMode& chosen) {
    if (!app.has<modes::Modes>()) {
        bool changed = flow::current_mode(app) != chosen;
        flow::set_mode(app, chosen);
        return changed;
    }
    auto& modes = app.state<modes::Modes>();
    return modes::set_from_list(app, [&](const TemplateList&) -> std::optional<AgentMode> {
        if (modes.installed.load() != since) return std::nullopt;
        return chosen;
    });
}

// A radiologist's exam template waits for the next take: nothing is saved and the exam side is not told.
void prepare_exam_template(App& app, std::uint64_t since, const AgentMode& chosen) {
    log::info(log_target, "chablon choisi : « {} », pour la prochaine prise", chosen.template_of()->name);
    (void)set_chosen(app, since, chosen);
    widget::refresh(app);
    warm_up(app);
}

// The mode counts only beside the default it was chosen under: the two are written together.
void save_choice(const AgentMode& chosen, const TemplateList& list) {
    auto choice = json::Json::object();
    choice["mode"] = chosen.id();
    choice["modeWebDefault"] = list.default_id ? json::Json(*list.default_id) : json::Json();
    modes::save_states(choice);
}

// What a choice left behind: the list as it now stands, and whether the account's default changed with it.
struct Kept {
    TemplateList list;
    bool new_default = false;
};

// Any other doctor's template becomes the account's default; then the choice is saved for the next start. None of
// it lands once a list came since the choice was worked out (another account's, maybe): lists are installed under
// `applying`, so the count cannot move between the look and the writes. None when the choice came too late.
std::optional<Kept> keep_choice(App& app, std::uint64_t since, const AgentMode& chosen, TemplateList list) {
    const auto* picked = chosen.template_of();
    bool makes_default = picked && !list.is_radiologist();
    if (!app.has<modes::Modes>()) {
        save_choice(chosen, list);
        return Kept{std::move(list)};
    }
    auto& modes = app.state<modes::Modes>();
    std::lock_guard lock(modes.applying);
    if (modes.installed.load() != since) return std::nullopt;
    Kept kept{std::move(list)};
    if (makes_default && modes::set_default_id(app, picked->id)) {
        kept.new_default = true;
        kept.list = modes.templates.get();
    }
    save_choice(chosen, kept.list);
    return kept;
}

// A new template rewrites the open report, unless that report is written for a doctor who is not a
// radiologist: a new draft then takes the new template, and the written report stays as it is.
void follow_new_template(App& app, const TemplateList& list) {
    const auto& hooks = mode_hooks(app);
    if (!list.is_radiologist() && hooks.wants_new_draft && hooks.wants_new_draft(app))
        return call(hooks.new_draft, app);
    call(hooks.rewrite, app);
}

void choose_mode(App& app, const std::string& mode_id) {
    auto since = lists_installed(app);
    auto list = flow::templates(app).value_or(TemplateList{});
    auto chosen = AgentMode::resolve(mode_id, list);
    const auto& hooks = mode_hooks(app);
    call(hooks.forget_prepared, app);
    const auto* picked = chosen.template_of();
    if (list.is_radiologist() && picked && has_exam_template_text(*picked))
        return prepare_exam_template(app, since, chosen);
    auto kept = keep_choice(app, since, chosen, std::move(list));
    if (!kept) {
        log::info(log_target, "mode {} : choisi dans une liste de modèles remplacée depuis, rien n'est changé",
                  chosen.id());
        return;
    }
    if (kept->new_default) modes::remember_in_background(app, picked->id);
    if (hooks.tell_exam) hooks.tell_exam(app, chosen.id());
    bool changed = set_chosen(app, since, chosen);
    widget::refresh(app);
    if (picked) {
        if (changed) follow_new_template(app, kept->list);
        return;
    }
    warm_up(app);
    if (changed) call(hooks.rewrite, app);
}

}  // namespace

const std::vector<std::string_view>& fixed_ids() {
    static const std::vector<std::string_view> ids{
        "recording-cancel", "login",       "logout",      "exam-prepare",     "refresh",        "diagnostics",
        "log_folder",       "setup",       "tour",        "uninstall",        "update-install", "update-check",
        "autostart",        "quit",        "guide-start", "window_structure", "keys_calibrate", "keys_zez",
        "keys_auto",        "keys_manual", "keys_survey", "keys_forget"};
    return ids;
}

Choice classify(std::string_view id) {
    for (auto fixed : fixed_ids())
        if (id == fixed) return Fixed{std::string(id)};
    if (id.starts_with("mode:")) return ModeChoice{std::string(id.substr(5))};
    if (id.starts_with("guide-card:")) {
        auto rest = id.substr(11);
        return CardReconfigure{std::string(rest.substr(0, rest.find('#')))};
    }
    return Nothing{};
}

Hooks& install(App& app) { return app.manage<Hooks>(); }

Menu app_menu(App& app) { return app_menu(app, AgentConfig::load(), flow::cancellable(app).has_value()); }

Menu app_menu(App& app, const AgentConfig& config, bool can_cancel) {
    const auto& hooks = app.state<Hooks>();
    return app_menu(AppMenuFacts{.can_cancel = can_cancel,
                                 .signed_in = auth::has_session(config),
                                 .account = config.account,
                                 .exam_available = ask_or(hooks.exam_available, false),
                                 .settled_location = ask_or(hooks.settled_location, true),
                                 .update_ready = ask_or<std::optional<std::string>>(hooks.update_ready, std::nullopt),
                                 .autostart = ask_or(hooks.autostart, false)});
}

popmenu::PopMenu mode_popmenu(App& app) {
    auto [current, templates] = shown_modes(app);
    bool signed_in = QuorvelApi::from_config(AgentConfig::load()).has_value();
    const auto& prepared = app.state<Hooks>().prepared_template;
    return mode_popmenu(
        ModeMenuFacts{std::move(current), std::move(templates), signed_in, prepared ? prepared(app) : std::nullopt});
}

Menu insert_menu(App& app) {
    if (!auth::has_session(AgentConfig::load())) return insert_menu(false, PageNotConfigured{});
    const auto& cards = app.state<Hooks>().page_cards;
    return insert_menu(true, cards ? cards(app) : InsertMenuAnswer{PageNotConfigured{}});
}

namespace {

void dispatch(App& app, const std::string& id) {
    const auto& hooks = app.state<Hooks>();
    if (hooks.consultation && hooks.consultation(app, id)) return;
    std::visit(
        [&](const auto& choice) {
            using C = std::decay_t<decltype(choice)>;
            if constexpr (std::is_same_v<C, Fixed>) {
                run_fixed(app, choice.id);
            } else if constexpr (std::is_same_v<C, ModeChoice>) {
                choose_mode(app, choice.mode_id);
            } else if constexpr (std::is_same_v<C, CardReconfigure>) {
                if (hooks.reconfigure_card) hooks.reconfigure_card(app, choice.key);
            }
        },
        classify(id));
}

}  // namespace

void on_menu(App& app, const std::string& id) {
    run_reporting("menu " + id, [&] { dispatch(app, id); });
}

void sign_out(App& app, const std::optional<std::string>& token) {
    run_reporting("menu logout", [&] { end_session(app, token); });
}

void set_autostart(App& app, bool shown_on) {
    run_reporting("menu autostart", [&] {
        if (const auto& hook = app.state<Hooks>().set_autostart) return hook(app, !shown_on);
        log::info(log_target, "menu autostart : pas dans cette version de l'agent");
    });
}

}  // namespace quorvel::menus
