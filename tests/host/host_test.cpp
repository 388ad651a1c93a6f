#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "bridge/bridge.hpp"
#include "bridge/bridge_file.hpp"
#include "host/host.hpp"
#include "support/eventually.hpp"
#include "support/host_process.hpp"
#include "support/loopback_socket.hpp"
#include "support/scripted_browser.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using web_bridge::Bridge;

// An agent that answers the hello with whatever the test says, then sends `after`.
class FakeAgent {
public:
    FakeAgent(const fs::path& bridge_file, std::string answer, std::string after = {}) {
        auto listener = listen_on_loopback(4);
        listener_ = listener.fd;
        (void)web_bridge::server::write_bridge(bridge_file, {listener.port, std::string(64, 'a')});
        thread_ = std::thread([this, answer = std::move(answer), after = std::move(after)] {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            hello_ = read_frame_within(fd).value_or("");
            send_bytes(fd, frame_bytes(answer) + after);
            read_frame_within(fd, std::chrono::seconds(10));  // Holds the link until the host ends it.
            ::close(fd);
        });
    }
    ~FakeAgent() {
        thread_.join();
        ::close(listener_);
    }
    std::string hello() {
        thread_.join();
        thread_ = std::thread([] {});
        return hello_;
    }

private:
    int listener_;
    std::string hello_;
    std::thread thread_;
};

class HostTest : public ::testing::Test {
protected:
    fs::path bridge_file() const { return config_.path() / "QuorvelAgent" / "web-bridge.json"; }
    HostProcess start(const fs::path& program = QUORVEL_WEB_HOST) { return HostProcess(program, config_.path()); }

    TempFolder config_;
};

TEST_F(HostTest, EndsWithAStatusAndOneLineForEachFailure) {
    struct Row {
        std::string answer;
        std::string after;
        std::string line;
    };
    std::string bad_length("\0\0\0\0", 4);
    for (const auto& row : {Row{R"({"ok":false})", "", "quorvel-web-host: agent refused the connection\n"},
                            Row{"not json", "", "quorvel-web-host: syntax error"},
                            Row{R"({"ok":true})", bad_length, "quorvel-web-host: bad frame length\n"}}) {
        FakeAgent agent(bridge_file(), row.answer, row.after);
        auto host = start();
        EXPECT_EQ(host.wait(), 1) << row.line;
        EXPECT_TRUE(host.error_text().starts_with(row.line)) << row.line;
    }
}

// A browser that stopped reading: the host says why, whether it was answering a launch or telling the extension
// that it linked.
TEST_F(HostTest, AFailedWriteToTheBrowserEndsWithItsReason) {
    auto bridge = Bridge::start_at(bridge_file());
    for (bool launch : {true, false}) {
        auto host = start();
        host.close_output();
        if (launch) host.send_frame(R"({"op":"launch"})");
        EXPECT_EQ(host.wait(), 1) << "launch " << launch;
        EXPECT_EQ(host.error_text(), "quorvel-web-host: Broken pipe\n") << "launch " << launch;
    }
}

// The browser starts the host; here the test is its parent, and so the browser it names.
TEST_F(HostTest, SaysHelloWithTheTokenOfTheBridgeFileAndTheBrowserThatStartedIt) {
    FakeAgent agent(bridge_file(), R"({"ok":false})");
    auto host = start();
    EXPECT_EQ(agent.hello(), R"({"browserPid":)" + std::to_string(::getpid()) + R"(,"op":"hello","token":")" +
                                 std::string(64, 'a') + "\"}");
    EXPECT_EQ(host.wait(), 1);
}

TEST_F(HostTest, AWrongTokenIsClosedAndEndsTheHost) {
    auto bridge = Bridge::start_at(bridge_file());
    ASSERT_TRUE(bridge->await_file());
    auto file = web_bridge::server::load_bridge(bridge_file()).value();
    file.token = std::string(64, 'f');
    ASSERT_TRUE(web_bridge::server::write_bridge(bridge_file(), file));
    auto host = start();
    EXPECT_EQ(host.wait(), 1);
    EXPECT_EQ(host.error_text(), "quorvel-web-host: failed to fill whole buffer\n");
}

TEST_F(HostTest, WithoutAnAgentGivesUpAfterEightSeconds) {
    auto host = start();
    EXPECT_EQ(host.wait(), 1);
    EXPECT_EQ(host.error_text(), "quorvel-web-host: the browser extension is not connected\n");
}

TEST_F(HostTest, RelaysFramesSentWhileItDialsInOrder) {
    auto host = start();
    for (std::string_view event : {R"({"event":"a"})", R"({"event":"b"})", R"({"event":"c"})"}) host.send_frame(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // The host dials a bridge that is not there yet.
    auto bridge = Bridge::start_at(bridge_file());
    std::mutex mutex;
    std::vector<std::string> events;
    bridge->handle().on_event([&](const Json& message) {
        std::lock_guard lock(mutex);
        events.push_back(message["event"]);
    });
    EXPECT_EQ(host.read_frame(), R"({"op":"linked"})");
    host.send_frame(R"({"event":"d"})");
    (void)eventually([&] {
        std::lock_guard lock(mutex);
        return events.size() == 4;
    });
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(HostTest, RelaysRequestsAndRepliesAndEndsQuietlyWithTheBrowser) {
    auto bridge = Bridge::start_at(bridge_file());
    auto host = start();
    ASSERT_EQ(host.read_frame(), R"({"op":"linked"})");
    ASSERT_TRUE(eventually([&] { return bridge->handle().connected(); }));
    std::thread browser([&] {
        auto request = json::parse(host.read_frame().value_or("")).value_or(Json());
        host.send_frame(json::dump(Json{{"id", request["id"]}, {"url", "https://e.example/"}}));
    });
    EXPECT_EQ(bridge->handle().page_url().value(), "https://e.example/");
    browser.join();
    host.close_input();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.error_text(), "");
}

// The bridge file of an agent that has quit names a port that any user may then listen on.
TEST_F(HostTest, DialsOnlyAListenerOfItsOwnUser) {
    if (::getuid() != 0) GTEST_SKIP() << "a listener of another user needs root to start";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Only calls that are safe between fork and exec.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::setuid(65534) != 0) ::_exit(1);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // A socket belongs to the user who made it.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(1);
        std::uint16_t port = ntohs(address.sin_port);
        if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    std::uint16_t port = 0;
    auto got = ::read(ready[0], &port, sizeof port);
    ::close(ready[0]);
    std::optional<web_bridge::BridgeResult<std::pair<web_bridge::BridgeFile, int>>> foreign;
    if (got == sizeof port) {
        (void)web_bridge::server::write_bridge(bridge_file(), {port, std::string(64, 'a')});
        foreign = host::dial(bridge_file(), std::chrono::milliseconds(0));
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(foreign) << "the other user's listener did not start";
    ASSERT_FALSE(*foreign);
    EXPECT_EQ(foreign->error().kind, web_bridge::BridgeError::Kind::NotConnected);

    auto own = listen_on_loopback(4);
    (void)web_bridge::server::write_bridge(bridge_file(), {own.port, std::string(64, 'a')});
    auto dialled = host::dial(bridge_file(), std::chrono::milliseconds(0));
    ASSERT_TRUE(dialled);
    ::close(dialled->second);
    ::close(own.fd);
}

TEST_F(HostTest, AnswersALaunchRequestWhileTheAgentRuns) {
    auto bridge = Bridge::start_at(bridge_file());
    auto host = start();
    host.send_frame(R"({"op":"launch"})");
    EXPECT_EQ(host.read_frame(), R"({"launched":false,"ok":true})");
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.error_text(), "");
    EXPECT_FALSE(bridge->handle().connected());
}

TEST_F(HostTest, OutsideABundleLaunchesNothing) {
    auto host = start();
    host.send_frame(R"({"op":"launch","extra":1})");
    EXPECT_EQ(host.read_frame(), R"({"launched":false,"ok":true})");
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.error_text(), "");
}

TEST_F(HostTest, LaunchesTheAgentOfItsBundleDetached) {
    auto bin = config_.path() / "Quorvel Agent.app" / "Contents" / "bin";
    fs::create_directories(bin);
    fs::copy_file(QUORVEL_WEB_HOST, bin / "quorvel-web-host");
    auto marker = config_.path() / "agent-started";
    {
        // The agent keeps running after the host ended: the browser's pipe must still end.
        std::ofstream agent(bin / "quorvel-agent");
        agent << "#!/bin/sh\necho $$ > '" << marker.string() << "'\nexec sleep 30\n";
    }
    fs::permissions(bin / "quorvel-agent", fs::perms::owner_all);
    auto host = start(bin / "quorvel-web-host");
    host.send_frame(R"({"op":"launch"})");
    EXPECT_EQ(host.read_frame(), R"({"launched":true,"ok":true})");
    EXPECT_TRUE(host.output_ends());
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.error_text(),
              "quorvel-web-host: agent launched (" + (config_.path() / "Quorvel Agent.app").string() + ")\n");
    // The shell makes the file before it writes the line: only a whole line is its number.
    auto written = [&] { return files::read(marker).value_or("").ends_with('\n'); };
    ASSERT_TRUE(eventually(written));
    auto pid = std::stoi(*files::read(marker));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getsid(pid), pid);  // A session of its own.
    ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace quorvel::testing
