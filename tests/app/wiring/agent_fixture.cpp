/*
 * Prepares the home folder and context that a whole agent starts from, and gives tests the means
 * to call its commands and read the outcome. Commands go to the agent's table or through the fake
 * shell, and the views come back from the events recorded for the widget window.
 */
#include "agent_fixture.hpp"

#include "app/login/login.hpp"
#include "base/files.hpp"

#include <memory>

namespace quorvel::testing {

context::AppContext test_context(bool with_live) {
    context::AppContext context;
    context.identity.product_name = "Quorvel Agent";
    context.identity.version = "0.1.0";
    context.windows.push_back(
        {.spec = {.label = "widget", .page = "index.html", .size = {344, 102}}, .create_at_start = true});
    if (with_live)
        context.windows.push_back(
            {.spec = {.label = "live", .page = "live.html", .size = {360, 80}}, .create_at_start = true});
    return context;
}

std::filesystem::path save_session(const std::filesystem::path& home) {
    auto folder = home / ".config/QuorvelAgent";
    std::filesystem::create_directories(folder);
    auto file = folder / "config.json";
    EXPECT_TRUE(files::write_atomic(file, R"({"transcriber": "quorvel", "apiToken": "jeton"})"));
    return file;
}

// Does not create the folder itself; the fixture calls save_session() first, through the order of
// its members.
bool mark_setup_done(const std::filesystem::path& home) {
    return files::write_atomic(home / ".config/QuorvelAgent/state.json", R"({"welcome":true})").has_value();
}

// Runs before any member is destroyed, so what is being stopped can still use the app and the
// shell.
AgentTest::~AgentTest() {
    wiring::stop(app);
    login::stop(app);
    app.state<commands::Table>().stop_tasks();
}

// Waits without a time limit and does not run the main thread's queue, so a command whose answer
// depends on a queued job would block here.
shell::Reply AgentTest::call(const std::string& command, json::Json args, const std::string& window) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<shell::Reply> reply;
    };
    // Shared with the responder, which may still be held elsewhere after this call returns.
    auto answer = std::make_shared<Answer>();
    shell::Responder responder([answer](shell::Reply reply) {
        std::lock_guard lock(answer->mutex);
        answer->reply = std::move(reply);
        answer->cv.notify_all();
    });
    auto& table = app.state<commands::Table>();
    // An unknown command is answered here, or the wait below would not end.
    if (table.invoke(app, {window, command, std::move(args)}, responder) == shell::Dispatch::not_found)
        responder(shell::Rejection{commands::not_found_text(command)});
    std::unique_lock lock(answer->mutex);
    answer->cv.wait(lock, [&] { return answer->reply.has_value(); });
    return *answer->reply;
}

std::optional<shell::Reply> AgentTest::call_now(const std::string& command, json::Json args) {
    return shell.call("widget", command, std::move(args));
}

std::vector<json::Json> AgentTest::views() const {
    std::vector<json::Json> views;
    auto window = shell.window("widget");
    for (const auto& [event, payload] : window->events)
        if (event == "view") views.push_back(*json::parse(payload.text));
    return views;
}

json::Json AgentTest::last_view() const {
    auto all = views();
    return all.empty() ? json::Json() : all.back();
}

std::string rejection(const shell::Reply& reply) {
    const auto* rejected = std::get_if<shell::Rejection>(&reply);
    return rejected ? rejected->text : std::string();
}

// The two fallback strings make a failed comparison say what went wrong.
json::Json value(const shell::Reply& reply) {
    const auto* text = std::get_if<shell::JsonText>(&reply);
    return text ? json::parse(text->text).value_or(json::Json("not JSON")) : json::Json("not a value");
}

}  // namespace quorvel::testing
