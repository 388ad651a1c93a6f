#include "standins/server/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <thread>

#include "standins/server/functions.hpp"
#include "standins/server/realtime_accept.hpp"
#include "standins/server/signing.hpp"
#include "standins/server/url_text.hpp"

namespace quorvel::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Recordings of an hour and more pass through the stand-in in tests of the upload path.
constexpr std::uint64_t body_limit = 512ull << 20;
// How long a signed address stays valid.
constexpr auto signed_lifetime = std::chrono::hours(1);
// "Never" for Reply::hang: the server stops long before.
constexpr auto forever = std::chrono::hours(24);

// Selects the storage routes in route_of, is cut off by length in storage_request, and is written
// into signed addresses, so all three must agree on it.
constexpr std::string_view storage_prefix = "/storage/";

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can have, as in UTF-8 text.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// What a test has set for one route: replies used up one by one, a standing reply for when the
// queue is empty, and a delay that also applies to unscripted replies.
struct Script {
    std::deque<Reply> next;
    std::optional<Reply> every;
    std::chrono::milliseconds delay{0};
};

struct Entry {
    Handler handler;
    Access access = Access::bearer;
};

}  // namespace

// ---- Request and Reply ----

std::optional<std::string> Request::header(std::string_view name) const {
    // Only the wanted name is lowered here; the stored names were lowered by to_request. With a
    // repeated header the first one wins.
    auto wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted) return value;
    return std::nullopt;
}

// A body that does not parse gives a default Json instead of an error, so handlers see malformed
// input as missing values.
json::Json Request::json() const { return json::parse(body).value_or(json::Json()); }

std::optional<std::string> Request::query(std::string_view key) const {
    auto mark = target.find('?');
    if (mark == std::string::npos) return std::nullopt;
    return query_value(std::string_view(target).substr(mark + 1), key);
}

Reply Reply::json(const json::Json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = json::dump(value);
    return reply;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    // Without a content type, serialise leaves out that header.
    reply.content_type.clear();
    return reply;
}

Reply Reply::error(int status, std::string message) { return json({{"message", std::move(message)}}, status); }

Reply Reply::redirect(std::string location, int status) {
    Reply reply = empty(status);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

Reply Reply::dropped() {
    Reply reply;
    reply.drop = true;
    return reply;
}

Reply Reply::hang() {
    Reply reply;
    reply.delay = forever;
    return reply;
}

// ---- The server's state ----

struct Server::Impl {
    Options options;
    Clock& clock;
    Signer signer;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;
    std::uint16_t port = 0;

    Guarded<std::map<std::string, Entry, std::less<>>> handlers;
    Guarded<std::map<std::string, Script, std::less<>>> scripts;
    Guarded<std::vector<Request>> requests;
    std::atomic<std::size_t> accepted{0};
    Guarded<Store> store;
    Realtime realtime;

    // The initialiser reads the member options, since given has already been moved from. This
    // relies on options being declared before clock. The caller's clock is held by reference and
    // must outlive the server.
    explicit Impl(Options given) : options(std::move(given)), clock(options.clock ? *options.clock : real_clock()) {}

    void listen();
    void accept_next();
    void stop();

    Reply answer(const Request& request);
    std::optional<Reply> scripted(std::string_view route);
    std::chrono::milliseconds delay_of(std::string_view route);
    Reply call_function(const Request& request);
    bool accepts(const Request& request);
    Reply storage_request(const Request& request);
    std::string signed_url(std::string_view method, std::string_view storage_path, std::string_view content_type) const;
};

namespace {

std::string reason_of(int status) {
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    return reason.empty() ? std::string("Status") : std::string(reason);
}

// HTTP allows no body for these statuses. On a kept connection the client would read any body
// bytes as the start of the next response.
bool has_no_body(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

// The reply as bytes on the wire. Written by hand so that a body can be cut off against its declared length.
std::string serialise(const Reply& reply, bool keep_alive) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_of(reply.status));
    if (!has_no_body(reply.status)) {
        if (!reply.content_type.empty()) out += fmt::format("Content-Type: {}\r\n", reply.content_type);
        // Declares the full size even for a cut reply: a 10-byte body with cut_after 4 announces
        // 10 and sends 4, which the client sees as a broken transfer. A cut_after beyond the body
        // sends all of it.
        out += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!has_no_body(reply.status))
        out += reply.cut_after ? reply.body.substr(0, std::min(*reply.cut_after, reply.body.size())) : reply.body;
    return out;
}

// Gives the key under which handlers, scripts and recorded requests are found. POST "/abc" becomes
// "abc", while GET "/abc" becomes "GET /abc"; PUT and GET under the storage prefix share one route
// each, whatever the file.
std::string route_of(std::string_view method, std::string_view path) {
    if (path.starts_with(storage_prefix)) {
        if (method == "PUT") return std::string(upload_route);
        if (method == "GET") return std::string(file_route);
    }
    if (method == "POST" && path.starts_with("/")) return std::string(path.substr(1));
    return fmt::format("{} {}", method, path);
}

Request to_request(http::request<http::string_body>& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // The query is cut off before decoding, so an encoded question mark in a file name stays part
    // of the path. Without a query, find gives npos and substr keeps the whole target.
    auto raw_path = std::string_view(request.target).substr(0, request.target.find('?'));
    request.path = percent_decode(raw_path);
    request.route = route_of(request.method, request.path);
    for (const auto& field : message) request.headers.emplace_back(lower(field.name_string()), field.value());
    request.body = std::move(message.body());
    return request;
}

// One client connection: reads a request, answers it, and reads the next while the client keeps it alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The timer takes its executor from the member socket_, because the parameter has been moved
    // from by then; socket_ must stay declared before timer_.
    Session(Server::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void read_next() {
        // A Beast parser handles a single message, so each read needs a new one. buffer_ is kept
        // across reads, as it may already hold the first bytes of the next request.
        parser_.emplace();
        parser_->body_limit(body_limit);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

private:
    void on_read(beast::error_code error) {
        // Also reached when the client simply closes a kept connection.
        if (error) return close();
        auto message = parser_->release();
        // The socket moves to the realtime service, so this session must not touch it or start
        // another read. Such requests bypass answer and therefore do not appear among the recorded
        // ones.
        if (is_live_upgrade(message)) return accept_live(server_.realtime, std::move(socket_), std::move(message));
        keep_alive_ = message.keep_alive();
        auto request = to_request(message);
        Reply reply = server_.answer(request);
        if (reply.delay.count() > 0) return wait_then_send(std::move(reply));
        send(reply);
    }

    void wait_then_send(Reply reply) {
        // Waiting on a timer rather than sleeping leaves the io thread free for other connections.
        // The reply is moved into the callback, which also keeps the session alive.
        timer_.expires_after(reply.delay);
        timer_.async_wait([self = shared_from_this(), reply = std::move(reply)](beast::error_code error) {
            if (!error) self->send(reply);
        });
    }

    void send(const Reply& reply) {
        if (reply.drop) return close();
        // A cut reply must end the connection even if the client asked to keep it, since the bytes
        // after it would be taken for the rest of the body.
        bool close_after = reply.cut_after.has_value() || !keep_alive_;
        bool stall = reply.cut_after.has_value() && reply.stall;
        // Kept in a member because async_write only refers to the bytes, which must live until it
        // completes.
        out_ = serialise(reply, !close_after);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), close_after, stall](beast::error_code error, std::size_t) {
                              if (error) return self->close();
                              // Checked before close_after, which is also true for a stalled
                              // reply: the client is left waiting for the missing bytes instead of
                              // seeing the connection end.
                              if (stall) return self->hold_open();
                              if (close_after) return self->close();
                              self->read_next();
                          });
    }

    // Keeps the connection (and this session) until the server stops.
    void hold_open() {
        timer_.expires_after(forever);
        // The pending callback holds the pointer that keeps the session, and with it the open
        // socket, alive.
        timer_.async_wait([self = shared_from_this()](beast::error_code) {});
    }

    void close() {
        // Errors are ignored because the peer may already have gone.
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Server::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string out_;
    bool keep_alive_ = true;
};

}  // namespace

void Server::Impl::listen() {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // With port 0 in the options the system picks a free port, so the real number is known only
    // after bind. Signed addresses and the realtime service need it, hence set_port before the
    // first accept.
    port = acceptor.local_endpoint().port();
    realtime.set_port(port);
    accept_next();
    // The accept must already be pending, since io.run() returns at once when it has no work. At
    // least one thread starts, even for a count of 0 or less.
    for (int i = 0; i < std::max(1, options.threads); ++i) threads.emplace_back([this] { io.run(); });
}

void Server::Impl::accept_next() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) return;
        // Counts TCP connections, not requests: a client that sends three requests over one kept
        // connection adds 1.
        ++accepted;
        std::make_shared<Session>(*this, std::move(socket))->read_next();
        accept_next();
    });
}

void Server::Impl::stop() {
    // Makes every run() return without waiting for pending operations, such as the day-long timers
    // of hung replies. The join then waits for any handler still running.
    io.stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
}

// ---- Answering ----

Reply Server::Impl::answer(const Request& request) {
    // Recorded before any check, so tests also see requests that end up refused.
    requests.with([&](auto& all) { all.push_back(request); });
    bool storage = request.route == upload_route || request.route == file_route;
    Reply reply = storage ? storage_request(request) : call_function(request);
    // Added to the reply's own delay: 100 ms in the reply and 200 ms on the route make 300 ms.
    // Refusals are delayed too.
    reply.delay += delay_of(request.route);
    return reply;
}

std::chrono::milliseconds Server::Impl::delay_of(std::string_view route) {
    return scripts.with([&](auto& all) {
        auto found = all.find(route);
        return found == all.end() ? std::chrono::milliseconds(0) : found->second.delay;
    });
}

std::optional<Reply> Server::Impl::scripted(std::string_view route) {
    return scripts.with([&](auto& all) -> std::optional<Reply> {
        auto found = all.find(route);
        if (found == all.end()) return std::nullopt;
        auto& script = found->second;
        // Queued replies go first and are used once; the standing reply is copied out and stays.
        // With 503 queued and 500 standing, the calls get 503, 500, 500. Taking and popping in one
        // locked step keeps two threads from getting the same queued reply.
        if (!script.next.empty()) {
            Reply reply = std::move(script.next.front());
            script.next.pop_front();
            return reply;
        }
        return script.every;
    });
}

// The server's own token, or one that a sign-in gave out and that still names its account.
bool Server::Impl::accepts(const Request& request) {
    auto bearer = request.header("authorization").value_or("");
    constexpr std::string_view prefix = "Bearer ";
    if (!bearer.starts_with(prefix)) return false;
    auto token = bearer.substr(prefix.size());
    if (token == options.token) return true;
    return store.with([&](Store& kept) {
        auto sign_in = kept.extra.find("signIn");
        if (sign_in == kept.extra.end()) return false;
        const auto* sessions = json::object_at(sign_in->second, "sessions");
        return sessions && json::string_at(*sessions, token).has_value();
    });
}

Reply Server::Impl::call_function(const Request& request) {
    // The entry is copied out so that the handler runs after the access to the table has ended.
    auto entry = handlers.with([&](auto& all) -> std::optional<Entry> {
        auto found = all.find(request.route);
        if (found == all.end()) return std::nullopt;
        return found->second;
    });
    // An unknown function also needs a valid token, so without one it answers 401 rather than 404.
    if (!entry || entry->access == Access::bearer) {
        if (!accepts(request)) return Reply::error(401, "jeton refusé");
    }
    // Comes after the token check, so a refused request uses up no queued reply, and before the
    // 404, so a test can script a route that has no handler.
    if (auto reply = scripted(request.route)) return *reply;
    if (!entry) return Reply::error(404, fmt::format("fonction inconnue : {}", request.route));
    return entry->handler(request);
}

Reply Server::Impl::storage_request(const Request& request) {
    auto storage_path = request.path.substr(storage_prefix.size());
    bool upload = request.route == upload_route;
    auto content_type = upload ? request.query("contentType").value_or("") : std::string();
    auto expires = std::strtoll(request.query("expires").value_or("0").c_str(), nullptr, 10);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    // The signature covers method, path, content type and expiry, so an address signed for one of
    // them fails for another. A missing expiry is read as 0.
    if (!signer.verify(request.method, storage_path, content_type, expires, request.query("signature").value_or("")))
        return Reply::error(403, "signature invalide");
    // The expiry second itself still counts as valid: signed at 1000, an address expires at 4600,
    // works at 4600 and is refused at 4601. The time comes from the server's clock, so a clock
    // given in the options controls it.
    if (expires < now) return Reply::error(403, "adresse expirée");
    // header returns an optional, so an upload without a Content-Type header is refused as well.
    if (upload && request.header("content-type") != content_type) return Reply::error(400, "type de contenu inattendu");
    if (auto reply = scripted(request.route)) return *reply;
    return store.with([&](Store& kept) {
        if (upload) {
            // A second upload to the same path replaces the first.
            kept.files[storage_path] = StoredFile{request.body, content_type};
            return Reply::empty(200);
        }
        auto found = kept.files.find(storage_path);
        if (found == kept.files.end()) return Reply::error(404, "fichier inconnu");
        return Reply::text(found->second.bytes, 200, found->second.content_type);
    });
}

std::string Server::Impl::signed_url(std::string_view method, std::string_view storage_path,
                                     std::string_view content_type) const {
    auto expires =
        std::chrono::duration_cast<std::chrono::seconds>((clock.wall_now() + signed_lifetime).time_since_epoch())
            .count();
    // The address carries the encoded path while the signature is made over the plain one; this
    // matches storage_request, which verifies the path after to_request has decoded it.
    auto url = fmt::format("http://127.0.0.1:{}{}{}?expires={}", port, storage_prefix,
                           percent_encode(storage_path, /*keep_slash=*/true), expires);
    if (method == "PUT") url += "&contentType=" + percent_encode(content_type);
    return url + "&signature=" + signer.sign(method, storage_path, content_type, expires);
}

// ---- Server ----

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // Handlers are in place before the port opens, so the first request already finds them.
    install_functions(*this);
    impl_->listen();
}

// The threads use Impl's members and must be joined before these are destroyed.
Server::~Server() { impl_->stop(); }

std::string Server::base() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->options.token; }

void Server::on(std::string name, Handler handler, Access access) {
    // The name is a route as route_of builds it. Registering it again replaces the earlier handler
    // and its access.
    impl_->handlers.with([&](auto& all) { all[std::move(name)] = Entry{std::move(handler), access}; });
}

void Server::script_next(std::string_view route, Reply reply) {
    impl_->scripts.with([&](auto& all) { all[std::string(route)].next.push_back(std::move(reply)); });
}

void Server::script_every(std::string_view route, Reply reply) {
    impl_->scripts.with([&](auto& all) { all[std::string(route)].every = std::move(reply); });
}

void Server::delay_every(std::string_view route, std::chrono::milliseconds delay) {
    // Replaces an earlier delay rather than adding to it, and leaves the route's scripted replies
    // as they are.
    impl_->scripts.with([&](auto& all) { all[std::string(route)].delay = delay; });
}

void Server::clear_scripts(std::string_view route) {
    impl_->scripts.with([&](auto& all) {
        // Removes the queued replies, the standing reply and the delay together.
        if (auto found = all.find(route); found != all.end()) all.erase(found);
    });
}

std::vector<Request> Server::received() const { return impl_->requests.get(); }

std::vector<Request> Server::received(std::string_view route) const {
    // Copies the matches in the order they were recorded, so last can take the final one.
    return impl_->requests.with([&](const auto& all) {
        std::vector<Request> matching;
        for (const auto& request : all)
            if (request.route == route) matching.push_back(request);
        return matching;
    });
}

std::optional<Request> Server::last(std::string_view route) const {
    auto matching = received(route);
    if (matching.empty()) return std::nullopt;
    return matching.back();
}

std::size_t Server::count(std::string_view route) const { return received(route).size(); }

std::size_t Server::connections_accepted() const { return impl_->accepted.load(); }

Guarded<Store>& Server::store() { return impl_->store; }
Realtime& Server::realtime() { return impl_->realtime; }

std::string Server::upload_url(std::string_view storage_path, std::string_view content_type) const {
    // The upload must send this same content type as its header, or storage_request answers 400.
    return impl_->signed_url("PUT", storage_path, content_type);
}

std::string Server::file_url(std::string_view storage_path) const { return impl_->signed_url("GET", storage_path, ""); }

}  // namespace quorvel::standin
