/*
 * Exercises WebSocket::connect on the loopback interface, along its failure paths: an untrusted
 * certificate, a closed port, malformed addresses and a peer that never answers. The URLs it
 * connects to carry one credential in their query, so a check can search an error text for it. The
 * timeout test runs connect on a second thread and moves a TestClock by hand, so it does not wait
 * ten real seconds. The peer name shown to users of websocket_peer is checked without a
 * connection.
 */
#include "net/websocket.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "support/self_signed_server.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Kind = WebSocketError::Kind;

constexpr std::string_view secret = "key=s3cr3t-credential";

std::string url_for(std::string_view scheme, std::uint16_t port) {
    return fmt::format("{}://127.0.0.1:{}/live?{}", scheme, port, secret);
}

// A loopback listener that takes one connection and never says a word.
class MuteListener {
public:
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Blocks until the client's TCP connection is here.
    void accept() { acceptor_.accept(socket_); }

private:
    asio::io_context io_;
    // Port 0 lets the system pick a free port, which port() reads back. The member order matters:
    // io_ must exist before the acceptor and the socket that are built on it.
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    // Kept as a member so that the accepted connection stays open: were it closed, the client
    // would see an end of stream instead of silence.
    tcp::socket socket_{io_};
};

// Below the ports that the system hands out: a port closed after a test used it may go to a test running beside.
constexpr std::uint16_t closed_port = 1;

TEST(WebSocket, RefusesACertificateThatNoSystemRootSigned) {
    testing::TempFolder folder;
    testing::SelfSignedServer server(folder.path());
    if (!server.make_certificate()) GTEST_SKIP() << "openssl cannot make a certificate here";
    auto port = server.start();
    auto socket = WebSocket::connect(url_for("wss", port));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, Kind::tls) << socket.error().text;
    EXPECT_NE(socket.error().text.find("certificat refusé"), std::string::npos) << socket.error().text;
    EXPECT_NE(socket.error().text.find("certificate verify failed"), std::string::npos) << socket.error().text;
    EXPECT_EQ(socket.error().text.find(secret), std::string::npos);
}

TEST(WebSocket, FailsWithoutNamingTheCredential) {
    struct Case {
        std::string url;
        Kind kind;
    };
    auto port = closed_port;
    // The first URL is well formed, so it fails only on connecting. The others must fail as
    // addresses: a scheme that is not a WebSocket one, an empty host, and the port "x1".
    for (const auto& c : {Case{url_for("ws", port), Kind::connect}, Case{url_for("http", port), Kind::address},
                          Case{fmt::format("ws://:{}/?{}", port, secret), Kind::address},
                          Case{fmt::format("ws://127.0.0.1:x{}/?{}", port, secret), Kind::address}}) {
        auto socket = WebSocket::connect(c.url);
        ASSERT_FALSE(socket) << c.url;
        EXPECT_EQ(socket.error().kind, c.kind) << socket.error().text;
        EXPECT_EQ(socket.error().text.find(secret), std::string::npos) << socket.error().text;
        // Searched apart from the whole secret, since a text that cut or re-encoded the query
        // could still show this piece.
        EXPECT_EQ(socket.error().text.find("s3cr3t"), std::string::npos) << socket.error().text;
    }
}

TEST(WebSocket, GivesUpOpeningAfterTenSeconds) {
    MuteListener listener;
    TestClock clock;
    std::optional<Result<std::unique_ptr<WebSocket>, WebSocketError>> outcome;
    std::thread opening([&] { outcome = WebSocket::connect(url_for("ws", listener.port()), {.clock = &clock}); });
    listener.accept();  // the opening handshake is on its way and will never be answered
    // Time moves only once the opening thread waits on the clock, so the limit is counted from a
    // wait already begun.
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(clock.await_waiters(1)) << "still opening just before the limit";
    // 9999 ms + 1 ms reaches the limit of 10 s exactly, so a limit longer by one millisecond would
    // leave join() hanging.
    clock.advance(std::chrono::milliseconds(1));
    // The other thread writes outcome without a lock; join() orders that write before the reads
    // below.
    opening.join();
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, Kind::timeout);
    EXPECT_EQ(outcome->error().text, fmt::format("127.0.0.1:{} : pas de connexion après 10 s", listener.port()));
}

TEST(WebSocket, NamesThePeerByHostAndPortAlone) {
    // Without a port in the URL, wss gives 443. The next case drops "user:pw@" as well as the
    // query.
    EXPECT_EQ(websocket_peer("wss://live.quorvel.example/v1/stream?key=abc"), "live.quorvel.example:443");
    EXPECT_EQ(websocket_peer("ws://user:pw@127.0.0.1:8080?key=abc"), "127.0.0.1:8080");
    EXPECT_EQ(websocket_peer("ws://[::1]:9000/x"), "[::1]:9000");
    EXPECT_EQ(websocket_peer("ftp://x"), "?");
}

}  // namespace
}  // namespace quorvel::net
