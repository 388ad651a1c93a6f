/*
 * Plays a live transcription service over WebSocket from a script and records what its clients
 * send. accept_live gives each socket a strand and a Connection, which asks Impl::admit for a
 * number or a refusal, then reads messages one at a time, records each and answers it by kind. A
 * take runs from "activityStart" to "activityEnd" and is answered from the next LiveAnswer or by
 * the Hearing function. The connections and the test share Impl under its mutex, while a
 * Connection's own fields rely on its strand. Connections hold Impl by reference, so it must
 * outlive them.
 */
#include "standins/server/realtime.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "standins/server/realtime_accept.hpp"
#include "standins/server/url_text.hpp"

namespace quorvel::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json::Json;

namespace {

constexpr std::string_view relay_path = "/live";
constexpr std::string_view direct_path = "/live/direct";

// Twelve random bytes become 24 hex digits after "live-", 29 characters that can stand in a query
// without escaping.
std::string fresh_credential() {
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    std::string hex = "live-";
    for (auto byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string base64_decoded(std::string_view text) {
    std::string out(3 * text.size() / 4 + 3, '\0');
    // EVP_DecodeBlock gives 3 bytes for every 4 characters and counts padding as zero bytes, so
    // the "=" signs at the end are taken off afterwards: "TQ==" gives 3 bytes, less 2, which
    // leaves 1. Text that it cannot decode gives an empty string.
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return {};
    auto padding =
        static_cast<std::size_t>(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

struct Refusal {
    // Connections still to be refused; each refusal takes one off, and at 0 the right key is let
    // in.
    int remaining = 0;
    int status = 403;
};

}  // namespace

struct Realtime::Impl {
    std::string credential = fresh_credential();
    std::atomic<std::uint16_t> port{0};

    // Guards the fields below, hearing included. The credential is fixed at construction and the
    // port is atomic, so both are read without it.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<LiveMessage> messages;
    std::vector<LiveConnection> connections;
    std::deque<LiveAnswer> answers;
    std::deque<LiveTrouble> troubles;
    Refusal refusal;
    std::size_t refused = 0;
    SetupAnswer setup = SetupAnswer::complete;

    void record(LiveMessage message) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        arrived.notify_all();
    }

    // The number of the new connection, or the status to refuse it with.
    std::variant<std::size_t, int> admit(std::string_view target) {
        // Without a "?", substr up to npos keeps the whole target as the path and the query is
        // empty.
        auto mark = target.find('?');
        auto path = std::string(target.substr(0, mark));
        auto query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
        std::lock_guard lock(mutex);
        // The key is checked first, so a wrong one counts as refused without using up a scripted
        // refusal. After refuse_next(2, 503), two connections with the right key get 503 and the
        // third is admitted. The type picks the variant's side: an int is a status, a size_t is a
        // number.
        if (query_value(query, "key") != credential) return ++refused, 401;
        if (refusal.remaining > 0) return --refusal.remaining, ++refused, refusal.status;
        connections.push_back({path, query_value(query, "finalWaitMs")});
        // Taken after the push, so connections are numbered from 1.
        return connections.size();
    }

    // The next scripted answer; none when the take is to be answered by what the service hears.
    std::optional<LiveAnswer> next_answer() {
        std::lock_guard lock(mutex);
        // Scripted answers come first, even when a hearing function is set. Once they run out,
        // that function answers the take, or a default LiveAnswer does if there is none.
        if (answers.empty()) return hearing ? std::nullopt : std::optional<LiveAnswer>(LiveAnswer{});
        LiveAnswer answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    std::string heard(std::string_view pcm) {
        Hearing hear;
        {
            std::lock_guard lock(mutex);
            // The function is copied under the lock and called without it, so a slow one does not
            // hold up other connections and one that calls back into Realtime does not deadlock.
            hear = hearing;
        }
        return hear ? hear(pcm) : std::string();
    }
    Hearing hearing;

    std::optional<LiveTrouble> trouble_at(std::size_t audio_count) {
        std::lock_guard lock(mutex);
        // A trouble is used once, by the first connection whose audio count equals its
        // after_audio. The caller counts before asking, so 1 means the first audio message. Of two
        // troubles with the same count, the second waits for another connection to reach it.
        auto found = std::find_if(troubles.begin(), troubles.end(),
                                  [&](const LiveTrouble& trouble) { return trouble.after_audio == audio_count; });
        if (found == troubles.end()) return std::nullopt;
        LiveTrouble trouble = *found;
        troubles.erase(found);
        return trouble;
    }
};

namespace {

LiveKind kind_of(const Json& value) {
    // The order decides when a message carries several keys: one with both "activityStart" and
    // "audio" is a start, and its audio is not decoded.
    if (value.contains("setup")) return LiveKind::setup;
    const Json* input = json::object_at(value, "realtimeInput");
    if (input == nullptr) return LiveKind::other;
    if (input->contains("activityStart")) return LiveKind::activity_start;
    if (input->contains("activityEnd")) return LiveKind::activity_end;
    if (input->contains("audio")) return LiveKind::audio;
    return LiveKind::other;
}

Json transcription(std::string_view key, std::string_view text) {
    // With the key "inputTranscription" and the text "oui" this gives
    // {"serverContent":{"inputTranscription":{"text":"oui"}}}. Partial texts go under
    // "interimInputTranscription".
    return {{"serverContent", {{key, {{"text", text}}}}}};
}

// One client of the service. Every handler runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Realtime::Impl& service, tcp::socket socket) : service_(service), ws_(std::move(socket)) {}

    auto executor() { return ws_.get_executor(); }

    void start(http::request<http::string_body> request) {
        auto admitted = service_.admit(request.target());
        // A refusal is a plain HTTP response sent in place of the WebSocket handshake, so the
        // client sees the status itself.
        if (auto* status = std::get_if<int>(&admitted)) return refuse(*status, request.version());
        number_ = std::get<std::size_t>(admitted);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) self->read_next();
        });
    }

private:
    void refuse(int status, unsigned version) {
        // The response is a member because the asynchronous write uses it after this method has
        // returned. prepare_payload sets the length from the body, so it comes after the body is
        // set.
        refusal_ = http::response<http::string_body>(static_cast<http::status>(status), version);
        refusal_.set(http::field::content_type, "application/json");
        refusal_.body() = R"({"message":"connexion refusée"})";
        refusal_.keep_alive(false);
        refusal_.prepare_payload();
        http::async_write(ws_.next_layer(), refusal_,
                          [self = shared_from_this()](beast::error_code, std::size_t) { self->drop(); });
    }

    void read_next() {
        // Each read starts only after the message before it has been handled, so messages are
        // answered in order. A read error ends the loop, and the connection is freed once no
        // handler holds it any more.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            auto text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->on_message(text);
            if (!self->gone_) self->read_next();
        });
    }

    void on_message(const std::string& text) {
        auto value = json::parse(text).value_or(Json());
        LiveMessage message{kind_of(value), number_, value, {}};
        if (message.kind == LiveKind::audio)
            message.audio = base64_decoded(json::string_at(value["realtimeInput"]["audio"], "data").value_or(""));
        // Recorded before it is answered, so a test that has seen the answer also finds the
        // message in received().
        service_.record(message);
        switch (message.kind) {
            case LiveKind::setup: return answer_setup();
            case LiveKind::activity_start: return begin_take();
            case LiveKind::audio: return on_audio(message.audio);
            case LiveKind::activity_end: return end_take();
            case LiveKind::other: return;
        }
    }

    void answer_setup() {
        SetupAnswer answer;
        {
            std::lock_guard lock(service_.mutex);
            answer = service_.setup;
        }
        // Any other value sends nothing and leaves the client waiting for its setup.
        if (answer == SetupAnswer::complete) send({{"setupComplete", Json::object()}});
        if (answer == SetupAnswer::error) send({{"error", {{"code", 400}, {"message", "modèle inconnu"}}}});
    }

    void begin_take() {
        // The late final of the take before goes out ahead of anything for the new one, and the
        // exchange empties it so that it is sent once.
        if (late_final_) send(transcription("inputTranscription", *std::exchange(late_final_, std::nullopt)));
        answer_ = service_.next_answer();
        take_audio_ = 0;
        take_pcm_.clear();
    }

    void on_audio(const std::string& pcm) {
        ++audio_count_;
        // One partial text goes with each audio message: with interims "a" and "a b", the first
        // audio gets "a", the second "a b" and a third nothing. take_audio_ restarts with each
        // take, while audio_count_ runs for the whole connection.
        if (answer_ && take_audio_ < answer_->interims.size())
            send(transcription("interimInputTranscription", answer_->interims[take_audio_]));
        if (!answer_) hear_interim(pcm);
        ++take_audio_;
        // Checked last, so the answer to this same audio is queued ahead of the trouble.
        if (auto trouble = service_.trouble_at(audio_count_)) perform(*trouble);
    }
    void hear_interim(const std::string& pcm) {
        // The function hears the whole take so far, not just the new piece, so its words can grow
        // or change. Empty words send nothing.
        take_pcm_ += pcm;
        if (auto words = service_.heard(take_pcm_); !words.empty())
            send(transcription("interimInputTranscription", words));
    }

    void end_take() {
        // A heard take sends its final even when the words are empty.
        auto final = answer_ ? answer_->final : std::optional<std::string>(service_.heard(take_pcm_));
        if (final) send(transcription("inputTranscription", *final));
        if (answer_) late_final_ = answer_->late_final;
        // Audio that arrives between takes then finds an answer in place and is not passed to the
        // hearing function.
        answer_ = LiveAnswer{};
        take_pcm_.clear();
    }

    // Troubles that end the connection wait behind the messages already queued, as on a real service.
    void perform(const LiveTrouble& trouble) {
        // go_away and error are only messages, and the connection goes on reading after them; drop
        // and close end it.
        switch (trouble.kind) {
            case LiveTrouble::Kind::go_away: return send({{"goAway", {{"timeLeft", "0s"}}}});
            case LiveTrouble::Kind::error: return send({{"error", {{"message", trouble.message}}}});
            case LiveTrouble::Kind::drop: return queue({Outgoing::Kind::drop, {}});
            case LiveTrouble::Kind::close: return queue({Outgoing::Kind::close, trouble.message});
        }
    }

    struct Outgoing {
        enum class Kind { text, close, drop };
        Kind kind = Kind::text;
        std::string text;  // the message, or the close reason
    };

    void send(const Json& value) { queue({Outgoing::Kind::text, json::dump(value)}); }

    void queue(Outgoing outgoing) {
        // Set as soon as the end is queued, so no further message is read while earlier ones are
        // still being written.
        if (outgoing.kind != Outgoing::Kind::text) gone_ = true;
        outbox_.push_back(std::move(outgoing));
        // A stream takes one write at a time. The entry being written stays at the front until it
        // is done, so a size of 1 means that nothing was under way; otherwise the running write's
        // handler starts the next.
        if (outbox_.size() == 1) write_next();
    }

    void write_next() {
        auto& front = outbox_.front();
        // A drop or a close is not taken off the queue, so nothing queued behind it is ever
        // written.
        if (front.kind == Outgoing::Kind::drop) return drop();
        if (front.kind == Outgoing::Kind::close) {
            auto reason = websocket::close_reason(websocket::close_code::going_away, front.text);
            return ws_.async_close(reason, [self = shared_from_this()](beast::error_code) { self->drop(); });
        }
        ws_.text(true);
        // The buffer only points at the text in the deque. push_back leaves that entry where it
        // is, and it is removed only when the write has ended.
        ws_.async_write(asio::buffer(front.text), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->outbox_.pop_front();
            if (!error && !self->outbox_.empty()) self->write_next();
        });
    }

    void drop() {
        gone_ = true;
        beast::error_code ignored;
        // Errors are ignored because the client may already be gone. Closing also ends a pending
        // read with an error, which lets go of the connection.
        ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().socket().close(ignored);
    }

    Realtime::Impl& service_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    http::response<http::string_body> refusal_;
    std::deque<Outgoing> outbox_;
    std::optional<LiveAnswer> answer_ = LiveAnswer{};  // None: answered with what the service hears.
    std::string take_pcm_;                             // The audio of the take so far, when heard.
    std::optional<std::string> late_final_;            // Owed to the bracket before, until the next one begins.
    std::size_t number_ = 0;
    std::size_t audio_count_ = 0;
    std::size_t take_audio_ = 0;
    bool gone_ = false;
};

}  // namespace

bool is_live_upgrade(const http::request<http::string_body>& request) {
    if (!websocket::is_upgrade(request)) return false;
    auto target = std::string_view(request.target());
    // The query is left out here, so a wrong key still reaches admit, which answers 401 and counts
    // it.
    auto path = target.substr(0, target.find('?'));
    return path == relay_path || path == direct_path;
}

void accept_live(Realtime& service, tcp::socket socket, http::request<http::string_body> request) {
    // The server's threads share one context: the connection's handlers must not run at once.
    tcp::socket own(asio::make_strand(socket.get_executor()));
    // A socket cannot change its executor, so its handle is moved to one built on a strand. The
    // protocol is read first because release leaves the old socket closed.
    auto protocol = socket.local_endpoint().protocol();
    own.assign(protocol, socket.release());
    beast::error_code ignored;
    // Sends small messages at once instead of letting TCP gather them.
    own.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(service.impl(), std::move(own));
    // start runs on the strand like the handlers after it. The lambda keeps the connection alive
    // until they hold it themselves.
    asio::dispatch(connection->executor(),
                   [connection, request = std::move(request)]() mutable { connection->start(std::move(request)); });
}

// ---- Realtime ----

Realtime::Realtime() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as its unique_ptr needs in order to delete it.
Realtime::~Realtime() = default;

void Realtime::set_port(std::uint16_t port) { impl_->port = port; }

std::string Realtime::relay_url() const {
    // The port is 0 until set_port, so the address is of use only after that.
    return fmt::format("ws://127.0.0.1:{}{}?key={}", impl_->port.load(), relay_path, impl_->credential);
}
std::string Realtime::direct_url() const {
    return fmt::format("ws://127.0.0.1:{}{}?key={}", impl_->port.load(), direct_path, impl_->credential);
}
const std::string& Realtime::credential() const { return impl_->credential; }

void Realtime::script_take(LiveAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    // All connections draw on this one queue, one answer a take, in the order scripted.
    impl_->answers.push_back(std::move(answer));
}

void Realtime::hear_with(Hearing hearing) {
    std::lock_guard lock(impl_->mutex);
    impl_->hearing = std::move(hearing);
}

void Realtime::script_trouble(LiveTrouble trouble) {
    std::lock_guard lock(impl_->mutex);
    impl_->troubles.push_back(std::move(trouble));
}

void Realtime::refuse_next(int count, int status) {
    std::lock_guard lock(impl_->mutex);
    // Replaces what was left of an earlier call; the counts do not add up.
    impl_->refusal = {count, status};
}

void Realtime::answer_setup(SetupAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    // Read when a setup message arrives, so it also applies to open connections that have not sent
    // theirs yet.
    impl_->setup = answer;
}

std::vector<LiveMessage> Realtime::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messages;
}

std::vector<LiveKind> Realtime::kinds() const {
    std::vector<LiveKind> kinds;
    // received() takes the lock and returns a copy; holding the lock here as well would deadlock.
    for (const auto& message : received()) kinds.push_back(message.kind);
    return kinds;
}

std::vector<LiveConnection> Realtime::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::size_t Realtime::refused() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused;
}

bool Realtime::await_messages(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts the messages of all connections since the start, not since this call: with 3 in,
    // asking for 2 returns true at once. False means that the limit passed first.
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->messages.size() >= count; });
}

}  // namespace quorvel::standin
