/*
 * Checks the table of commands that pages call: its names, argument keys and threads, and what a
 * page is answered when arguments are bad or a handler throws. The AgentTest cases call the
 * agent's own table through the fixture, while the CommandTable cases fill a table of their own
 * and invoke it directly. A main command's reply is looked at as soon as invoke returns, so a
 * plain optional holds it. A task command's reply comes from another thread, so it passes through
 * a holder with a mutex on which the test waits. Handlers and responders capture the test's locals
 * by reference, which ties them to the lifetime of those locals.
 */
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "agent_fixture.hpp"
#include "base/log.hpp"
#include "support/stop_request.hpp"

namespace quorvel::testing {
namespace {

using commands::KeyInfo;
using commands::Run;

// One row of the contract. The order of the keys matters, since the vectors are compared element
// by element. The name is only a view, which is enough because the rows are built from string
// literals.
struct ExpectedRow {
    std::string_view name;
    Run run;
    std::vector<KeyInfo> keys;
};

// The contract between the pages and the core: every name, its argument keys in decoding order with their JSON
// types, and its thread.
const std::vector<ExpectedRow>& contract() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for every test.
    static const std::vector<ExpectedRow> rows = [] {
        auto m = Run::main;
        auto t = Run::task;
        using K = std::vector<KeyInfo>;
        // Most keys are strings, required or optional, so these two helpers shorten them. Other
        // types are spelled out in the row, and the type text must equal the one the table
        // reports.
        auto s = [](std::string n) { return KeyInfo{std::move(n), "string"}; };
        auto os = [](std::string n) { return KeyInfo{std::move(n), "optional string"}; };
        return std::vector<ExpectedRow>{
            {"current_view", m, {}},
            {"dismiss", m, K{{"revision", "optional index"}}},
            {"add_note", m, {}},
            {"toggle_recording", m, {}},
            {"retry_transcription", m, K{{"revision", "optional index"}}},
            {"leave_consultation", m, {}},
            {"insert_pending", m, K{{"revision", "optional index"}}},
            {"copy_pending", m, K{{"revision", "optional index"}}},
            {"edit_pending", m, K{{"revision", "index"}, s("text")}},
            {"copy_audio", m, K{s("id")}},
            {"insert_audio", m, K{s("id")}},
            {"copy_missed", m, K{{"index", "index"}, {"revision", "optional index"}}},
            {"card_action", m, K{s("id"), {"revision", "optional index"}}},
            {"begin_input", m, {}},
            {"end_input", m, {}},
            {"begin_editing", m, {}},
            {"end_note_edit", m, K{s("id"), os("text")}},
            {"menu_pick", m, K{s("id")}},
            {"show_mode_menu", m, {}},
            {"close_menu", m, {}},
            {"show_app_menu", m, {}},
            {"show_insert_menu", m, {}},
            {"insert_report_button", m, {}},
            {"set_report_card_open", m, K{{"open", "boolean"}}},
            {"open_web_app", m, {}},
            {"open_consultation_in_quorvel", m, {}},
            {"set_chip_width", m, K{s("label"), {"width", "number"}}},
            {"login_send_code", t, K{s("email")}},
            {"login_with_code", t, K{s("email"), s("code")}},
            {"login_with_password", t, K{s("email"), s("password")}},
            {"login_in_browser", m, {}},
            {"pill_clicked", m, {}},
            {"toggle_pause", m, {}},
            {"toggle_added", m, {}},
            {"toggle_dossier", m, {}},
            {"toggle_history", m, {}},
            {"begin_note_edit", m, K{s("id"), {"readOnly", "optional boolean"}}},
            {"remove_note", m, K{s("id")}},
            {"add_capture", m, {}},
            {"pick_files", m, {}},
            {"add_patient_record", m, {}},
            {"dismiss_card", m, K{s("id")}},
            {"choose_consultation", m, K{os("id")}},
            {"show_reports_menu", m, {}},
            {"show_consultation_menu", m, {}},
            {"toggle_page_audio", m, {}},
            {"close_page_audio", m, {}},
            {"page_audio_segment", t, K{s("url")}},
            {"search_reports", t, K{s("query")}},
            {"delete_reports", t, K{{"ids", "string array"}}},
            {"read_agenda", t, K{s("source")}},
            {"create_prepared", t, K{{"appointments", "Prepared array"}}},
            {"guide_start", m, {}},
            {"guide_later", m, {}},
            {"guide_reconfigure", m, K{s("key")}},
            {"prepare_exam", m, {}},
            {"exam_normal_yes", m, K{os("id")}},
            {"setup_page", m, {}},
            {"setup_status", m, {}},
            {"setup_action", m, K{s("id")}},
            {"finish_setup", m, {}},
            {"dpi_setup_begin", m, {}},
            {"dpi_setup_status", m, {}},
            {"dpi_setup_finish", m, {}},
            {"dpi_setup_skip", m, {}},
            {"tour_ready", m, {}},
            {"tour_next", m, {}},
            {"tour_skip", m, {}},
            {"tour_place", m, K{{"height", "number"}}},
            {"tour_clicked", m, K{s("target")}},
            {"tour_targets", m, K{{"targets", "rectangle map"}}},
            {"guide_state", t, {}},
            {"guide_step", t, K{s("action"), os("text")}},
            {"guide_copy", t, {}},
        };
    }();
    return rows;
}

// Compares in both directions: each contract name must be found in the table, and equal sizes then
// leave no room for a command that the contract lacks. Adding a command means adding its row and
// raising the counts here.
TEST_F(AgentTest, AnswersExactlyTheSeventyFourCommandsWithTheirKeysAndThreads) {
    const auto& table = app.state<commands::Table>();
    ASSERT_EQ(contract().size(), 74u);
    EXPECT_EQ(table.rows().size(), 74u);
    int tasks = 0;
    for (const auto& expected : contract()) {
        const auto* row = table.find(expected.name);
        // Stops the test here, because the row is dereferenced just below.
        ASSERT_NE(row, nullptr) << expected.name;
        EXPECT_EQ(row->run, expected.run) << expected.name;
        EXPECT_EQ(row->keys, expected.keys) << expected.name;
        // The comparison adds 1 for a task row and 0 for a main one, counted from the agent's
        // table rather than from the contract.
        tasks += row->run == Run::task;
    }
    // Three logins, five commands for page audio, reports and agenda, and three guide commands: 3
    // + 5 + 3 = 11.
    EXPECT_EQ(tasks, 11);
}

// Names match exactly: a capital first letter or a trailing space makes a different name, and the
// message repeats the name as it was sent.
TEST_F(AgentTest, RejectsUnknownNamesExactly) {
    for (std::string name : {"Toggle_recording", "toggle_recording ", "no_such_command", ""})
        EXPECT_EQ(rejection(call(name)), "Command " + name + " not found") << name;
    EXPECT_EQ(rejection(call("current_view")), "");
}

// Decoding follows the order of the keys in the row and stops at the first that fails, so the
// message names that one only.
TEST_F(AgentTest, RejectsAMissingKeyBeforeReadingTheNext) {
    EXPECT_EQ(rejection(call("edit_pending", {{"text", "x"}})),
              "invalid args `revision` for command `edit_pending`: command edit_pending missing required key revision");
    // "text" is read only once "revision" was.
    EXPECT_EQ(rejection(call("edit_pending", {{"revision", 0}, {"text", 5}}))
                  .rfind("invalid args `text` for command `edit_pending`: ", 0),
              0u);
    // A required boolean that is absent is a rejection, not a silent false.
    EXPECT_EQ(rejection(call("set_report_card_open")),
              "invalid args `open` for command `set_report_card_open`: command set_report_card_open missing "
              "required key open");
}

// Each case spoils one key and leaves the others valid, so the key named in the message can only
// be the spoilt one.
TEST_F(AgentTest, RejectsValuesOfTheWrongTypeOrRange) {
    struct Case {
        std::string command;
        json::Json args;
        std::string key;
    };
    // An index refuses a negative number, a fraction and a number in quotes. A null does not pass
    // for a required key. In a map or an array one bad element refuses the whole value: three
    // numbers instead of four for a rectangle, or a second appointment without its "iso".
    const std::vector<Case> cases{
        {"copy_missed", {{"index", -1}}, "index"},
        {"copy_missed", {{"index", 1.5}}, "index"},
        {"copy_missed", {{"index", "2"}}, "index"},
        {"edit_pending", {{"revision", -3}, {"text", "x"}}, "revision"},
        {"edit_pending", {{"revision", nullptr}, {"text", "x"}}, "revision"},
        {"begin_note_edit", {{"id", "n1"}, {"readOnly", "yes"}}, "readOnly"},
        {"tour_targets", {{"targets", {{"record", {1, 2, 3}}}}}, "targets"},
        {"tour_targets", {{"targets", {{"record", {1, 2, 3, "4"}}}}}, "targets"},
        {"delete_reports", {{"ids", {"a", 2}}}, "ids"},
        {"create_prepared",
         {{"appointments", json::Json::array({{{"name", "A"}, {"iso", "2025-01-06T08:30"}}, {{"name", "B"}}})}},
         "appointments"},
        {"set_chip_width", {{"label", "Dictée"}, {"width", "80"}}, "width"},
    };
    for (const auto& c : cases) {
        auto text = rejection(call(c.command, c.args));
        auto prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // text begins with the prefix and anything else gives npos.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << c.args.dump() << " gave: " << text;
        EXPECT_GT(text.size(), prefix.size()) << "the reader's message is missing";
    }
}

// Values that decode reach the handler, whatever it then answers.
TEST_F(AgentTest, DecodesOptionalAndIgnoredKeys) {
    // The accepted counterparts of the refused values: an optional key may be absent or null, a
    // map may be empty, and keys that the row does not know are ignored, at the top level and
    // inside an appointment. An "iso" of "x" passes too, as decoding does not require a date
    // there.
    for (auto [command, args] : std::vector<std::pair<std::string, json::Json>>{
             {"copy_missed", {{"index", 2}}},
             {"guide_step", {{"action", "next"}, {"text", nullptr}}},
             {"guide_step", {{"action", "next"}}},
             {"tour_targets", {{"targets", json::Json::object()}}},
             {"retry_transcription", {{"foo", 1}}},
             {"prepare_exam", {{"foo", 1}}},
             {"create_prepared",
              {{"appointments", json::Json::array({{{"name", "A"}, {"iso", "x"}, {"note", nullptr}, {"extra", 1}}})}}},
         }) {
        auto text = rejection(call(command, args));
        // Whatever the row then answers, its arguments were read.
        EXPECT_EQ(text.find("invalid args"), std::string::npos) << command << args.dump();
    }
}

// The answer to a task command, which comes from the command's own thread.
class AwaitedReply {
public:
    // The responder keeps a pointer to this object, so the object must outlive the command that
    // will answer through it.
    shell::Responder responder() {
        return shell::Responder([this](shell::Reply reply) {
            std::lock_guard lock(mutex_);
            reply_ = std::move(reply);
            // Notifying with the lock held keeps a waiter from returning, and destroying the
            // condition variable, before this call is done with it.
            came_.notify_all();
        });
    }
    // Looks without waiting, for a test that must show that no reply has come yet.
    bool came() {
        std::lock_guard lock(mutex_);
        return reply_.has_value();
    }
    shell::Reply wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a reply that came before the wait began, as well as spurious
        // wake-ups. There is no time limit: the wait lasts until a reply comes.
        came_.wait(lock, [&] { return reply_.has_value(); });
        // Copied, not moved out, so that came() and a second wait() still see the reply.
        return *reply_;
    }

private:
    std::mutex mutex_;
    std::condition_variable came_;
    std::optional<shell::Reply> reply_;
};

TEST(CommandTable, RunsMainCommandsInTheCallAndTaskCommandsOnTheirOwnThread) {
    TestClock clock;
    App app{clock};
    commands::Table table;
    std::thread::id main_ran, task_ran;
    // Keeps the task handler from finishing until the test lets it. If invoke ran the handler
    // itself, it would never return, since the count down comes after it.
    std::latch release{1};
    table.add("on_main", Run::main, [&](const commands::Caller&) { main_ran = std::this_thread::get_id(); });
    table.add(
        "on_task", Run::task,
        [&](const commands::Caller&, std::string text) {
            release.wait();
            task_ran = std::this_thread::get_id();
            return json::Json(text);
        },
        commands::key<std::string>("text"));

    std::optional<shell::Reply> main_reply;
    shell::Responder main_responder([&](shell::Reply reply) { main_reply = std::move(reply); });
    EXPECT_EQ(table.invoke(app, {"widget", "on_main", json::Json::object()}, main_responder), shell::Dispatch::handled);
    ASSERT_TRUE(main_reply);  // Replied before invoke returned.
    EXPECT_EQ(main_ran, std::this_thread::get_id());

    AwaitedReply task_reply;
    auto task_responder = task_reply.responder();
    // The handler is still blocked: invoke must have returned without it.
    EXPECT_EQ(table.invoke(app, {"widget", "on_task", {{"text", "late"}}}, task_responder), shell::Dispatch::handled);
    // Not a matter of timing: the latch is still closed, so the handler cannot have produced its
    // answer.
    EXPECT_FALSE(task_reply.came());
    release.count_down();
    // The handler writes task_ran before its reply is stored under the mutex, and this wait takes
    // the same mutex, so reading task_ran afterwards is no data race.
    auto answer = task_reply.wait();
    EXPECT_NE(task_ran, std::this_thread::get_id());
    EXPECT_EQ(value(answer), json::Json("late"));
}

// At the quit the table asks each task command to stop, one started while it waits for another too: none holds the
// ended agent for as long as the server or a dialog would take to answer.
TEST(CommandTable, AsksItsTaskCommandsToStopAtTheQuit) {
    TestClock clock;
    App app{clock};
    commands::Table table;
    // Shared between the test, which adds works, and the task threads, which take them.
    Guarded<std::deque<std::function<void(std::stop_token)>>> works;
    table.add("held", Run::task, [&](const commands::Caller& caller) {
        // Only the taking happens under the guard. The work itself runs after it, since a work
        // that lasts until it is asked to stop would otherwise block the next one from being
        // added.
        auto work = works.with([](auto& all) {
            auto first = std::move(all.front());
            all.pop_front();
            return first;
        });
        work(caller.stop);
    });
    auto keep = [&](std::function<void(std::stop_token)> work) {
        // Added before the invoke, so that each started handler finds a work: front() on an empty
        // deque is undefined behaviour.
        works.with([&](auto& all) { all.push_back(std::move(work)); });
        shell::Responder ignored([](shell::Reply) {});
        EXPECT_EQ(table.invoke(app, {"widget", "held", json::Json::object()}, ignored), shell::Dispatch::handled);
    };
    EXPECT_TRUE(asked_at_once_while_the_stop_waits(keep, [&] { table.stop_tasks(); }));
}

// A task command that throws answers the page with a rejection, never with a value it could take for success, and
// the log names the command and what it threw.
TEST(CommandTable, ATaskCommandThatThrowsIsRejectedAndLoggedWithItsCause) {
    TestClock clock;
    App app{clock};
    commands::Table table;
    // The return type is written out because a body that only throws would be deduced as void, and
    // this command must be one that promises a value.
    table.add("read_list", Run::task, [](const commands::Caller&) -> json::Json {
        throw std::runtime_error("the list's answer could not be read");
    });
    log::Capture captured;
    AwaitedReply reply;
    auto responder = reply.responder();
    // An assertion, because if the call were not handled the wait below could last for ever.
    ASSERT_EQ(table.invoke(app, {"widget", "read_list", json::Json::object()}, responder), shell::Dispatch::handled);
    auto answer = reply.wait();
    ASSERT_TRUE(std::holds_alternative<shell::Rejection>(answer));
    EXPECT_FALSE(rejection(answer).empty());
    EXPECT_TRUE(captured.contains("command read_list failed: the list's answer could not be read")) << captured.text();
}

// A main-thread command that throws must not carry the exception into the window shell's event loop, which would
// end the agent: the page gets a rejection, never a success, the log says what threw, and the next call runs.
TEST(CommandTable, AMainCommandThatThrowsIsRejectedAndLoggedAndTheAgentGoesOn) {
    TestClock clock;
    App app{clock};
    commands::Table table;
    table.add("fails_plainly", Run::main, [](const commands::Caller&) -> json::Json {
        throw std::runtime_error("the consultation could not be read");
    });
    // An int is not a std::exception, so there is no what() to log, and a handler for
    // std::exception alone would let it through.
    table.add("fails_oddly", Run::main, [](const commands::Caller&) { throw 42; });
    table.add("works", Run::main, [](const commands::Caller&) { return json::Json("fine"); });
    struct Case {
        std::string_view command;
        std::string_view logged;
    };
    for (auto [command, logged] :
         {Case{"fails_plainly", "command fails_plainly failed: the consultation could not be read"},
          Case{"fails_oddly", "command fails_oddly failed with an unknown exception"}}) {
        SCOPED_TRACE(command);
        // A new capture for each case, so that the line logged by the first cannot satisfy the
        // second.
        log::Capture captured;
        std::optional<shell::Reply> answer;
        shell::Responder responder([&](shell::Reply reply) { answer = std::move(reply); });
        // Starts as the wrong answer: if invoke threw, the assignment would not happen and the
        // check of the dispatch would fail as well.
        shell::Dispatch dispatch = shell::Dispatch::not_found;
        EXPECT_NO_THROW(dispatch =
                            table.invoke(app, {"widget", std::string(command), json::Json::object()}, responder));
        EXPECT_EQ(dispatch, shell::Dispatch::handled);
        ASSERT_TRUE(answer);  // Answered inside the call, like any main-thread command.
        ASSERT_TRUE(std::holds_alternative<shell::Rejection>(*answer));
        EXPECT_FALSE(rejection(*answer).empty());
        EXPECT_TRUE(captured.contains(logged)) << captured.text();
    }
    // The same table, after both failures, must still run a command and pass its value on.
    std::optional<shell::Reply> next;
    shell::Responder responder([&](shell::Reply reply) { next = std::move(reply); });
    EXPECT_EQ(table.invoke(app, {"widget", "works", json::Json::object()}, responder), shell::Dispatch::handled);
    ASSERT_TRUE(next);
    EXPECT_EQ(value(*next), json::Json("fine"));
}

// The row of login_send_code is a task one, so its rejection does not come inside the call, yet it
// reads the same as a main command's.
TEST_F(AgentTest, ATaskCommandRejectsABadArgumentFromItsTask) {
    EXPECT_EQ(rejection(call("login_send_code")),
              "invalid args `email` for command `login_send_code`: command login_send_code missing required key email");
    // A main-thread command answers inside the call.
    ASSERT_TRUE(call_now("current_view").has_value());
}

}  // namespace
}  // namespace quorvel::testing
