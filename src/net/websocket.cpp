/*
 * Runs each websocket on an I/O thread of its own and gives callers blocking calls over it.
 * connect, send_text, read and close post a step to that thread and wait until its callback has
 * run; abort posts and returns at once. The stream, its buffer and the dropped flag are used on
 * that thread alone, without a lock. Opening is a chain of callbacks: name lookup, TCP, TLS for
 * wss, then the websocket handshake, and the first failure ends it. The blocking calls must not be
 * made on the I/O thread, which would then wait for itself.
 */
#include "net/websocket.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <thread>

namespace quorvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Kind = WebSocketError::Kind;

namespace {

// A peer that never answers our close frame must not hold the connection for long.
constexpr auto closing_limit = std::chrono::seconds(5);

struct Address {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;  // path and query
};

std::string_view without_scheme(std::string_view url, bool& tls) {
    for (auto [prefix, secure] : {std::pair{"ws://", false}, std::pair{"wss://", true}}) {
        std::string_view wanted = prefix;
        if (url.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            tls = secure;
            return url.substr(wanted.size());
        }
    }
    return {};
}

// Splits "host:port" and "[v6]:port"; the port defaults to the scheme's own.
bool split_authority(std::string_view authority, Address& address) {
    // User info goes first, up to the last '@': "me:x@h:81" becomes "h:81", so the colon in it is
    // not taken for the port's.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto end = authority.find(']');
        if (end == std::string_view::npos) return false;
        // For "[::1]:9001" end is 4, so the host is "::1", the rest is ":9001" and the port is
        // "9001".
        host = authority.substr(1, end - 1);
        auto rest = authority.substr(end + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        if (!rest.empty()) port = rest.substr(1);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return false;
    address.host = std::string(host);
    // Needs address.tls to be set already, which is why the scheme is read first. A bare "h:" gets
    // the default port too.
    address.port = port.empty() ? (address.tls ? "443" : "80") : std::string(port);
    return std::all_of(address.port.begin(), address.port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Address> parse_address(std::string_view url) {
    Address address;
    auto rest = without_scheme(url, address.tls);
    if (rest.empty()) return std::nullopt;
    rest = rest.substr(0, rest.find('#'));
    auto end = rest.find_first_of("/?");
    if (!split_authority(rest.substr(0, end), address)) return std::nullopt;
    address.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (address.target.starts_with('?')) address.target.insert(0, "/");
    return address;
}

std::string peer_of(const Address& address) {
    bool v6 = address.host.find(':') != std::string::npos;
    return v6 ? fmt::format("[{}]:{}", address.host, address.port) : fmt::format("{}:{}", address.host, address.port);
}

bool is_ip(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// Endings that read gives as frame::Ended and not as a failure: the peer's end without a close
// frame, a TLS stream cut without its own closing message, a time limit, and our own drop.
bool ended_quietly(const beast::error_code& error) {
    return error == asio::error::eof || error == asio::error::operation_aborted ||
           error == ssl::error::stream_truncated || error == beast::error::timeout ||
           error == asio::error::bad_descriptor;
}

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;

}  // namespace

// Members are destroyed in reverse order, so io, which the resolver and the stream hold on to,
// goes last. address and peer are written before open is posted and only read afterwards.
struct WebSocket::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    ssl::context tls_context{ssl::context::tls_client};
    tcp::resolver resolver{io};
    std::variant<std::monostate, PlainStream, TlsStream> stream;
    websocket::response_type handshake_reply;
    beast::flat_buffer read_buffer;
    Address address;
    std::string peer;
    // Set on the I/O thread when the connection is dropped: a step that finishes later (a name lookup cannot
    // be cancelled) must not go on to the next one.
    bool given_up = false;
    std::thread thread;

    Impl() {
        thread = std::thread([this] { io.run(); });
    }
    ~Impl() {
        // Dropping ends pending operations, the released guard lets io.run() return once their
        // callbacks have run, and join waits for that. Without the drop, a pending read could hold
        // join for ever.
        asio::post(io, [this] { drop_connection(); });
        work.reset();
        thread.join();
    }

    template <class Fn>
    void visit(Fn&& fn) {
        std::visit(
            [&](auto& ws) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) fn(ws);
            },
            stream);
    }

    // Closes the TCP socket under every pending operation; they end with operation_aborted. On the I/O thread.
    void drop_connection() {
        given_up = true;
        resolver.cancel();
        visit([&](auto& ws) { beast::get_lowest_layer(ws).close(); });
    }

    WebSocketError error(Kind kind, std::string_view reason) const {
        return WebSocketError{kind, fmt::format("{} : {}", peer, reason)};
    }

    // The context's settings are copied into each TLS stream when it is made, so they come first.
    void prepare_tls_context() {
        tls_context.set_default_verify_paths();
        tls_context.set_verify_mode(ssl::verify_peer);
    }
    void prepare_tls(TlsStream& ws) {
        ws.next_layer().set_verify_mode(ssl::verify_peer);
        // Checking the chain alone would accept a valid certificate of another host; this callback
        // also ties it to address.host.
        ws.next_layer().set_verify_callback(ssl::host_name_verification(address.host));
        // Name indication lets a shared front serve the right certificate; an address has none to give.
        if (!is_ip(address.host)) SSL_set_tlsext_host_name(ws.next_layer().native_handle(), address.host.c_str());
    }

    // The steps of opening, each on the I/O thread; `done` runs once with the outcome.
    using Done = std::function<void(Result<void, WebSocketError>)>;
    void open(Done done);
    template <class Stream>
    void connect_tcp(Stream& ws, const tcp::resolver::results_type& endpoints, Done done);
    template <class Stream>
    void upgrade(Stream& ws, Done done);
};

void WebSocket::Impl::open(Done done) {
    if (address.tls) {
        prepare_tls_context();
        stream.emplace<TlsStream>(io, tls_context);
        prepare_tls(std::get<TlsStream>(stream));
    } else {
        stream.emplace<PlainStream>(io);
    }
    resolver.async_resolve(address.host, address.port, [this, done](beast::error_code failure, auto endpoints) {
        // The lookup can still succeed after a drop. Turning that into operation_aborted calls
        // done without starting a connection, and connect is waiting for that call.
        if (given_up) failure = asio::error::operation_aborted;
        if (failure) return done(fail(error(Kind::connect, failure.message())));
        visit([&](auto& ws) { connect_tcp(ws, endpoints, done); });
    });
}

template <class Stream>
void WebSocket::Impl::connect_tcp(Stream& ws, const tcp::resolver::results_type& endpoints, Done done) {
    beast::get_lowest_layer(ws).async_connect(endpoints, [this, &ws, done](beast::error_code failure, auto) {
        if (given_up) failure = asio::error::operation_aborted;
        if (failure) return done(fail(error(Kind::connect, failure.message())));
        // Audio goes out a quarter of a second at a time and the text must come back at once: no batching.
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            ws.next_layer().async_handshake(ssl::stream_base::client, [this, &ws, done](beast::error_code failure) {
                if (failure)
                    return done(fail(error(Kind::tls, fmt::format("certificat refusé ({})", failure.message()))));
                upgrade(ws, done);
            });
        } else {
            upgrade(ws, done);
        }
    });
}

template <class Stream>
void WebSocket::Impl::upgrade(Stream& ws, Done done) {
    auto host = fmt::format("{}:{}", address.host, address.port);
    // The reply is kept in the Impl because it must outlive this asynchronous call, and it
    // supplies the status shown on a refusal: an answer of 401 gives "connexion refusée (HTTP
    // 401)".
    ws.async_handshake(handshake_reply, host, address.target, [this, &ws, done](beast::error_code failure) {
        if (failure == websocket::error::upgrade_declined)
            return done(
                fail(error(Kind::refused, fmt::format("connexion refusée (HTTP {})", handshake_reply.result_int()))));
        if (failure) return done(fail(error(Kind::connect, failure.message())));
        // Set once the opening is over, which connect bounds by its own clock. From here
        // handshake_timeout bounds the closing handshake, while a quiet connection may last
        // without limit or pings.
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = closing_limit;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        done({});
    });
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

Result<std::unique_ptr<WebSocket>, WebSocketError> WebSocket::connect(std::string_view url, WebSocketOptions options) {
    auto address = parse_address(url);
    if (!address) return fail(WebSocketError{Kind::address, "adresse de websocket inutilisable"});
    auto impl = std::make_unique<Impl>();
    impl->address = std::move(*address);
    impl->peer = peer_of(impl->address);

    std::mutex mutex;
    std::condition_variable_any finished;
    std::optional<Result<void, WebSocketError>> outcome;
    // The callback writes into locals of this function, so no path below may return before outcome
    // is set.
    asio::post(impl->io, [&, raw = impl.get()] {
        raw->open([&](Result<void, WebSocketError> result) {
            std::lock_guard lock(mutex);
            outcome = std::move(result);
            // Notified under the lock, so the waiter cannot wake, return and destroy finished
            // while this call still uses it.
            finished.notify_all();
        });
    });
    Clock& clock = options.clock ? *options.clock : real_clock();
    std::unique_lock lock(mutex);
    if (!clock.wait_until(lock, finished, clock.now() + options.connect_limit, {},
                          [&] { return outcome.has_value(); })) {
        // The drop makes the pending step fail and call done, and the second wait keeps the locals
        // alive until then. A lookup already running is waited out. Whatever the outcome, even a
        // late success, the caller gets a timeout.
        asio::post(impl->io, [raw = impl.get()] { raw->drop_connection(); });
        finished.wait(lock, [&] { return outcome.has_value(); });
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.connect_limit).count();
        return fail(impl->error(Kind::timeout, fmt::format("pas de connexion après {} s", seconds)));
    }
    if (!*outcome) return fail(std::move(outcome->error()));
    return std::make_unique<WebSocket>(std::move(impl));
}

Result<void, WebSocketError> WebSocket::send_text(std::string_view text) {
    std::promise<beast::error_code> written;
    asio::post(impl_->io, [&] {
        impl_->visit([&](auto& ws) {
            ws.text(true);
            // The text is not copied: asio::buffer only points at it, and waiting for the write
            // keeps it and the promise alive.
            ws.async_write(asio::buffer(text),
                           [&](beast::error_code failure, std::size_t) { written.set_value(failure); });
        });
    });
    auto failure = written.get_future().get();
    if (failure) return fail(impl_->error(Kind::io, failure.message()));
    return {};
}

Incoming WebSocket::read() {
    std::promise<Incoming> read;
    asio::post(impl_->io, [&] {
        impl_->visit([&](auto& ws) {
            ws.async_read(impl_->read_buffer, [&](beast::error_code failure, std::size_t) {
                auto& buffer = impl_->read_buffer;
                // Tested before the other failures, since a received close frame is reported as an
                // error too. No status code gives an absent reason; code 1000 with no text gives a
                // present but empty one.
                if (failure == websocket::error::closed) {
                    const auto& reason = ws.reason();
                    if (reason.code == websocket::close_code::none) return read.set_value(frame::Close{});
                    return read.set_value(frame::Close{std::string(reason.reason.c_str())});
                }
                if (failure && ended_quietly(failure)) return read.set_value(frame::Ended{});
                if (failure) return read.set_value(frame::Failure{failure.message()});
                auto bytes = beast::buffers_to_string(buffer.data());
                // Emptied after the copy, or the next message would be appended to this one.
                buffer.consume(buffer.size());
                if (ws.got_text()) return read.set_value(frame::Text{std::move(bytes)});
                read.set_value(frame::Binary{std::move(bytes)});
            });
        });
    });
    return read.get_future().get();
}

// Drops the TCP connection whether or not the closing handshake worked, so its error is not looked
// at. closing_limit bounds the wait for a silent peer.
void WebSocket::close() {
    std::promise<void> closed;
    asio::post(impl_->io, [&] {
        impl_->visit([&](auto& ws) {
            ws.async_close(websocket::close_code::normal, [&](beast::error_code) {
                impl_->drop_connection();
                closed.set_value();
            });
        });
    });
    closed.get_future().wait();
}

// Does not wait, so pending calls may still be ending when it returns. The raw pointer holds
// because ~Impl runs the posted work out before it finishes.
void WebSocket::abort() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->drop_connection(); });
}

std::string websocket_peer(std::string_view url) {
    auto address = parse_address(url);
    return address ? peer_of(*address) : std::string("?");
}

}  // namespace quorvel::net
