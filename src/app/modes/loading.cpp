#include "app/modes/loading.hpp"

#include <filesystem>
#include <stop_token>
#include <utility>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/records/fill_plan.hpp"
#include "core/config/agent_config.hpp"
#include "core/modes/template_cache.hpp"

namespace quorvel::modes {

namespace {

constexpr std::string_view log_target = "quorvel_agent::modes";

struct Signed {
    QuorvelApi client;
    Session session;
};

// The client and session of config.json as it is now; none when signed out.
std::optional<Signed> signed_in() {
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) return std::nullopt;
    return Signed{std::move(*client), *session_of(config)};
}

bool still_current(const Session& session) { return session_of(AgentConfig::load()) == session; }

template <class Fn>
bool ask(const std::function<Fn>& hook) {
    return hook && hook();
}

void save_to_cache(const TemplateList& list) {
    if (auto cache = TemplateCache::default_location()) (void)cache->save(list);  // A cache is only a head start.
}

AgentMode choose_mode(App& app, const TemplateList& list) {
    const auto& hooks = app.state<Modes>().hooks;
    auto exam = hooks.exam_template ? hooks.exam_template() : std::nullopt;
    if (exam && !saved_is_live(app)) return AgentMode::Template{std::move(*exam)};
    return AgentMode::resolve(saved_mode_for(list), list);
}

// Under Modes::applying: replaces the shared list and the mode, and returns the mode.
AgentMode install(App& app, TemplateList list) {
    auto& modes = app.state<Modes>();
    modes.templates.set(list);
    ++modes.installed;
    auto mode = choose_mode(app, list);
    modes.mode.set(mode);
    return mode;
}

// After the lock: what reacts to a new list.
void announce(App& app, const AgentMode& mode) {
    const auto& hooks = app.state<Modes>().hooks;
    if (hooks.on_templates) hooks.on_templates();
    widget::refresh(app);
    if (!mode.is<AgentMode::Template>() && hooks.warm_up) hooks.warm_up();
}

// A list without templates keeps those already known and takes only the account's specialty and flags; none
// when the known ones are another account's: the server now serves someone else, whose reports they must not
// shape. A list that names no account is taken for the shown one's.
std::optional<TemplateList> merged(App& app, const TemplateList& received) {
    auto list = app.state<Modes>().templates.get();
    auto shown_for = account::normalized_email(list.viewer_email);
    auto received_for = account::normalized_email(received.viewer_email);
    if (shown_for && received_for && shown_for != received_for) return std::nullopt;
    list.specialty = received.specialty;
    list.edl_radiology = received.edl_radiology;
    list.diagnostic_radiology = received.diagnostic_radiology;
    return list;
}

// Under Modes::applying; `token` is the session's that the list was asked with.
AgentMode take_live_list(App& app, TemplateList list, const std::string& token) {
    const auto& hooks = app.state<Modes>().hooks;
    if (hooks.on_viewer) hooks.on_viewer(list.viewer_email, token);
    log::info(log_target, "modèles : {} chargé(s), spécialité {}, radiologue EDL : {}", list.templates.size(),
              list.specialty.value_or("aucune"), list.edl_radiology ? "oui" : "non");
    if (list.templates.empty())
        if (auto kept = merged(app, list)) return install(app, std::move(*kept));
    save_to_cache(list);
    return install(app, std::move(list));
}

// The session is compared under the same lock that sign-out's empty list takes, so that the old account's list
// can land only before the sign-out, never after it.
// Two loads may cross on the server (start-up's and a refresh): `asked` numbers this list's request, and a list
// asked before the one already shown is not taken.
void take_if_current(App& app, const Session& session, std::uint64_t asked, TemplateList list) {
    auto& modes = app.state<Modes>();
    std::optional<AgentMode> mode;
    {
        std::lock_guard lock(modes.applying);
        if (!still_current(session)) {
            log::info(log_target, "modèles : liste d'une session terminée, ignorée");
            return;
        }
        if (asked < modes.shown_asked) {
            log::info(log_target, "modèles : liste demandée avant celle affichée, ignorée");
            return;
        }
        modes.shown_asked = asked;
        mode = take_live_list(app, std::move(list), session.token);
    }
    announce(app, *mode);
}

void run_load(App& app, const Signed& signed_in, std::stop_token stop) {
    for (std::size_t attempt = 0; attempt < load_waits.size(); ++attempt) {
        if (!app.clock().sleep_for(load_waits[attempt], stop)) return;
        if (!still_current(signed_in.session)) return;  // Nobody waits for that session's list any more.
        auto asked = ++app.state<Modes>().asked;
        auto list = api::templates(signed_in.client);
        if (list) return take_if_current(app, signed_in.session, asked, std::move(*list));
        log::warn(log_target, "modèles : chargement impossible (essai {}/{}) : {}", attempt + 1, load_waits.size(),
                  list.error());
    }
}

void show_cached(App& app) {
    auto cache = TemplateCache::default_location();
    bool shown = app.state<Modes>().templates.with([](const TemplateList& list) { return !list.templates.empty(); });
    if (shown || !cache) return;
    if (auto list = cache->load()) apply_list(app, std::move(*list));
}

bool flags_changed(App& app, const json::Json& settings) {
    bool edl = api::is_edl_radiology(settings);
    bool diagnostic = api::is_diagnostic_radiology(settings);
    return app.state<Modes>().templates.with(
        [&](const TemplateList& list) { return list.edl_radiology != edl || list.diagnostic_radiology != diagnostic; });
}

void run_refresh(App& app, const QuorvelApi& client, std::stop_token stop) {
    auto settings = api::user_settings(client);
    if (!settings) return log::warn(log_target, "réglages du compte : lecture impossible : {}", settings.error());
    if (!flags_changed(app, *settings)) return;
    while (ask(app.state<Modes>().hooks.take_running))
        if (!app.clock().sleep_for(take_poll, stop)) return;
    log::info(log_target, "modèles : réglages du compte changés dans l'app web, liste rechargée");
    // The reload is this task's own work: whoever waits for this task, as the App's end does, waits for it too.
    auto load = load_templates(app);
    if (!load.valid()) return;
    std::stop_callback forward(stop, [&load] { load.request_stop(); });
    (void)load.wait();
}

void run_sync(App& app, const Signed& signed_in) {
    auto selected = api::selected_template_id(signed_in.client);
    if (!selected) return log::warn(log_target, "modèle sélectionné dans l'app web : {}", selected.error());
    bool changed = false;
    {
        // As for a list: an answer for an account signed out meanwhile is not this account's.
        std::lock_guard lock(app.state<Modes>().applying);
        if (!still_current(signed_in.session))
            return log::info(log_target, "modèle sélectionné dans l'app web : session terminée, ignoré");
        changed = set_default_id(app, *selected);
    }
    if (changed && !ask(app.state<Modes>().hooks.consultation_open)) apply_saved(app);
}

bool woke_between(WallTime before, WallTime after) { return after > before && after - before > wake_gap; }

}  // namespace

std::optional<Session> session_of(const AgentConfig& config) {
    auto client = QuorvelApi::from_config(config);
    if (!client) return std::nullopt;
    return Session{client->base(), client->token(), config.account};
}

std::optional<std::string> configured_token() {
    auto session = session_of(AgentConfig::load());
    if (!session) return std::nullopt;
    return std::move(session->token);
}

namespace {

// The empty list, looked at under the lock that installs lists: a sign-in that concluded since has a load of its
// own, whose list must not give way to this one.
void show_signed_out(App& app) {
    std::optional<AgentMode> mode;
    {
        std::lock_guard lock(app.state<Modes>().applying);
        if (configured_token()) return;
        mode = install(app, TemplateList{});
    }
    announce(app, *mode);
}

// The load's start on the caller's thread, then its server part on a task that `start` runs.
template <class Start>
Task<void> begin_load(App& app, Start start) {
    auto& modes = app.state<Modes>();
    if (modes.hooks.load_account) {
        // Under the lock of a list's arrival, which may realign the account: read before that and followed after
        // it, the account left behind would be followed again.
        std::lock_guard lock(modes.applying);
        modes.hooks.load_account();
    }
    show_cached(app);
    auto signed_in_now = signed_in();
    if (!signed_in_now) {
        show_signed_out(app);
        return {};
    }
    return start("templates",
                 [&app, current = std::move(*signed_in_now)](std::stop_token stop) { run_load(app, current, stop); });
}

// Kept among the loads before its thread can ask anything: a stop under way reaches it first.
void kept_load(App& app) {
    (void)begin_load(app, [&app](std::string name, auto work) {
        return app.state<Modes>().loads.spawn(std::move(name), std::move(work));
    });
}

}  // namespace

Task<void> load_templates(App& app) {
    return begin_load(app, [](std::string name, auto work) { return spawn(std::move(name), std::move(work)); });
}

void reload_for_session(App& app) { kept_load(app); }

void forget_account(App& app, const std::optional<std::string>& token) {
    {
        // Under the lock that a list's arrival takes: the old account's list, landing now, is cached before the
        // cache goes, never after; and a new session's list, landed already, is never taken for the old one's.
        std::lock_guard lock(app.state<Modes>().applying);
        if (configured_token() != token) {
            log::info(log_target, "modèles : une autre session a commencé depuis, sa liste reste");
            return;
        }
        if (auto cache = TemplateCache::default_location()) {
            std::error_code ignored;  // No cache to remove is as good as one removed.
            std::filesystem::remove(cache->path, ignored);
        }
        // The mode goes with the list: a template chosen from it is the old account's too, and a take begun before
        // the new account's list came would otherwise be written with it.
        (void)install(app, TemplateList{});
    }
    widget::refresh(app);
    kept_load(app);
}

void stop_loads(App& app) {
    // A sign-in that ends meanwhile starts its session's load: that one gives up at once and is waited for too.
    app.state<Modes>().loads.stop();
}

void on_live_list(App& app, TemplateList list) {
    std::optional<AgentMode> mode;
    {
        std::lock_guard lock(app.state<Modes>().applying);
        auto session = session_of(AgentConfig::load());
        mode = take_live_list(app, std::move(list), session ? session->token : std::string());
    }
    announce(app, *mode);
}

void apply_list(App& app, TemplateList list) {
    std::optional<AgentMode> mode;
    {
        std::lock_guard lock(app.state<Modes>().applying);
        mode = install(app, std::move(list));
    }
    announce(app, *mode);
}

bool set_default_id(App& app, const std::optional<std::string>& id) {
    auto changed = app.state<Modes>().templates.with([&](TemplateList& list) -> std::optional<TemplateList> {
        if (list.default_id == id) return std::nullopt;
        list.default_id = id;
        return list;
    });
    if (!changed) return false;
    save_to_cache(*changed);
    return true;
}

void remember_template(const QuorvelApi& client, std::string_view id) {
    if (auto stored = api::remember_template(client, id); !stored)
        log::warn(log_target, "modèle retenu dans l'app web : {}", stored.error());
}

void remember_in_background(App& app, const std::string& id) {
    auto current = signed_in();
    if (!current) return;
    (void)app.state<Modes>().loads.spawn("template memory", [client = std::move(current->client), id](std::stop_token) {
        remember_template(client, id);
    });
}

void refresh_account(App& app) {
    if (ask(app.state<Modes>().hooks.consultation_open)) return;  // The list never changes under a consultation.
    auto current = signed_in();
    if (!current) return;
    (void)app.state<Modes>().loads.spawn(
        "account refresh",
        [&app, client = std::move(current->client)](std::stop_token stop) { run_refresh(app, client, stop); });
}

Task<void> refresh_after_sleep(App& app) {
    return spawn("wake watcher", [&app](std::stop_token stop) {
        auto& clock = app.clock();
        for (;;) {
            auto before = clock.wall_now();
            if (!clock.sleep_for(wake_tick, stop)) return;
            // The monotonic clock stands still while the computer sleeps; the wall clock does not.
            if (woke_between(before, clock.wall_now())) refresh_account(app);
        }
    });
}

Task<void> sync_from_web_app(App& app) {
    auto& modes = app.state<Modes>();
    if (modes.templates.with([](const TemplateList& list) { return list.is_radiologist(); })) return {};
    if (ask(modes.hooks.consultation_open)) return {};
    return sync_selected_template(app);
}

Task<void> sync_selected_template(App& app) {
    auto current = signed_in();
    if (!current) return {};
    // Kept with the loads, so that the App's end waits for it even when the caller drops its handle.
    return app.state<Modes>().loads.spawn(
        "web app sync", [&app, current = std::move(*current)](std::stop_token) { run_sync(app, current); });
}

}  // namespace quorvel::modes
