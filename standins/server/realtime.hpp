#pragma once
// The stand-in's realtime transcription service, on the server's own port: "/live" stands for the server's relay
// and "/live/direct" for the speech service reached directly. Both speak the same JSON over a websocket and take
// the credential from the address ("?key="). It recognises no speech: each take is answered with scripted French
// text that says so.
//
// Tests script what the next takes hear back, refuse connections, make the service go away or drop in the middle
// of a take, and read every message it received, in order:
//
//     server.realtime().script_take({.interims = {"Le foie"}, .final = "Le foie est normal."});
//     server.realtime().script_trouble({.after_audio = 2, .kind = standin::LiveTrouble::Kind::go_away});
//     EXPECT_EQ(server.realtime().kinds(), (std::vector{LiveKind::setup, LiveKind::activity_start, ...}));
//
// Every member is thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quorvel::standin {

inline constexpr std::string_view scripted_live_interim = "Texte de remplacement";
inline constexpr std::string_view scripted_live_final =
    "Texte de remplacement : le serveur de test ne reconnaît aucune parole.";

enum class LiveKind { setup, activity_start, audio, activity_end, other };

// One message the service received.
struct LiveMessage {
    LiveKind kind = LiveKind::other;
    std::size_t connection = 0;  // 1 for the first connection the service accepted
    json::Json value;            // as sent
    std::string audio;           // the decoded PCM of an audio message
};

// One connection the service accepted.
struct LiveConnection {
    std::string path;                       // "/live" or "/live/direct"
    std::optional<std::string> final_wait;  // the relay's "finalWaitMs", as sent
};

// What the service answers to one take (one activity bracket).
struct LiveAnswer {
    // One interim text after each audio message of the take, in order, while they last.
    std::vector<std::string> interims = {std::string(scripted_live_interim)};
    // Sent after the activity end; may be empty, as for a cough. Absent: no final at all.
    std::optional<std::string> final = std::string(scripted_live_final);
    // A second final for the same bracket, sent late: when the connection's next activity start arrives.
    std::optional<std::string> late_final;
};

// A misbehaviour, at the nth audio message received on a connection (counted from 1).
struct LiveTrouble {
    enum class Kind {
        go_away,  // {"goAway": ...}: the service wants a new session
        drop,     // the TCP connection ends without a close frame
        close,    // a close frame with `message` as its reason
        error,    // {"error": {"message": message}}
    };
    std::size_t after_audio = 1;
    Kind kind = Kind::go_away;
    std::string message;
};

// How the service answers the setup.
enum class SetupAnswer { complete, error, silence };

// What the service hears in the audio of a take so far (16-bit PCM): a test that tells its takes apart by their
// sound names them here. Empty: nothing heard.
using Hearing = std::function<std::string(std::string_view pcm)>;

class Realtime {
public:
    Realtime();
    ~Realtime();
    Realtime(const Realtime&) = delete;
    Realtime& operator=(const Realtime&) = delete;

    // The addresses that the live-token function hands out, credential included.
    std::string relay_url() const;
    std::string direct_url() const;
    const std::string& credential() const;

    // Answers for the next takes, in order; later takes get the default answer.
    void script_take(LiveAnswer answer);
    // Takes without a scripted answer are answered with what `hearing` makes of their audio: an interim after each
    // audio message, of all the take's audio so far, and the final of all of it.
    void hear_with(Hearing hearing);
    // Queued misbehaviours; each fires once.
    void script_trouble(LiveTrouble trouble);
    // The next `count` connections are refused during the opening handshake with this HTTP status.
    void refuse_next(int count = 1, int status = 403);
    // How the next connections answer the setup, until changed.
    void answer_setup(SetupAnswer answer);

    std::vector<LiveMessage> received() const;
    std::vector<LiveKind> kinds() const;
    std::vector<LiveConnection> connections() const;
    // Connections refused, for a bad credential or a scripted refusal.
    std::size_t refused() const;
    // Blocks (in real time, at most `limit`) until `count` messages have arrived; the limit only guards a test
    // from hanging.
    bool await_messages(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

    struct Impl;
    Impl& impl() { return *impl_; }
    void set_port(std::uint16_t port);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::standin
