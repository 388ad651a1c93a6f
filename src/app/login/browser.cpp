// The browser sign-in: the request, its loopback listener, its poller and the deep link.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/login/callback.hpp"
#include "net/loopback.hpp"

namespace quorvel::login {

namespace {

constexpr std::string_view expired_link =
    "Lien de connexion expiré (ouvert avant un redémarrage de l'agent). Cliquez ici puis « Se connecter… » pour "
    "recommencer.";

struct CodeToExchange {
    std::string code;
    std::string verifier;
};

// The pending request's state, copied out under the lock.
std::optional<std::string> pending_state(State& state) {
    return state.pending.with([](const auto& pending) -> std::optional<std::string> {
        if (!pending) return std::nullopt;
        return pending->state;
    });
}

bool still_ours(State& state, const std::string& ours) { return pending_state(state) == ours; }

void open_page(App& app, const auth::LoginRequest& request) {
    auto& state = app.state<State>();
    auto url = request.url(state.load_config().web_app());
    if (state.hooks.open_url) state.hooks.open_url(url);
    widget::set_phase_if_free(app, widget::SigningIn{});
}

// The same request's page again, when it was first opened less than reuse_limit ago.
bool reopen_pending(App& app) {
    auto& state = app.state<State>();
    auto pending = state.pending.get();
    if (!pending) return false;
    auto now = app.clock().now();
    bool recent = state.since.with([&](const auto& since) {
        return since && since->first == pending->state && now - since->second < reuse_limit;
    });
    if (!recent) return false;
    trace("sign-in page reopened (same request)");
    open_page(app, *pending);
    return true;
}

void answer_browser(App& app, net::LoopbackConnection& connection, const std::optional<std::string>& callback) {
    auto done_page = auth::done_page_url(app.state<State>().load_config().web_app());
    (void)connection.write_all(auth::loopback_reply(callback.has_value(), done_page));
}

// Serves the loopback callback until it came, the request is no longer pending, or request_lifetime passed since
// the request was made. Other requests of the browser (an icon) get a 404 and the listener goes on.
void serve(App& app, net::LoopbackListener listener, const std::string& ours, TimePoint started, std::stop_token stop) {
    auto& state = app.state<State>();
    while (!stop.stop_requested() && app.clock().now() - started < request_lifetime) {
        if (!still_ours(state, ours)) return;
        auto accepted = listener.accept(accept_pause);
        if (!accepted) return;
        auto* connection = std::get_if<net::LoopbackConnection>(&*accepted);
        if (!connection) continue;
        auto callback = auth::loopback_callback(text::make_valid_utf8(connection->read_head()));
        answer_browser(app, *connection, callback);
        if (callback) {
            connection->close();  // The browser has its answer before the exchange starts.
            on_deep_link(app, *callback);
            return;
        }
    }
}

// Takes the pending request when it is still `ours`: whoever takes it concludes the sign-in.
bool take_if_ours(State& state, const std::string& ours) {
    return state.pending.with([&](auto& pending) {
        if (!pending || pending->state != ours) return false;
        pending.reset();
        return true;
    });
}

// The server ended the request that the widget waits for on « Connexion… »: nothing would take that card down
// now, so it says why, as the exchange of that code would have. A card that moved on meanwhile (a sign-in in the
// window, a take) stays.
void say_refused(App& app) {
    auto shown = widget::revision(app);
    if (!std::holds_alternative<widget::SigningIn>(widget::card(app).card.phase)) return;
    auto message = fmt::format("Connexion échouée : {}", auth::link_refused);
    (void)widget::set_phase_if_current(app, shown, widget::Failed{message, std::nullopt});
}

// Asks the server every poll_pause whether the sign-in finished in the browser.
void poll(App& app, const std::string& ours, const std::string& verifier, TimePoint started, std::stop_token stop) {
    auto& state = app.state<State>();
    while (app.clock().now() - started < request_lifetime) {
        if (!app.clock().sleep_for(poll_pause, stop)) return;
        if (!still_ours(state, ours)) return;
        auto found = auth::poll(state.load_config().api_base(), verifier, stop);
        if (stop.stop_requested()) return;
        if (!found && found.error().is<AgentError::Other>()) {
            trace("poll: code used elsewhere or expired");
            // A request whose code the server refused is dead and not reopened: the next sign-in makes a new one.
            // A reply that was only incomplete (a proxy's page) says nothing of the code, which the browser may
            // still bring back to the listener or as a deep link.
            if (found.error().as<AgentError::Other>()->text == auth::poll_refused && take_if_ours(state, ours))
                say_refused(app);
            return;
        }
        if (!found || !*found) continue;
        if (!take_if_ours(state, ours)) return;
        trace("code found by polling the server");
        run_task(app, "sign-in", [&app, login = std::move(**found)](std::stop_token) { (void)finish(app, login); });
        return;
    }
}

// Both live request_lifetime from now, however late their threads start.
void start_workers(App& app, const auth::LoginRequest& request, std::optional<net::LoopbackListener> listener) {
    auto started = app.clock().now();
    if (listener) {
        auto shared = std::make_shared<net::LoopbackListener>(std::move(*listener));
        run_task(app, "sign-in listener", [&app, shared, ours = request.state, started](std::stop_token stop) {
            serve(app, std::move(*shared), ours, started, stop);
        });
    }
    run_task(app, "sign-in poller",
             [&app, ours = request.state, verifier = request.verifier, started](std::stop_token stop) {
                 poll(app, ours, verifier, started, stop);
             });
}

}  // namespace

void start_in_browser(App& app) {
    if (reopen_pending(app)) return;
    auto made = auth::LoginRequest::make();
    if (!made) {
        log::warn(log_target, "sign-in: {}", made.error());
        return;
    }
    auto request = std::move(*made);
    std::optional<net::LoopbackListener> listener;
    if (auto bound = net::LoopbackListener::bind()) {
        request.port = bound->port();
        listener = std::move(*bound);
    }
    auto& state = app.state<State>();
    state.since.set(std::pair{request.state, app.clock().now()});
    state.pending.set(request);  // The threads of a replaced request end on their next check.
    start_workers(app, request, std::move(listener));
    trace("sign-in page opened");
    open_page(app, request);
}

void login_in_browser(App& app) {
    // Posted, so the window closes only once the new request is stored: its close handler then sees a pending
    // browser sign-in and leaves the widget's phase alone.
    app.state<widget::Widget>().shell.post([&app] { close_window(app); });
    start_in_browser(app);
}

void on_deep_link(App& app, const std::string& url) {
    auto& state = app.state<State>();
    // Cleared whatever the outcome, in the same hold: no other path can conclude this request, and a newer one
    // stored meanwhile is never cleared here.
    auto taken = state.pending.with([&](auto& pending) -> std::optional<std::optional<CodeToExchange>> {
        if (!pending) return std::nullopt;
        auto request = *std::exchange(pending, std::nullopt);
        auto code = request.code_from(url);
        if (!code) return std::optional<CodeToExchange>();
        return CodeToExchange{std::move(*code), std::move(request.verifier)};
    });
    if (!taken) {
        trace("deep link received, no sign-in in progress");
        return;
    }
    if (!*taken) {
        trace("deep link received, does not match this sign-in (other state / no code)");
        widget::set_phase_if_free(app, widget::Failed{std::string(expired_link), std::nullopt});
        return;
    }
    trace("deep link received, exchanging the code");
    run_task(app, "sign-in", [&app, exchange = std::move(**taken)](std::stop_token) {
        auto login = auth::exchange(app.state<State>().load_config().api_base(), exchange.code, exchange.verifier);
        if (login)
            (void)finish(app, *login);
        else
            (void)finish(app, fail(login.error().text()));
    });
}

}  // namespace quorvel::login
