/*
 * Serves a single TLS connection on a thread of its own, with a certificate made by the openssl
 * command. make_certificate() must succeed first, since start() loads the files it writes and then
 * launches the thread. That thread blocks until a client connects, so once started the server
 * needs one connection, or its destructor keeps waiting.
 */
#include "support/self_signed_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <thread>

namespace quorvel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct SelfSignedServer::Parts {
    std::filesystem::path cert, key;
    std::string reply;
    asio::io_context io;
    // Port 0 lets the system choose a free port, which start() reads back.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    asio::ssl::context context{asio::ssl::context::tls_server};
    std::thread thread;

    void answer_one() {
        tcp::socket socket(io);
        acceptor.accept(socket);
        asio::ssl::stream<tcp::socket&> tls(socket, context);
        boost::system::error_code error;
        tls.handshake(asio::ssl::stream_base::server, error);
        if (error || reply.empty()) return;
        // Passing the error code keeps a client that hangs up from raising an exception, which
        // would end the process from this thread.
        asio::write(tls, asio::buffer(reply), error);
    }
};

SelfSignedServer::SelfSignedServer(const std::filesystem::path& folder, std::string reply)
    : parts_(std::make_unique<Parts>()) {
    parts_->cert = folder / "cert.pem";
    parts_->key = folder / "key.pem";
    parts_->reply = std::move(reply);
}

SelfSignedServer::~SelfSignedServer() {
    if (parts_->thread.joinable()) parts_->thread.join();
}

bool SelfSignedServer::make_certificate() const {
    auto command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        parts_->key.string() + "' -out '" + parts_->cert.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::uint16_t SelfSignedServer::start() {
    parts_->context.use_certificate_chain_file(parts_->cert.string());
    parts_->context.use_private_key_file(parts_->key.string(), asio::ssl::context::pem);
    // The plain pointer stays valid because the destructor joins the thread before the parts are
    // freed.
    parts_->thread = std::thread([parts = parts_.get()] { parts->answer_one(); });
    return parts_->acceptor.local_endpoint().port();
}

}  // namespace quorvel::testing
