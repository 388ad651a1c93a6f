#pragma once
// HTTP over libcurl. Every client shares the process's one connection cache (connections, DNS answers, TLS
// sessions), so clients are cheap to create and consecutive requests reuse a connection. Certificates are
// checked against the system's roots; only http and https addresses are requested or followed; redirects are
// followed, but an "authorization" header never follows one to another host, port or scheme. Requests block the calling
// thread until the answer or the request's own time-out: never call them on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quorvel::net {

enum class Method { get, post, put };

struct Header {
    std::string name;
    std::string value;
    // Never written into an error text or a log (the bearer token).
    bool sensitive = false;
};

// A body read piece by piece while it is sent, of exactly `length` bytes: a source that ends early, or has
// more to give, fails the request instead of sending a length that lies.
struct StreamBody {
    std::uint64_t length = 0;
    // Fills the front of `buffer` and returns how many bytes it wrote, 0 at the end; an error text aborts.
    std::function<Result<std::size_t, std::string>(std::span<char> buffer)> read;
};

using Body = std::variant<std::monostate, std::string, StreamBody>;

struct Request {
    Method method = Method::get;
    std::string url;
    std::vector<Header> headers;
    Body body;
    Duration timeout = std::chrono::seconds(30);
    // A stop asked for ends the request within about a second, as a network error; the default never stops.
    std::stop_token stop;
};

struct Response {
    long status = 0;
    std::string body;
    std::string content_type;
};

// A request that did not complete: no answer, or an answer cut off.
struct Error {
    // A time-out once the request went out, which the server may have acted on; any other failure, a time-out
    // before the request was sent (while connecting, in the TLS handshake) among them, is the network's.
    enum class Kind { timeout, network };
    Kind kind = Kind::network;
    // The address without its query and the reason; never a sensitive header's value.
    std::string text;
    // The status, when the reply's head had arrived before the failure.
    std::optional<long> status;
};

class HttpClient {
public:
    static std::shared_ptr<HttpClient> create(std::string user_agent);

    // Thread-safe: any number of requests may run at once on one client.
    Result<Response, Error> send(const Request& request) const;

    // HttpClient::create is the way to build one.
    struct Private;
    HttpClient(std::string user_agent, std::shared_ptr<Private> shared);

private:
    std::string user_agent_;
    std::shared_ptr<Private> shared_;
};

// The address without query, fragment or user name and password: what may stand in an error text or a log.
std::string loggable_address(std::string_view url);

}  // namespace quorvel::net
