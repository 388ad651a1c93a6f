#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/self_signed_server.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::net {
namespace {

TEST(Tls, RefusesACertificateThatNoSystemRootSigned) {
    testing::TempFolder folder;
    testing::SelfSignedServer server(folder.path(),
                                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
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
