#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/loopback_socket.hpp"
#include "support/standin.hpp"

namespace quorvel::net {
namespace {

using standin::Reply;

class HttpClientTest : public testing::StandinTest {
protected:
    HttpClientTest() {
        server.on("echo", [](const standin::Request& request) { return Reply::text(request.body); });
    }

    Request post(std::string function, std::string body = "{}") const {
        return Request{.method = Method::post,
                       .url = server.base() + "/" + function,
                       .headers = {{"Authorization", "Bearer " + server.token(), true}},
                       .body = std::move(body),
                       .timeout = 5s};
    }

    std::shared_ptr<HttpClient> client = HttpClient::create("QuorvelAgent/test");
};

// A body source that hands out `bytes` in pieces of at most `piece`, then says it has ended.
StreamBody stream_of(std::string bytes, std::uint64_t declared, std::size_t piece = 70'000) {
    auto offset = std::make_shared<std::size_t>(0);
    auto data = std::make_shared<std::string>(std::move(bytes));
    return StreamBody{declared, [=](std::span<char> buffer) -> Result<std::size_t, std::string> {
                          auto count = data->copy(buffer.data(), std::min(buffer.size(), piece), *offset);
                          *offset += count;
                          return count;
                      }};
}

TEST_F(HttpClientTest, ConsecutiveRequestsOfSeparateClientsShareOneConnection) {
    for (int i = 0; i < 3; ++i) {
        auto fresh = HttpClient::create("QuorvelAgent/test");
        auto response = fresh->send(post("echo", "ping"));
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_EQ(response->body, "ping");
    }
    EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(HttpClientTest, ManyThreadsShareTheConnectionCache) {
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto own = HttpClient::create("QuorvelAgent/test");
            for (int i = 0; i < 5; ++i) {
                auto body = std::to_string(t * 100 + i);
                auto response = own->send(post("echo", body));
                if (response && response->body == body) ++answered;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 40);
    EXPECT_LE(server.connections_accepted(), 8u);
}

TEST_F(HttpClientTest, StreamedPutSendsExactLengthWithoutWaitingForContinue) {
    std::string bytes(1'500'000, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>('a' + i % 26);
    auto url = server.upload_url("audio/take.wav", "audio/wav");
    Request request{.method = Method::put,
                    .url = url,
                    .headers = {{"Content-Type", "audio/wav"}},
                    .body = stream_of(bytes, bytes.size()),
                    .timeout = 5s};
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    auto put = server.last(standin::upload_route);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("content-length"), std::to_string(bytes.size()));
    EXPECT_FALSE(put->has_header("expect"));
    EXPECT_FALSE(put->has_header("transfer-encoding"));
    EXPECT_EQ(put->body, bytes);
}

TEST_F(HttpClientTest, StreamThatBreaksItsLengthFailsTheRequest) {
    struct Case {
        std::string bytes;
        std::uint64_t declared;
        std::string reason;
    };
    for (const auto& [bytes, declared, reason] : {Case{"abc", 10, "plus court"}, Case{"abcdef", 3, "plus long"}}) {
        Request request{.method = Method::put,
                        .url = server.upload_url("f", "text/plain"),
                        .headers = {{"Content-Type", "text/plain"}},
                        .body = stream_of(bytes, declared),
                        .timeout = 5s};
        auto response = client->send(request);
        ASSERT_FALSE(response) << declared;
        EXPECT_EQ(response.error().kind, Error::Kind::network);
        EXPECT_NE(response.error().text.find(reason), std::string::npos) << response.error().text;
    }
    EXPECT_TRUE(server.store().with([](auto& kept) { return kept.files.empty(); }));
}

TEST_F(HttpClientTest, AuthorizationFollowsARedirectOnlyOnTheSameHost) {
    standin::Server other({.token = server.token()});
    other.on(
        "landing",
        [](const standin::Request&) {
            return Reply::json({{"landed", true}});
        },
        standin::Access::open);
    server.on("landing", [](const standin::Request&) { return Reply::json({{"landed", true}}); });
    struct Case {
        std::string location;
        standin::Server* target;
        bool keeps_token;
    };
    auto other_host = "http://localhost:" + std::to_string(other.port()) + "/landing";
    auto same_host = server.base() + "/landing";
    for (const auto& [location, target, keeps_token] :
         {Case{other_host, &other, false}, Case{same_host, &server, true}}) {
        server.script_next("hop", Reply::redirect(location, 307));
        auto response = client->send(post("hop"));
        ASSERT_TRUE(response) << response.error().text;
        EXPECT_NE(response->body.find("landed"), std::string::npos);
        auto landed = target->received("landing");
        ASSERT_FALSE(landed.empty()) << location;
        EXPECT_EQ(landed.back().has_header("authorization"), keeps_token) << location;
        EXPECT_EQ(landed.back().body, "{}") << location;
    }
}

TEST_F(HttpClientTest, ARedirectedPostIsSentAgainAsAPostWithItsBody) {
    server.on("landing", [](const standin::Request&) { return Reply::json({{"landed", true}}); });
    for (int status : {301, 302, 303, 307, 308}) {
        server.script_next("hop", Reply::redirect(server.base() + "/landing", status));
        auto before = server.received("landing").size();
        auto response = client->send(post("hop", R"({"report":"Genou droit"})"));
        ASSERT_TRUE(response) << status << " " << response.error().text;
        EXPECT_EQ(response->status, 200) << status;
        auto landed = server.received("landing");
        ASSERT_EQ(landed.size(), before + 1) << status;
        EXPECT_EQ(landed.back().method, "POST") << status;
        EXPECT_EQ(landed.back().body, R"({"report":"Genou droit"})") << status;
    }
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreRequestedOrFollowed) {
    auto refused = [&](Request request) {
        auto response = client->send(request);
        return !response && response.error().kind == Error::Kind::network;
    };
    for (std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"})
        EXPECT_TRUE(refused(Request{.url = url, .timeout = 2s})) << url;
    server.script_next("hop", Reply::redirect("file:///etc/hostname"));
    EXPECT_TRUE(refused(post("hop")));
}

TEST_F(HttpClientTest, BodyCutOffOrStalledIsAFailureThatKnowsItsStatus) {
    auto cut = Reply::json({{"reports", json::Json::array({1, 2, 3})}});
    cut.cut_after = 5;
    auto stalled = cut;
    stalled.stall = true;
    struct Case {
        Reply reply;
        Error::Kind kind;
    };
    for (const auto& [reply, kind] : {Case{cut, Error::Kind::network}, Case{stalled, Error::Kind::timeout}}) {
        server.script_next("echo", reply);
        auto request = post("echo");
        request.timeout = 300ms;
        auto response = client->send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, kind) << response.error().text;
        EXPECT_EQ(response.error().status, 200);
    }
}

TEST_F(HttpClientTest, NoAnswerIsAFailureWithoutStatus) {
    struct Case {
        Reply reply;
        Error::Kind kind;
    };
    for (const auto& [reply, kind] :
         {Case{Reply::dropped(), Error::Kind::network}, Case{Reply::hang(), Error::Kind::timeout}}) {
        server.script_next("echo", reply);
        auto request = post("echo");
        request.timeout = 300ms;
        auto response = client->send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, kind) << response.error().text;
        EXPECT_FALSE(response.error().status);
    }
}

// How many connections the kernel holds for a listener that nobody accepts from.
std::uint32_t queued_connections(int listener) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_unacked;  // For a listening socket, the length of its accept queue.
}

// A time-out before the request went out sent the server nothing to act on: it is the network's failure, and only
// a time-out once the request was sent (above) is a time-out.
TEST_F(HttpClientTest, ATimeOutBeforeTheRequestWentOutIsANetworkFailure) {
    struct Case {
        const char* what;
        const char* scheme;
        bool queue_full;  // The kernel drops every new connection.
    };
    for (const auto& [what, scheme, queue_full] :
         {Case{"no connection made", "http", true}, Case{"connected, handshake never answered", "https", false}}) {
        SCOPED_TRACE(what);
        // Nobody accepts: the kernel completes one connection for the queue and drops the others.
        auto listener = testing::listen_on_loopback(0);
        int filler = -1;
        if (queue_full) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(listener.port);
            ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_TRUE(testing::eventually([&] { return queued_connections(listener.fd) == 1; }));
        }
        auto response =
            client->send(Request{.url = fmt::format("{}://127.0.0.1:{}/", scheme, listener.port), .timeout = 300ms});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, Error::Kind::network) << response.error().text;
        EXPECT_EQ(queued_connections(listener.fd), 1u) << "the request did not wait where the row meant it to";
        if (filler >= 0) ::close(filler);
        ::close(listener.fd);
    }
}

// A quit does not wait for a server that does not answer: the request ends once its stop is asked.
TEST_F(HttpClientTest, AStopAskedForEndsARequestStillWaitingForItsAnswer) {
    server.script_next("echo", Reply::hang());
    std::stop_source stop;
    auto request = post("echo");
    request.timeout = 10s;
    request.stop = stop.get_token();
    std::jthread asker([&] {
        while (server.count("echo") == 0) std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    auto response = client->send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::network) << response.error().text;
}

TEST_F(HttpClientTest, ErrorTextsNameTheAddressWithoutQueryOrSecrets) {
    // Below the ports that the system hands out: one freed by a server here may go to a test running beside.
    constexpr std::uint16_t closed_port = 1;
    Request request{.method = Method::post,
                    .url = "http://user:pw@127.0.0.1:" + std::to_string(closed_port) + "/upload/a.wav?signature=s3cr3t",
                    .headers = {{"Authorization", "Bearer t0k3n", true}},
                    .body = std::string("{}"),
                    .timeout = 2s};
    auto response = client->send(request);
    ASSERT_FALSE(response);
    const auto& text = response.error().text;
    EXPECT_TRUE(text.starts_with("http://127.0.0.1:" + std::to_string(closed_port) + "/upload/a.wav : ")) << text;
    for (std::string_view secret : {"s3cr3t", "t0k3n", "signature", "pw@"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// A secret that the blot itself holds, or part of it, is blotted out once where it stands; the blot is not taken
// for another copy of it.
TEST_F(HttpClientTest, ASecretThatLooksLikeTheBlotIsBlottedOnce) {
    constexpr std::uint16_t closed_port = 1;
    for (std::string secret : {"…", "\x80"}) {
        Request request{.method = Method::get,
                        .url = "http://127.0.0.1:" + std::to_string(closed_port) + "/rapport…",
                        .headers = {{"Authorization", secret, true}},
                        .timeout = 2s};
        auto response = client->send(request);
        ASSERT_FALSE(response);
        EXPECT_TRUE(response.error().text.starts_with("http://127.0.0.1:1/rapport")) << response.error().text;
    }
}

// Whether the process has mapped a library whose file name begins with `stem`.
bool library_mapped(std::string_view stem) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (auto slash = line.rfind('/'); slash != std::string::npos && line.compare(slash + 1, stem.size(), stem) == 0)
            return true;
    return false;
}

// libcurl is not in the start's libraries: a client is made without it, and the first request opens it. The
// death test runs in a fresh process, where no other test has sent anything yet.
TEST(HttpClientModule, LibcurlIsLoadedAtTheFirstRequestNotBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool before = library_mapped("libcurl");
            auto client = HttpClient::create("QuorvelAgent/test");
            bool made = library_mapped("libcurl");
            auto refused = client->send(Request{.url = "http://127.0.0.1:1/nothing", .timeout = 2s});
            bool after = library_mapped("libcurl");
            std::exit((before ? 1 : 0) | (made ? 2 : 0) | (refused ? 4 : 0) | (after ? 0 : 8));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoggableAddress, DropsQueryFragmentAndCredentials) {
    struct Case {
        std::string_view url, expected;
    };
    for (const auto& [url, expected] : {
             Case{"https://h.example/a/b?x=1&sig=2", "https://h.example/a/b"},
             Case{"https://h.example/a#frag", "https://h.example/a"},
             Case{"https://me:secret@h.example:8443/a?q", "https://h.example:8443/a"},
             Case{"https://h.example/a@b", "https://h.example/a@b"},
         })
        EXPECT_EQ(loggable_address(url), expected) << url;
}

}  // namespace
}  // namespace quorvel::net
