/*
 * Drives a running bridge over loopback sockets, with raw connections for the handshake and
 * scripted browsers for what follows, while its timeouts run on the fixture's test clock. Where a
 * reply must be held back, the roundtrip runs on a second thread: the test waits until the browser
 * has the request, and then replies, closes the link or advances the clock. Replies are matched by
 * string id and by link, and messages with an event but no string id go to the event handler. The
 * last test checks the parsing of events alone, without a socket.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <regex>

#include "base/files.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "bridge/events.hpp"
#include "bridge_fixture.hpp"
#include "support/eventually.hpp"

namespace quorvel::web_bridge {
namespace {

using json::Json;
using testing::closed_without_reply;
using testing::connect_loopback;
using testing::frame_bytes;
using testing::read_frame_within;
using testing::send_bytes;

TEST_F(BridgeTest, WritesAnOwnerOnlyFileWithItsPortAndANewToken) {
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type that st_mode also holds; 0600 lets the owner alone read the
    // token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto text = files::read(file()).value();
    auto written = server::load_bridge(file()).value();
    EXPECT_EQ(written.port, bridge_.port());
    EXPECT_TRUE(std::regex_match(written.token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(text, "{\n  \"port\": " + std::to_string(written.port) + ",\n  \"token\": \"" + written.token + "\"\n}");

    // The second bridge shares the clock but must still draw another token, so a token that was
    // constant or followed from the time would fail here.
    auto second = Bridge::start_at(folder_.path() / "again.json", clock_);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->await_file());
    EXPECT_NE(server::load_bridge(folder_.path() / "again.json")->token, written.token);
}

TEST_F(BridgeTest, AFileThatCannotBeWrittenIsLoggedAndLinksNoBrowser) {
    // A directory that already has the file's name makes the write fail whatever the user's
    // rights, so the test works for root too.
    std::filesystem::create_directories(folder_.path() / "taken.json");
    log::Capture captured;
    auto blocked = Bridge::start_at(folder_.path() / "taken.json", clock_);
    // Starting succeeds even so: the failure to write comes out of await_file, not of start_at.
    ASSERT_TRUE(blocked);
    auto written = blocked->await_file();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, BridgeError::Kind::Protocol);
    EXPECT_TRUE(captured.contains("web bridge not started: "));
    EXPECT_FALSE(blocked->handle().connected());
}

TEST(BridgeFileTest, ComparesTokensWhole) {
    EXPECT_TRUE(server::tokens_equal("abc", "abc"));
    // The wrong tokens differ in the last character, stop short, run on or are empty, so comparing
    // a common prefix alone would not pass.
    for (std::string_view wrong : {"abd", "ab", "abcd", ""}) EXPECT_FALSE(server::tokens_equal(wrong, "abc"));
}

TEST_F(BridgeTest, AnswersAHelloWithExactlyItsTwentyFourBytes) {
    int fd = connect_loopback(bridge_.port());
    auto token = server::load_bridge(file())->token;
    send_bytes(fd, frame_bytes(R"({"op":"hello","token":")" + token + "\"}"));
    // Room for 4 length bytes and the 24 bytes of the JSON text.
    char answer[28];
    // MSG_WAITALL keeps the call waiting for all 28 bytes, since a stream may hand them over in
    // pieces.
    ASSERT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 28);
    EXPECT_EQ(std::string(answer, 28), frame_bytes(R"({"ok":true,"op":"hello"})"));
    // The length goes low byte first, so 24 stands in the first byte of the header.
    EXPECT_EQ(answer[0], 24);
    ::close(fd);
}

TEST_F(BridgeTest, ClosesAWrongFirstMessageWithoutAReply) {
    auto token = server::load_bridge(file())->token;
    std::string wrong_token(64, '0');
    // Each message breaks one thing: the token's value, the case of the op, the token's type, the
    // op itself, and at last the JSON. Two of them carry the right token, which alone must not
    // open the link.
    for (const std::string& first :
         {R"({"op":"hello","token":")" + wrong_token + "\"}", R"({"op":"Hello","token":")" + token + "\"}",
          std::string(R"({"op":"hello","token":7})"), R"({"op":"ping","token":")" + token + "\"}",
          std::string("not json")}) {
        int fd = connect_loopback(bridge_.port());
        send_bytes(fd, frame_bytes(first));
        EXPECT_TRUE(closed_without_reply(fd)) << first;
        ::close(fd);
    }
    // Lengths just outside the range: 0, and 0x01000001, which is 16 MiB plus one. The explicit
    // count of 4 is needed because the second header holds null bytes, at which a string made from
    // the bare literal would end.
    for (const std::string& header : {std::string(4, '\0'), std::string("\x01\x00\x00\x01", 4)}) {
        int fd = connect_loopback(bridge_.port());
        send_bytes(fd, header);
        EXPECT_TRUE(closed_without_reply(fd));
        ::close(fd);
    }
    EXPECT_FALSE(handle().connected());
}

TEST_F(BridgeTest, ClosesASilentConnectionAfterFiveSecondsAndThenHandshakesTheNext) {
    int silent = connect_loopback(bridge_.port());
    // This link can complete only after the silent connection has been given up, so it waits on a
    // thread of its own while the test moves the clock.
    auto waiting = std::async(std::launch::async, [&] { return testing::ScriptedBrowser::link(file()); });
    int seconds = 0;
    while (seconds < 30) {
        // The clock goes in steps of a second because the bridge may start timing the silent
        // connection only after some steps have passed. The count can thus exceed 5 but never be
        // less, and 30 bounds the loop.
        clock_.advance(std::chrono::seconds(1));
        ++seconds;
        // The wait of up to 100 ms in real time lets the bridge act on each step before the next
        // one.
        if (closed_without_reply(silent, std::chrono::milliseconds(100))) break;
    }
    EXPECT_GE(seconds, 5);
    EXPECT_LT(seconds, 30);
    EXPECT_TRUE(waiting.get());
    ::close(silent);
}

TEST_F(BridgeTest, NumbersRequestsFromOneAndReturnsTheWholeReply) {
    // An "ok" that is the string "no" is not the boolean false, so the reply counts as an answer
    // and comes back whole.
    auto browser = link([](const Json&) { return Json{{"ok", "no"}, {"extra", 1}}; });
    auto reply = handle().roundtrip({{"op", "screen"}}, std::chrono::seconds(2));
    ASSERT_TRUE(reply);
    // With a single browser linked no ping goes out first, so the request itself has the id 1,
    // sent as a string.
    EXPECT_EQ(browser->requests().at(0), (Json{{"id", "1"}, {"op", "screen"}}));
    EXPECT_EQ((*reply)["extra"], 1);
}

TEST_F(BridgeTest, TurnsARefusalIntoRejected) {
    struct Row {
        Json reply;
        std::string text;
    };
    // The error text is passed on when it is a string; a missing one, or the number 3, becomes
    // "rejected".
    for (const auto& row :
         {Row{{{"ok", false}}, "rejected"}, Row{{{"ok", false}, {"error", "unknown-op"}}, "unknown-op"},
          Row{{{"ok", false}, {"error", 3}}, "rejected"}}) {
        auto browser = link([&](const Json&) { return row.reply; });
        EXPECT_EQ(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)).error(), BridgeError::rejected(row.text));
    }
}

TEST_F(BridgeTest, WithoutABrowserFailsAtOnce) {
    EXPECT_EQ(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)).error(), BridgeError::not_connected());
}

TEST_F(BridgeTest, TimesOutOnTheClockAndDropsTheLateReply) {
    auto browser = link([](const Json&) { return std::nullopt; });
    auto waiting = std::async(std::launch::async, [&] {
        return handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2));
    });
    ASSERT_TRUE(browser->await_messages(1));
    // The clock may move only once the roundtrip sleeps on it. Advanced earlier, the 2 seconds
    // could count from the later time, and waiting.get() would hang.
    ASSERT_TRUE(clock_.await_waiters(1));
    clock_.advance(std::chrono::seconds(2));
    EXPECT_EQ(waiting.get().error(), BridgeError::timeout());

    // The request with id 1 has already timed out. Its reply travels on the same link ahead of the
    // next one, so the next roundtrip would pick it up if it were matched by order instead of by
    // id.
    browser->send({{"id", "1"}, {"late", true}});
    browser->set_script([](const Json&) { return Json{{"fresh", true}}; });
    auto next = handle().roundtrip({{"op", "y"}}, std::chrono::seconds(2));
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["fresh"], true);
    EXPECT_FALSE(next->contains("late"));
}

// A reply counts only from the browser that the request went to: another one that sends its id answers nothing.
TEST_F(BridgeTest, AReplyFromAnotherBrowserNeverAnswersTheRequest) {
    // Claiming focus draws the request to this browser, and giving no reply to it keeps the
    // request open for the forged answer.
    auto aimed_at = link([](const Json& request) -> std::optional<Json> {
        if (request["op"] == "ping") return Json{{"focused", true}};
        return std::nullopt;
    });
    auto other = link([](const Json&) { return Json{{"focused", false}}; });
    std::atomic<bool> other_read{false};
    handle().on_event([&](const Json& message) { other_read = message["event"] == "marker"; });
    auto waiting = std::async(std::launch::async, [&] {
        return handle().roundtrip({{"op", "insertTake"}}, std::chrono::seconds(2));
    });
    // The id can be read only after the request has arrived; operations() leaves out the ping that
    // came before it.
    ASSERT_TRUE(testing::eventually([&] { return aimed_at->operations().size() == 1; }));
    auto id = aimed_at->operations().back()["id"];
    other->send({{"id", id}, {"result", {{"ok", true}}}, {"forged", true}});
    other->send({{"event", "marker"}});  // Read after the forged reply, on the same link.
    ASSERT_TRUE(testing::eventually([&] { return other_read.load(); }));
    // The true reply has the same id as the forged one, so only the link it comes from tells them
    // apart.
    aimed_at->send({{"id", id}, {"result", {{"ok", false}, {"reason", "moved"}}}});
    auto reply = waiting.get();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("forged"));
    EXPECT_EQ((*reply)["result"]["reason"], "moved");
}

TEST_F(BridgeTest, ADisconnectionFailsTheWaiterAtOnce) {
    auto browser = link([](const Json&) { return std::nullopt; });
    auto waiting = std::async(std::launch::async, [&] {
        return handle().roundtrip({{"op", "x"}}, std::chrono::seconds(60));
    });
    ASSERT_TRUE(browser->await_messages(1));
    browser->close();
    EXPECT_EQ(waiting.get().error(), BridgeError::disconnected());  // No clock advance: at once.
    // The waiter may be released a little before the link is struck off, so this polls, 500 times
    // with a pause of 1 ms.
    for (int i = 0; i < 500 && handle().connected(); ++i) ::usleep(1000);
    EXPECT_FALSE(handle().connected());
}

TEST_F(BridgeTest, SkipsInvalidAndTooDeepJsonAndReadsFramesSplitOrJoined) {
    auto browser = link([](const Json&) { return std::nullopt; });
    std::vector<Json> events;
    // The handler is called by the bridge while the test goes on, so the vector needs a lock on
    // both sides.
    std::mutex mutex;
    handle().on_event([&](const Json& message) {
        std::lock_guard lock(mutex);
        events.push_back(message);
    });
    auto waiting = std::async(std::launch::async, [&] {
        return handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2));
    });
    ASSERT_TRUE(browser->await_messages(1));
    // Two frames to skip, an event, and the reply to request 1. As the reply comes last, its
    // arrival shows that the frames before it were read and that neither bad one ended the link.
    std::string bytes = frame_bytes("{not json") + frame_bytes(std::string(100000, '[')) +
                        frame_bytes(R"({"event":"examChanged"})") + frame_bytes(R"({"id":"1","answer":42})");
    for (char byte : bytes) send_bytes(browser->fd(), std::string_view(&byte, 1));  // Split at every byte.
    auto reply = waiting.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["answer"], 42);
    std::lock_guard lock(mutex);
    // Only the event reached the handler: a reply with a string id is not handed on as one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "examChanged");
}

TEST_F(BridgeTest, ABadLengthEndsThatLinkOnly) {
    // The two lengths just outside the allowed range, 0 and 16777217.
    for (std::uint32_t length : {0u, 16u * 1024 * 1024 + 1}) {
        auto doomed = link();
        auto kept = link([](const Json&) { return Json{{"ok", true}}; });
        // The low byte goes first: 16777217 becomes the bytes 1, 0, 0, 1.
        std::string header{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 24)};
        doomed->send_raw(header);
        EXPECT_TRUE(closed_without_reply(doomed->fd()));
        // Until the bridge has dropped the doomed link, a request may still fail as disconnected.
        // Such failures are tried again, up to 500 times, and any other result ends the loop.
        for (int i = 0; i < 500 && handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)) ==
                                       BridgeResult<Json>(fail(BridgeError::disconnected()));
             ++i) {
        }
        EXPECT_TRUE(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)));
    }
}

TEST_F(BridgeTest, AcceptsAFrameOfSixteenMebibytes) {
    auto browser = link([](const Json& request) {
        std::string head = R"({"id":")" + request["id"].get<std::string>() + R"(","pad":")";
        // The padding fills what the head and the 2 closing characters leave, so the body is
        // exactly 16 MiB, the largest length accepted.
        std::string body = head + std::string(16 * 1024 * 1024 - head.size() - 2, 'x') + "\"}";
        return json::parse(body);
    });
    auto reply = handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2));
    ASSERT_TRUE(reply);
    // With the id 1 the head has 17 characters, so 19 bytes are not padding; 40 leaves room for a
    // longer id.
    EXPECT_GT((*reply)["pad"].get_ref<const std::string&>().size(), 16u * 1024 * 1024 - 40);
}

TEST_F(BridgeTest, AVanishedBrowserNeverKillsTheAgent) {
    auto browser = link();
    browser->close();
    // Repeated because the first write after a close can still succeed; a later one would raise
    // SIGPIPE, which by default ends the process.
    for (int i = 0; i < 20; ++i) handle().widget_frame(ScreenRect{1, 2, 3, 4});  // Writes into a closed socket.
    EXPECT_FALSE(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)));
}

TEST_F(BridgeTest, LeaksNoSocketIntoAChildProcess) {
    auto browser = link();
    // The child inherits each descriptor not marked close-on-exec, and /proc/self is then the ls
    // process, so a leaked socket would be listed with a target that begins with "socket:".
    FILE* child = ::popen("ls -l /proc/self/fd/", "r");
    ASSERT_TRUE(child);
    std::string listing;
    char buffer[512];
    while (auto got = std::fread(buffer, 1, sizeof buffer, child)) listing.append(buffer, got);
    ::pclose(child);
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST_F(BridgeTest, SendsToTheFocusedBrowserElseTheLast) {
    auto answering = [](bool focused) {
        return [focused](const Json& request) -> std::optional<Json> {
            if (request["op"] == "ping") return Json{{"focused", focused}};
            return Json{{"ok", true}};
        };
    };
    {
        // The focused browser is linked first, so the rule that falls back to the last one cannot
        // explain why it gets the request.
        auto focused = link(answering(true));
        auto other = link(answering(false));
        ASSERT_TRUE(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)));
        EXPECT_EQ(focused->operations().size(), 1u);
        EXPECT_EQ(focused->requests().back()["id"], "2");  // After the first ping.
        EXPECT_TRUE(other->operations().empty());
    }
    // Neither of these has the focus, so the request goes to the one linked last.
    auto first = link(answering(false));
    auto last = link(answering(false));
    ASSERT_TRUE(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)));
    EXPECT_TRUE(first->operations().empty());
    EXPECT_EQ(last->operations().size(), 1u);
}

TEST_F(BridgeTest, MarksTheRequestFrontOnlyWithOneBrowser) {
    handle().set_front_check([](std::optional<std::int32_t>) { return true; });
    handle().set_front_check([](std::optional<std::int32_t>) { return false; });  // The first check stays.
    auto one = link();
    // The caller's own false is overwritten: with one browser linked, the answer of the front
    // check decides the field.
    ASSERT_TRUE(handle().roundtrip({{"op", "x"}, {"front", false}}, std::chrono::seconds(2)));
    EXPECT_EQ(one->operations().back()["front"], true);
    auto two = link([](const Json&) { return Json{{"focused", true}}; });
    // With two browsers linked the field is removed even though the caller set it to true.
    ASSERT_TRUE(handle().roundtrip({{"op", "y"}, {"front", true}}, std::chrono::seconds(2)));
    EXPECT_FALSE(two->operations().back().contains("front"));
}

// The front check is asked about the browser the host named; a host that names none is asked about as before.
TEST_F(BridgeTest, MarksTheRequestFrontOnlyWhenTheLinkedBrowserIsInFront) {
    std::vector<std::optional<std::int32_t>> asked;
    // Records each pid it is asked about. It takes 300 for the browser in front and also says yes
    // when no pid is named.
    handle().set_front_check([&asked](std::optional<std::int32_t> browser_pid) {
        asked.push_back(browser_pid);
        return !browser_pid || *browser_pid == 300;
    });
    struct Case {
        std::optional<std::int32_t> browser_pid;
        bool front;
    };
    for (auto [browser_pid, front] : {Case{300, true}, Case{400, false}, Case{std::nullopt, true}}) {
        asked.clear();
        auto browser = testing::ScriptedBrowser::link(file(), {}, browser_pid);
        ASSERT_TRUE(browser);
        EXPECT_EQ(handle().browser_pids(), std::vector{browser_pid});
        ASSERT_TRUE(handle().roundtrip({{"op", "x"}}, std::chrono::seconds(2)));
        // One request asks the check exactly once, with the pid that the host gave or with none.
        EXPECT_EQ(asked, std::vector{browser_pid});
        // When the check says no, the field is left out, not sent as false.
        EXPECT_EQ(browser->operations().back().contains("front"), front) << browser_pid.value_or(0);
        browser.reset();
        // The old link must be gone before the next pass; otherwise two browsers would be linked,
        // and then no request is marked front.
        ASSERT_TRUE(testing::eventually([&] { return !handle().connected(); }));
    }
}

TEST_F(BridgeTest, SendsTheWidgetFrameDuringALongRequest) {
    auto browser = link([](const Json&) { return std::nullopt; });
    auto waiting = std::async(std::launch::async, [&] {
        // The request stays open on purpose: the frames below must go out without waiting for its
        // reply.
        return handle().roundtrip({{"op", "x"}}, std::chrono::seconds(120));
    });
    ASSERT_TRUE(browser->await_messages(1));
    handle().widget_frame(ScreenRect{10, 20, 300, 400.5});
    handle().widget_frame(std::nullopt);
    // Three messages in all: the open request and the two frames.
    ASSERT_TRUE(browser->await_messages(3));
    auto received = browser->requests();
    // Frames carry no id, as no reply to them is awaited, and a missing frame is sent as null
    // instead of being skipped.
    EXPECT_EQ(received[1],
              json::parse(R"({"frame":{"height":400.5,"width":300.0,"x":10.0,"y":20.0},"op":"widgetFrame"})"));
    EXPECT_EQ(received[2], json::parse(R"({"frame":null,"op":"widgetFrame"})"));
    // An id alone is enough to complete the roundtrip.
    browser->send({{"id", "1"}});
    EXPECT_TRUE(waiting.get());
}

TEST_F(BridgeTest, TheWidgetFrameStillReachesTheSecondBrowserWhenTheFirstIsGone) {
    auto first = link();
    auto second = link();
    first->close();
    // The bridge may not yet know that the first link is closed; a failed write there must not
    // keep the frame from the second.
    handle().widget_frame(std::nullopt);
    EXPECT_TRUE(second->await_messages(1));
}

TEST_F(BridgeTest, RoutesMessagesByAStringId) {
    auto browser = link([](const Json&) { return std::nullopt; });
    std::atomic<int> events{0};
    handle().on_event([&](const Json&) { ++events; });
    browser->send(json::parse(R"({"id":"5","event":"pageChanged"})").value());  // A reply nobody waits for.
    // A number is not a string id, so this message counts as an event. With "last" that makes 2,
    // as the message with the string id and the one with neither key add nothing.
    browser->send(json::parse(R"({"id":5,"event":"pageChanged"})").value());
    browser->send(json::parse(R"({"neither":true})").value());
    browser->send(json::parse(R"({"event":"last"})").value());
    for (int i = 0; i < 500 && events < 2; ++i) ::usleep(1000);
    EXPECT_EQ(events, 2);
}

TEST(ParseEventTest, ReadsPagesAndFinishedGuides) {
    auto page = server::parse_event(
        json::parse(R"({"event":"pageChanged","origin":"o","screenKey":"k","fieldCount":3,"place":null})").value());
    ASSERT_TRUE(std::holds_alternative<BrowserEvent::PageChanged>(page.value));
    // The null place and the key that is absent both leave their fields empty.
    EXPECT_EQ(std::get<BrowserEvent::PageChanged>(page.value).screen, (ScreenInfo{"o", "k", 3, {}, {}}));
    auto guide = server::parse_event(json::parse(R"({"event":"guideFinished","mapping":{"a":1}})").value());
    ASSERT_TRUE(std::holds_alternative<BrowserEvent::GuideFinished>(guide.value));
    // A null mapping, a page without its fields, a name not read here, an event that is no string
    // and an empty object all give Other, so the caller gets a value for each of them.
    for (std::string_view other : {R"({"event":"guideFinished","mapping":null})", R"({"event":"pageChanged"})",
                                   R"({"event":"examChanged"})", R"({"event":3})", R"({})"})
        EXPECT_TRUE(std::holds_alternative<BrowserEvent::Other>(server::parse_event(json::parse(other).value()).value))
            << other;
}

}  // namespace
}  // namespace quorvel::web_bridge
