/*
 * Pins down how the in-memory shell behaves for tests that rely on it: replies through a
 * Responder, command dispatch, popup menus, state kept per window label, and posted jobs. Menu
 * answers and posted jobs wait in a queue until run_posted() is called, so the tests look at the
 * state before and after that call.
 */
#include "shell/fake/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::shell {
namespace {

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    std::vector<Reply> replies;
    {
        // Both responders end with this scope, before the replies are counted. Destroying the
        // answered one adds nothing, while the dropped one, never called, sends a Rejection as it
        // goes.
        Responder answered([&](Reply reply) { replies.push_back(std::move(reply)); });
        answered(JsonText{"1"});
        // A second answer is ignored: "2" never reaches replies.
        answered(JsonText{"2"});
        Responder dropped([&](Reply reply) { replies.push_back(std::move(reply)); });
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(std::get<JsonText>(replies[0]).text, "1");
    EXPECT_TRUE(std::holds_alternative<Rejection>(replies[1]));
}

TEST(FakeShell, RejectsUnknownCommandsAsTheShellDoes) {
    FakeShell shell;
    shell.on_command([](Call call, Responder& reply) {
        // The handler leaves the reply untouched when it returns not_found; the rejection text
        // checked below is made by the shell.
        if (call.command != "current_view") return Dispatch::not_found;
        reply(JsonText{R"({"phase":"idle"})"});
        return Dispatch::handled;
    });
    EXPECT_EQ(std::get<JsonText>(*shell.call("widget", "current_view")).text, R"({"phase":"idle"})");
    // Command names match exactly, so a capital letter alone makes this one unknown.
    EXPECT_EQ(std::get<Rejection>(*shell.call("widget", "Current_view")).text, "Command Current_view not found");
}

// The fake's menus answer as the real ones do: once, later on the main thread, and a second menu closes the first.
TEST(FakeShell, APopupMenuAnswersOnceThroughTheMainThread) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(WindowSpec{.label = "widget"}));
    std::vector<std::optional<std::string>> answers;
    auto record = [&](std::optional<std::string> id) { answers.push_back(std::move(id)); };
    const NativeMenu menu{{.id = "a", .label = "A"}};

    EXPECT_EQ(shell.popup_menu("nowhere", menu, std::nullopt, record).error().message, "no window nowhere");
    // An empty menu is refused. Neither refused call may answer through record, as the two answers
    // expected at the end belong to the menus opened below.
    EXPECT_FALSE(shell.popup_menu("widget", {}, std::nullopt, record));
    ASSERT_TRUE(shell.popup_menu("widget", menu, Point{10, 20}, record));
    // Opening this menu closes the first one, whose answer becomes nullopt. The open menu then has
    // no position, which tells it from the first at {10, 20}.
    ASSERT_TRUE(shell.popup_menu("widget", menu, std::nullopt, record));
    EXPECT_EQ(shell.open_menu()->at, std::nullopt);
    ASSERT_TRUE(shell.close_menu("a"));
    // The choice above has already closed the menu, so there is none left to choose from.
    EXPECT_FALSE(shell.close_menu("a"));
    EXPECT_TRUE(answers.empty()) << "the answers wait for the main thread";
    shell.run_posted();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, "a"}));
}

TEST(FakeShell, KeepsGeometryEventsAndEditingOfEachWindow) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(WindowSpec{.label = "widget", .page = "index.html", .size = {60, 60}}));
    // A label names one window: a second creation under it fails.
    EXPECT_FALSE(shell.create_window(WindowSpec{.label = "widget"}));
    shell.set_editing("widget", true);
    EXPECT_FALSE(shell.window("widget")->editing);  // Only a widget panel may take the keyboard.
    ASSERT_TRUE(shell.make_panel("widget", PanelKind::widget));
    shell.set_editing("widget", true);
    EXPECT_TRUE(shell.window("widget")->editing);

    shell.set_frame("widget", {10, 10, 344, 102});
    shell.set_frame("widget", {10, 10, 344, 102});
    EXPECT_EQ(shell.frame_requests("widget"), 1);  // Unchanged geometry is not sent again.

    // Events may come from another thread. Joining it before the next emit fixes the order, "1"
    // then "2".
    std::thread([&] { shell.emit("widget", "view", JsonText{"1"}); }).join();
    shell.emit("widget", "view", JsonText{"2"});
    auto events = shell.window("widget")->events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.text, "2");
}

TEST(FakeShell, RunsPostedJobsInOrderUntilItStops) {
    FakeShell shell;
    std::vector<int> ran;
    shell.post([&] {
        ran.push_back(1);
        // Posted while the queue is being run, this job goes behind the one that pushes 2.
        // run_posted() still reaches it in the same call and counts it, hence 3 jobs in the order
        // 1, 2, 3.
        shell.post([&] { ran.push_back(3); });
    });
    shell.post([&] { ran.push_back(2); });
    EXPECT_EQ(shell.run_posted(), 3);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    shell.quit();
    // After quit() a job is refused, and post says so by its result.
    EXPECT_FALSE(shell.post([] {}));
}

}  // namespace
}  // namespace quorvel::shell
