#pragma once
// Our stand-in for the Quorvel server, on loopback only. It answers the named functions (a POST of a JSON object
// to "/{name}", group prefixes such as "ehrMappings/save" included), checks the bearer token (its own, or one that
// a sign-in gave out), signs upload addresses and keeps what it is sent in memory. It recognises no speech:
// functions that transcribe answer with scripted French text and say so.
//
// Tests read what it received, script the next reply or every reply of a function (status, delay, a body cut
// off, a dropped connection) and register handlers for further functions:
//
//     standin::Server server;
//     server.on("getReport", [&](const standin::Request& request) {
//         return standin::Reply::json({{"id", request.json().value("id", "")}});
//     });
//     server.script_next("getReport", standin::Reply::json({{"message", "boom"}}, 500));
//
// Every member is thread-safe. Handlers run on the server's threads, one request at a time a connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "standins/server/realtime.hpp"

namespace quorvel::standin {

// What the server received: one request, as it came.
struct Request {
    std::string method;  // "POST", "PUT", "GET" ...
    std::string target;  // Path and query, as sent.
    std::string path;    // Without the query, percent-decoded.
    // The key that scripts and handlers go by: the function's name for a POST ("getReport",
    // "ehrMappings/save"), upload_route for a PUT to a signed address, file_route for a GET of a stored file.
    std::string route;
    std::vector<std::pair<std::string, std::string>> headers;  // Names in lower case, in the order sent.
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
    // The body as JSON; null when it is not JSON.
    json::Json json() const;
    // A value of the query ("?a=1&b=2"), percent-decoded.
    std::optional<std::string> query(std::string_view key) const;
};

// What the server answers. The misbehaviours let a test show what the client does on a bad network.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Further headers ("location" ...).

    // Real time to wait before answering; the connection is closed when the server stops first.
    std::chrono::milliseconds delay{0};
    // Declare the whole body's length but send only this many bytes of it, then close the connection.
    std::optional<std::size_t> cut_after;
    // With cut_after: keep the connection open after the cut, so that the rest of the body never comes.
    bool stall = false;
    // Close the connection without answering at all.
    bool drop = false;

    static Reply json(const json::Json& value, int status = 200);
    static Reply text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
    static Reply empty(int status = 204);
    // {"message": text} with the status.
    static Reply error(int status, std::string message);
    static Reply redirect(std::string location, int status = 302);
    static Reply dropped();
    // Never answers while the server lives: the client's own time-out ends the request.
    static Reply hang();
};

// Routes of requests that are not named functions, for scripts and for received().
inline constexpr std::string_view upload_route = "PUT storage";
inline constexpr std::string_view file_route = "GET storage";

// Bytes uploaded through a signed address.
struct StoredFile {
    std::string bytes;
    std::string content_type;
};

// Everything the server keeps. Handlers reach it through Server::store(), under its one lock.
struct Store {
    std::map<std::string, StoredFile> files;        // By storage path.
    std::map<std::string, json::Json> reports;      // By report id.
    std::map<std::string, json::Json> audios;       // By audio id.
    std::map<std::string, json::Json> attachments;  // By attachment id.
    std::map<std::string, json::Json> settings;     // By account e-mail.
    std::map<std::string, json::Json> mappings;     // By mapping id.
    std::map<std::string, json::Json> extra;        // Anything a further function needs to keep, by its own key.
};

using Handler = std::function<Reply(const Request&)>;

// Whether a function needs the bearer token. Sign-in functions are open.
enum class Access { bearer, open };

struct Options {
    std::string token = "standin-token";
    std::uint16_t port = 0;  // 0: any free port. Always on 127.0.0.1.
    int threads = 4;
    // For the expiry of signed addresses.
    Clock* clock = nullptr;  // The real clock when null.
};

class Server {
public:
    explicit Server(Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "http://127.0.0.1:{port}", without a trailing slash: the base of the named functions.
    std::string base() const;
    std::uint16_t port() const;
    const std::string& token() const;

    // Registers (or replaces) the handler of a function. `name` has no leading slash.
    void on(std::string name, Handler handler, Access access = Access::bearer);
    // The reply to the function's next request only, before any handler; queued in order.
    void script_next(std::string_view route, Reply reply);
    // The reply to every request of the function until clear_scripts.
    void script_every(std::string_view route, Reply reply);
    // Holds back every reply of the route, scripted or handled, by this much real time: the handler has run and
    // its effect is in the store while the client still waits for the answer.
    void delay_every(std::string_view route, std::chrono::milliseconds delay);
    // Forgets the route's scripts and its delay.
    void clear_scripts(std::string_view route);

    // Every request received so far, in order, and those of one route.
    std::vector<Request> received() const;
    std::vector<Request> received(std::string_view route) const;
    std::optional<Request> last(std::string_view route) const;
    std::size_t count(std::string_view route) const;
    // How many TCP connections the server accepted: shows whether a client reuses its connections.
    std::size_t connections_accepted() const;

    Guarded<Store>& store();
    // The realtime transcription service on this server's port ("/live", "/live/direct").
    Realtime& realtime();

    // A signed address that takes one PUT of `content_type` bytes for `storage_path` (what "getUploadUrl"
    // answers), and one that GETs the stored bytes back.
    std::string upload_url(std::string_view storage_path, std::string_view content_type) const;
    std::string file_url(std::string_view storage_path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::standin
