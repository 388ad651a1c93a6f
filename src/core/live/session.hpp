#pragma once
// The client of the realtime transcription service: one websocket a session, opened with a credential that
// the Quorvel server hands out, a setup message, then JSON text frames both ways. A session carries many takes
// one after the other; each take (in piece mode each piece) is one activity start ... activity end bracket.
//
// Two tasks own the socket: a writer that sends the queued messages in order, and a reader that turns what the
// service says into LiveEvents on the caller's channel. The operations here only queue, so they never wait and
// may be called under the caller's lock; one thread at a time may queue into a session.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/task.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/records/live_token.hpp"
#include "net/websocket.hpp"

namespace quorvel {
class QuorvelApi;
}

namespace quorvel::live {

// The service must acknowledge the setup within this long.
constexpr Duration setup_answer_limit = std::chrono::seconds(10);

namespace event {
struct Interim {
    std::string text;  // never empty
};
// A final transcription. Empty only in piece mode, where it says that a piece was answered with nothing (a
// cough, a lone "euh"), so that every cut piece gets its answer.
struct Final {
    std::string text;
};
// The session ended or the service reported an error; nothing follows.
struct Failed {
    std::string message;
};
}  // namespace event
using LiveEvent = std::variant<event::Interim, event::Final, event::Failed>;

class LiveSession {
public:
    // Opens the websocket, sends the setup and waits for the service's "setupComplete". Blocks: never on the main
    // thread. Events go to `events` until a Failed event, or until the session is dropped; on failure `events`
    // is dropped at once.
    static ApiResult<LiveSession> connect(const LiveToken& token, Sender<LiveEvent> events,
                                          Clock& clock = real_clock());

    LiveSession(LiveSession&& other) noexcept;
    // Ends this session as the destructor does, then takes the other's.
    LiveSession& operator=(LiveSession&& other) noexcept;
    // Closes the websocket politely and waits until its reader and writer threads are done with it, a short
    // wait that is bounded by the closing handshake's limit. Events that the service still sends are not
    // reported. An owner that must not wait (under a lock, on the main thread) calls retire instead.
    ~LiveSession();

    // Starts the polite close, as the destructor does, and hands over the wait: the task ends once both threads
    // are done with the socket. Whoever keeps the task waits for it before the process ends.
    [[nodiscard]] Task<void> retire() &&;

    // Queues the chunk (16 kHz mono PCM16), opening a take first when none is open. An empty chunk queues
    // nothing. False when the session is closed.
    bool send_audio(std::string_view pcm);
    // Queues the activity end of the open take; nothing when none is open. False when the session is closed.
    bool end_take();
    // Whether the writer still runs; false once a send failed.
    bool is_open() const;

    bool take_open() const { return take_open_; }
    // The session goes through the server's relay: the caller cuts takes into pieces at pauses.
    bool relay() const { return relay_; }

    struct Shared;

private:
    LiveSession(Sender<std::string> outgoing, std::shared_ptr<Shared> shared, Task<void> threads, bool relay);
    bool queue(std::string message);
    void close();

    Sender<std::string> outgoing_;
    std::shared_ptr<Shared> shared_;
    Task<void> threads_;  // The writer's, which waits for the reader before it ends.
    bool take_open_ = false;
    bool relay_ = false;
};

// The setup sent when the token's session value brings none of its own.
json::Json default_setup();
// The setup this token asks for: its session value when that holds "setup", else the default.
json::Json setup_for(const LiveToken& token);

namespace message {
struct None {};
struct Text {
    std::string text;
};
struct Failure {
    std::string text;
};
}  // namespace message
using MessageText = std::variant<message::None, message::Text, message::Failure>;

// What one read of the websocket says as text.
MessageText message_text(const net::Incoming& read);

// The events one incoming message yields, in order. In piece mode an empty answer (a transcription that
// is empty or hesitations only, an "empty"/"no audio" error) is an empty Final.
std::vector<LiveEvent> events_of(const json::Json& value, bool piece_mode);

// A connected session, and the token fetched on the way when there was one, for the caller's cache.
struct Opened {
    LiveSession session;
    std::optional<LiveToken> fetched;
};

// Connects with `cached` (or a token fetched now); when that connection fails, asks the server once for a
// fallback token and tries again. Only the last failure is returned. `fetched` hears of each token as soon as the
// server gave it, whether its connection then succeeds or not: a token outlives the sessions opened with it.
ApiResult<Opened> open_session(const QuorvelApi& client, const std::optional<LiveToken>& cached,
                               const Sender<LiveEvent>& events, Clock& clock = real_clock(),
                               const std::function<void(const LiveToken&)>& fetched = {});

}  // namespace quorvel::live
