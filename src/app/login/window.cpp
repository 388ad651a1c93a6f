// The sign-in window: its password and e-mail-code sign-in, and the window itself.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::login {

namespace {

shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// Asks a sign-in function for a session token, then makes it the desktop session. Nothing is logged for a refused
// code or password: only the page hears of it.
Result<std::string, std::string> sign_in_with(App& app, std::string_view function, const json::Json& body,
                                              std::string_view refused, std::stop_token stop) {
    auto base = app.state<State>().load_config().api_base();
    auto reply = auth::post(base, function, body, std::nullopt, auth::timeouts::call, stop);
    if (!reply) return fail(reply.error().text());
    auto token = auth::session_token(function, *reply, refused);
    if (!token) return fail(token.error().text());
    return sign_in_window_done(app, base, *token, std::move(stop));
}

}  // namespace

Result<void, std::string> login_send_code(App& app, const std::string& email, std::stop_token stop) {
    auto base = app.state<State>().load_config().api_base();
    trace("sign-in window: code requested");
    auto reply = auth::post(base, "sendAuthCode", {{"email", trimmed(email)}}, std::nullopt, auth::timeouts::call,
                            std::move(stop));
    if (!reply) return fail(reply.error().text());
    if (reply->status < 200 || reply->status > 299)
        return fail(auth::sign_in_error("sendAuthCode", reply->status, reply->body, "Adresse e-mail invalide.").text());
    return {};
}

Result<std::string, std::string> login_with_code(App& app, const std::string& email, const std::string& code,
                                                 std::stop_token stop) {
    return sign_in_with(app, "validateAuthCode", {{"email", trimmed(email)}, {"code", trimmed(code)}},
                        "Code incorrect ou expiré.", std::move(stop));
}

Result<std::string, std::string> login_with_password(App& app, const std::string& email, const std::string& password,
                                                     std::stop_token stop) {
    // The password goes exactly as typed: spaces may be part of it.
    return sign_in_with(app, "loginWithPassword", {{"email", trimmed(email)}, {"password", password}},
                        "E-mail ou mot de passe incorrect.", std::move(stop));
}

Result<std::string, std::string> sign_in_window_done(App& app, const std::string& api_base, const std::string& token,
                                                     std::stop_token stop) {
    auto login = auth::desktop_login(api_base, token, std::move(stop));
    if (!login) return fail(login.error().text());
    trace("sign-in window: signed in");
    // A session that could not be saved is the page's failure too: the window stays for another try.
    auto email = TRY(finish(app, *login));
    shell_of(app).post([&app] { close_window(app); });
    return email;
}

bool start(App& app) {
    shell_of(app).post([&app] { open_window(app); });
    return widget::set_phase_if_free(app, widget::SigningIn{});
}

void reopen(App& app) {
    if (app.state<State>().pending.get())
        start_in_browser(app);
    else
        (void)start(app);
}

void open_window(App& app) {
    auto& shell = shell_of(app);
    if (shell.has_window(window_label)) {
        // Asked for again, it may lie minimised or behind the program in front.
        shell.bring_forward(window_label);
        return;
    }
    trace("sign-in window opened");
    auto created = shell.create_window({.label = window_label,
                                        .page = "login.html",
                                        .title = "Connexion · Quorvel Agent",
                                        .size = {420, 470},
                                        .always_on_top = true,
                                        .resizable = false,
                                        .centered = true,
                                        .takes_focus = true});
    if (!created) {
        log::warn(log_target, "sign-in window: {}", created.error().message);
        start_in_browser(app);
        return;
    }
    shell.on_window_event(window_label, [&app](const shell::WindowEvent& event) {
        if (std::holds_alternative<shell::Closed>(event)) on_window_closed(app);
    });
}

void close_window(App& app) {
    auto& shell = shell_of(app);
    if (!shell.has_window(window_label)) return;
    shell.close_window(window_label);
    on_window_closed(app);
}

void on_window_closed(App& app) {
    if (app.state<State>().pending.get()) return;  // The browser sign-in keeps the widget's phase.
    // Only the signing-in card that was read goes: « Connecté » shown meanwhile by the sign-in's end stays.
    auto view = widget::card(app);
    if (std::holds_alternative<widget::SigningIn>(view.card.phase))
        (void)widget::set_phase_if_current(app, view.card.revision, widget::Idle{});
}

}  // namespace quorvel::login
