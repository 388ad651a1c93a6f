#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <thread>

#include "net/http_client.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An HTTPS server on loopback whose certificate no system root vouches for. It answers one connection.
class SelfSignedServer {
public:
    explicit SelfSignedServer(const std::filesystem::path& folder)
        : cert_(folder / "cert.pem"), key_(folder / "key.pem") {}

    bool make_certificate() const {
        auto command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::uint16_t start() {
        context_.use_certificate_chain_file(cert_.string());
        context_.use_private_key_file(key_.string(), asio::ssl::context::pem);
        thread_ = std::thread([this] { answer_one(); });
        return acceptor_.local_endpoint().port();
    }

    ~SelfSignedServer() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void answer_one() {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        asio::ssl::stream<tcp::socket&> tls(socket, context_);
        boost::system::error_code error;
        tls.handshake(asio::ssl::stream_base::server, error);
        if (error) return;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        asio::write(tls, asio::buffer(reply), error);
    }

    std::filesystem::path cert_, key_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    asio::ssl::context context_{asio::ssl::context::tls_server};
    std::thread thread_;
};

TEST(Tls, RefusesACertificateThatNoSystemRootSigned) {
    testing::TempFolder folder;
    SelfSignedServer server(folder.path());
    if (!server.make_certificate()) GTEST_SKIP() << "openssl cannot make a certificate here";
    auto port = server.start();
    auto client = HttpClient::create("QuorvelAgent/test");
    auto response = client->send(Request{.url = "https://127.0.0.1:" + std::to_string(port) + "/", .timeout = 5s});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::network);
    EXPECT_NE(response.error().text.find("certificate"), std::string::npos) << response.error().text;
}

}  // namespace
}  // namespace quorvel::net
