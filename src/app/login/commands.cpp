// The commands of the sign-in page. The three that reach the server run on a task of their own and answer when
// the server did; their failure text is what the page shows.
#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::login {

namespace {

using commands::Caller, commands::Run, commands::key;

// The account's e-mail for the page, or the text of its failure.
Result<json::Json, std::string> as_reply(Result<std::string, std::string> signed_in) {
    if (!signed_in) return fail(std::move(signed_in).error());
    return json::Json(std::move(*signed_in));
}

Result<json::Json, std::string> as_reply(Result<void, std::string> sent) {
    if (!sent) return fail(std::move(sent).error());
    return json::Json();
}

}  // namespace

void add_commands(commands::Table& table) {
    table.add(
        "login_send_code", Run::task,
        [](const Caller& caller, const std::string& email) {
            return as_reply(login_send_code(caller.app, email, caller.stop));
        },
        key<std::string>("email"));
    table.add(
        "login_with_code", Run::task,
        [](const Caller& caller, const std::string& email, const std::string& code) {
            return as_reply(login_with_code(caller.app, email, code, caller.stop));
        },
        key<std::string>("email"), key<std::string>("code"));
    table.add(
        "login_with_password", Run::task,
        [](const Caller& caller, const std::string& email, const std::string& password) {
            return as_reply(login_with_password(caller.app, email, password, caller.stop));
        },
        key<std::string>("email"), key<std::string>("password"));
    table.add("login_in_browser", Run::main, [](const Caller& caller) { login_in_browser(caller.app); });
}

}  // namespace quorvel::login
