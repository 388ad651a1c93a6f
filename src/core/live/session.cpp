#include "core/live/session.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/task.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_requests.hpp"
#include "core/live/live_text.hpp"

namespace quorvel::live {

using json::Json;

namespace {

constexpr std::string_view closed_text = "connexion fermée";

Json activity(std::string_view edge) { return {{"realtimeInput", {{edge, Json::object()}}}}; }

Json audio_message(std::string_view pcm) {
    return {{"realtimeInput", {{"audio", {{"data", api::base64(pcm)}, {"mimeType", "audio/pcm;rate=16000"}}}}}};
}

Json parsed(const std::string& text) { return json::parse(text).value_or(Json()); }

bool has_key(const Json& value, std::string_view key) { return value.is_object() && value.contains(key); }

}  // namespace

// What the owner of a session shares with its reader: once the owner has dropped the session, the reader says
// nothing more, so that a retired session cannot put words into a later take.
struct LiveSession::Shared {
    std::atomic<bool> dropped{false};
};

// ---- Messages ----

Json default_setup() {
    return {{"setup",
             {{"model", "models/gemini-3.5-transcribe-live"},
              {"generationConfig", {{"responseModalities", {"TEXT"}}}},
              {"inputAudioTranscription", {{"languageCodes", {"fr-FR"}}, {"mode", "VERBATIM"}}},
              {"realtimeInputConfig", {{"automaticActivityDetection", {{"disabled", true}}}}}}}};
}

Json setup_for(const LiveToken& token) { return has_key(token.session, "setup") ? token.session : default_setup(); }

MessageText message_text(const net::Incoming& read) {
    return std::visit(
        [](const auto& frame) -> MessageText {
            using Frame = std::decay_t<decltype(frame)>;
            if constexpr (std::is_same_v<Frame, net::frame::Text>) return message::Text{frame.text};
            if constexpr (std::is_same_v<Frame, net::frame::Binary>) {
                if (!text::is_valid_utf8(frame.bytes)) return message::None{};
                return message::Text{frame.bytes};
            }
            if constexpr (std::is_same_v<Frame, net::frame::Close>)
                return message::Failure{frame.reason.value_or(std::string(closed_text))};
            if constexpr (std::is_same_v<Frame, net::frame::Ended>) return message::Failure{std::string(closed_text)};
            if constexpr (std::is_same_v<Frame, net::frame::Failure>) return message::Failure{frame.text};
        },
        read);
}

namespace {

std::vector<LiveEvent> error_events(const Json& error, bool piece_mode) {
    auto message = json::string_at(error, "message").value_or("erreur Gemini");
    auto lowered = text::to_lower(message);
    bool nothing_heard = lowered.find("empty") != std::string::npos || lowered.find("no audio") != std::string::npos;
    if (!nothing_heard) return {event::Failed{message}};
    if (piece_mode) return {event::Final{}};
    return {};
}

std::optional<std::string> transcription(const Json* content, std::string_view key) {
    const Json* part = content ? json::object_at(*content, key) : nullptr;
    auto text = part ? json::string_at(*part, "text") : std::nullopt;
    if (!text) return std::nullopt;
    return strip_hesitations(*text);
}

}  // namespace

std::vector<LiveEvent> events_of(const Json& value, bool piece_mode) {
    if (has_key(value, "error")) return error_events(value["error"], piece_mode);
    if (has_key(value, "goAway")) return {event::Failed{"session renouvelée"}};
    const Json* content = json::object_at(value, "serverContent");
    std::vector<LiveEvent> events;
    if (auto interim = transcription(content, "interimInputTranscription"); interim && !interim->empty())
        events.emplace_back(event::Interim{std::move(*interim)});
    if (auto final = transcription(content, "inputTranscription"); final && (piece_mode || !final->empty()))
        events.emplace_back(event::Final{std::move(*final)});
    return events;
}

// ---- The setup wait ----

namespace {

using Socket = std::shared_ptr<net::WebSocket>;

// Where the reader leaves the outcome of the setup for connect, which waits for it on the clock.
struct SetupWait {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<Result<void, std::string>> outcome;
    bool abandoned = false;

    void settle(Result<void, std::string> result) {
        std::lock_guard lock(mutex);
        if (!outcome) outcome = std::move(result);
        changed.notify_all();
    }
};

// Reads until the service acknowledges the setup. False when the session will not open.
bool await_setup(net::WebSocket& socket, SetupWait& wait) {
    for (;;) {
        auto text = message_text(socket.read());
        if (std::holds_alternative<message::None>(text)) continue;
        if (std::holds_alternative<message::Failure>(text)) {
            wait.settle(fail(std::string(closed_text)));
            return false;
        }
        auto value = parsed(std::get<message::Text>(text).text);
        if (has_key(value, "setupComplete")) {
            wait.settle({});
            return true;
        }
        if (has_key(value, "error")) {
            wait.settle(fail(json::dump(value["error"])));
            return false;
        }
    }
}

// Reports what the service says until a failure, the end of the connection or the owner's leaving.
void report_events(net::WebSocket& socket, const Sender<LiveEvent>& events, bool piece_mode,
                   const LiveSession::Shared& shared) {
    for (;;) {
        auto text = message_text(socket.read());
        if (shared.dropped) return;
        if (auto* failure = std::get_if<message::Failure>(&text)) {
            events.send(event::Failed{failure->text});
            return;
        }
        if (std::holds_alternative<message::None>(text)) continue;
        for (auto& event : events_of(parsed(std::get<message::Text>(text).text), piece_mode)) {
            bool failed = std::holds_alternative<event::Failed>(event);
            if (!events.send(std::move(event)) || failed) return;
        }
    }
}

// The reader's thread: the setup's verdict, then the service's events. Its references are parameters, so they
// are gone before its task counts as ended and nothing of the socket is touched from this thread afterwards.
void read_session(Socket socket, std::shared_ptr<SetupWait> wait, std::shared_ptr<const LiveSession::Shared> shared,
                  Sender<LiveEvent> events, bool piece_mode) {
    if (!await_setup(*socket, *wait)) return;
    {
        std::lock_guard lock(wait->mutex);
        if (wait->abandoned) return;
    }
    report_events(*socket, events, piece_mode, *shared);
}

void write_queued(const Socket& socket, Receiver<std::string> outgoing) {
    while (auto text = outgoing.receive()) {
        if (!socket->send_text(*text)) break;
    }
    outgoing.close();  // From here on the session counts as closed.
    socket->close();
}

// The writer's thread, which outlives the reader: once the queue is done and the socket closed, it waits for the
// reader, so that one wait covers both threads.
void write_session(Socket socket, Receiver<std::string> outgoing, Task<void> reader) {
    write_queued(socket, std::move(outgoing));
    socket->abort();  // A peer that never answered the close cannot keep the reader waiting.
    (void)reader.wait();
}

ApiResult<Socket> open_socket(const LiveToken& token, Clock& clock) {
    auto socket = net::WebSocket::connect(token.url, {.clock = &clock});
    if (!socket) return fail(AgentError::other(fmt::format("connexion en direct : {}", socket.error().text)));
    Socket shared = std::move(*socket);
    if (auto sent = shared->send_text(json::dump(setup_for(token))); !sent)
        return fail(AgentError::other(fmt::format("connexion en direct : {}", sent.error().text)));
    return shared;
}

// Waits up to the limit for the reader's verdict; gives up by dropping the connection under the reader.
ApiResult<void> wait_for_setup(SetupWait& wait, net::WebSocket& socket, Clock& clock) {
    std::unique_lock lock(wait.mutex);
    if (!clock.wait_for(lock, wait.changed, setup_answer_limit, {}, [&] { return wait.outcome.has_value(); })) {
        wait.abandoned = true;
        socket.abort();
        return fail(AgentError::other("dictée en direct : pas de réponse"));
    }
    if (!*wait.outcome) return fail(AgentError::other(fmt::format("dictée en direct : {}", wait.outcome->error())));
    return {};
}

}  // namespace

// ---- The session ----

ApiResult<LiveSession> LiveSession::connect(const LiveToken& token, Sender<LiveEvent> events, Clock& clock) {
    auto socket = TRY(open_socket(token, clock));
    auto wait = std::make_shared<SetupWait>();
    auto shared = std::make_shared<Shared>();
    bool piece_mode = token.relay;
    auto reader =
        spawn("live reader", [socket, wait, shared, events = std::move(events), piece_mode](std::stop_token) mutable {
            read_session(std::move(socket), std::move(wait), std::move(shared), std::move(events), piece_mode);
        });
    if (auto ready = wait_for_setup(*wait, *socket, clock); !ready) {
        (void)reader.wait();  // It has settled the wait, or its socket was aborted under it.
        return fail(ready.error());
    }
    auto [outgoing, queued] = channel<std::string>();
    auto threads = spawn("live writer", [socket, queued = std::move(queued), reader](std::stop_token) mutable {
        write_session(std::move(socket), std::move(queued), std::move(reader));
    });
    return LiveSession(std::move(outgoing), std::move(shared), std::move(threads), token.relay);
}

LiveSession::LiveSession(Sender<std::string> outgoing, std::shared_ptr<Shared> shared, Task<void> threads, bool relay)
    : outgoing_(std::move(outgoing)), shared_(std::move(shared)), threads_(std::move(threads)), relay_(relay) {}

LiveSession::LiveSession(LiveSession&& other) noexcept = default;

LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
    if (this == &other) return *this;
    close();
    if (threads_.valid()) (void)threads_.wait();
    outgoing_ = std::move(other.outgoing_);
    shared_ = std::move(other.shared_);
    threads_ = std::move(other.threads_);
    take_open_ = other.take_open_;
    relay_ = other.relay_;
    return *this;
}

LiveSession::~LiveSession() {
    close();
    if (threads_.valid()) (void)threads_.wait();
}

// The writer sends what is queued, then closes the socket; the reader reports nothing more.
void LiveSession::close() {
    if (shared_) shared_->dropped = true;
    outgoing_ = Sender<std::string>();
}

Task<void> LiveSession::retire() && {
    close();
    return std::move(threads_);
}

bool LiveSession::queue(std::string message) { return outgoing_.send(std::move(message)); }

bool LiveSession::send_audio(std::string_view pcm) {
    if (pcm.empty()) return true;
    if (!take_open_) {
        take_open_ = true;
        if (!queue(json::dump(activity("activityStart")))) return false;
    }
    return queue(json::dump(audio_message(pcm)));
}

bool LiveSession::end_take() {
    if (!take_open_) return true;
    take_open_ = false;
    return queue(json::dump(activity("activityEnd")));
}

bool LiveSession::is_open() const { return outgoing_.open(); }

// ---- Opening with a fallback ----

ApiResult<Opened> open_session(const QuorvelApi& client, const std::optional<LiveToken>& cached,
                               const Sender<LiveEvent>& events, Clock& clock,
                               const std::function<void(const LiveToken&)>& fetched_hook) {
    auto heard = [&](const LiveToken& token) {
        if (fetched_hook) fetched_hook(token);
    };
    std::optional<LiveToken> fetched;
    if (!cached) {
        fetched = TRY(api::realtime_token(client));
        heard(*fetched);
    }
    if (auto session = LiveSession::connect(cached ? *cached : *fetched, events, clock))
        return Opened{std::move(*session), std::move(fetched)};
    // The first service refused or failed: the server names another one, once.
    auto fallback = TRY(api::realtime_token_with(client, true));
    heard(fallback);
    auto session = TRY(LiveSession::connect(fallback, events, clock));
    return Opened{std::move(session), std::move(fallback)};
}

}  // namespace quorvel::live
