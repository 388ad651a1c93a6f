#pragma once
// How the server hands a websocket upgrade to its realtime service. Internal to the stand-in.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "standins/server/realtime.hpp"

namespace quorvel::standin {

// Whether the request asks for the realtime service at all.
bool is_live_upgrade(const boost::beast::http::request<boost::beast::http::string_body>& request);
// Takes over the connection: refuses it or completes the opening handshake and serves it until it ends.
void accept_live(Realtime& service, boost::asio::ip::tcp::socket socket,
                 boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace quorvel::standin
