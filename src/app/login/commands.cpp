// The commands of the sign-in page. The three that reach the server run as tasks and answer when done.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"

namespace quorvel::login {

namespace {

// The text member `key` of the arguments, or the shell's own rejection text.
Result<std::string, std::string> text_argument(const shell::Call& call, std::string_view key) {
    auto found = call.args.find(key);
    if (found == call.args.end()) return fail(fmt::format("command {} missing required key {}", call.command, key));
    if (!found->is_string())
        return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string", key,
                                call.command, found->type_name()));
    return found->get<std::string>();
}

Result<std::vector<std::string>, std::string> text_arguments(const shell::Call& call,
                                                             std::initializer_list<std::string_view> keys) {
    std::vector<std::string> values;
    for (auto key : keys) values.push_back(TRY(text_argument(call, key)));
    return values;
}

shell::Reply reply_of(const Result<std::string, std::string>& result) {
    if (!result) return shell::Rejection{result.error()};
    return shell::as_text(json::Json(*result));
}

shell::Reply reply_of(const Result<void, std::string>& result) {
    if (!result) return shell::Rejection{result.error()};
    return shell::JsonText{};
}

using Work = std::function<shell::Reply(App&, const std::vector<std::string>&)>;

// Reads the arguments on the caller's thread, answers on a task.
void answer_later(App& app, const shell::Call& call, shell::Responder& reply,
                  std::initializer_list<std::string_view> keys, Work work) {
    auto values = text_arguments(call, keys);
    if (!values) {
        reply(shell::Rejection{values.error()});
        return;
    }
    auto responder = std::make_shared<shell::Responder>(std::move(reply));
    run_task(app, call.command,
             [&app, responder, values = std::move(*values), work = std::move(work)](std::stop_token) {
                 (*responder)(work(app, values));
             });
}

}  // namespace

shell::Dispatch handle_command(App& app, const shell::Call& call, shell::Responder& reply) {
    if (call.command == "login_send_code") {
        answer_later(app, call, reply, {"email"},
                     [](App& app, const auto& v) { return reply_of(login_send_code(app, v[0])); });
    } else if (call.command == "login_with_code") {
        answer_later(app, call, reply, {"email", "code"},
                     [](App& app, const auto& v) { return reply_of(login_with_code(app, v[0], v[1])); });
    } else if (call.command == "login_with_password") {
        answer_later(app, call, reply, {"email", "password"},
                     [](App& app, const auto& v) { return reply_of(login_with_password(app, v[0], v[1])); });
    } else if (call.command == "login_in_browser") {
        login_in_browser(app);
        reply(shell::JsonText{});
    } else {
        return shell::Dispatch::not_found;
    }
    return shell::Dispatch::handled;
}

}  // namespace quorvel::login
