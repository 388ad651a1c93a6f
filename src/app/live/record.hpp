#pragma once
// The one live record of the controller, behind one mutex. Every section under it is short and never waits: the
// session only queues, the gate and the cutter compute. It is never held while another lock of the agent is taken.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "app/live/live.hpp"
#include "base/clock.hpp"
#include "core/api/records/live_token.hpp"
#include "core/live/session.hpp"
#include "core/live/voice_gate.hpp"

namespace quorvel::live {

inline constexpr std::string_view log_target = "quorvel_agent::live";

// Chunks that wait for a session; a quarter of a second each, so a minute of speech.
constexpr std::size_t pending_limit = 240;
// A session that carried no audio for longer than this is not trusted with the next take.
constexpr Duration session_idle_limit = std::chrono::seconds(300);
constexpr Duration token_lifetime = std::chrono::seconds(1500);
// voiced_total_ms once the connection failed during the take: nothing is judged invented any more.
constexpr std::uint64_t voice_unknown = std::numeric_limits<std::int64_t>::max();

struct Record {
    // The session and its token outlive takes.
    std::optional<LiveSession> session;  // Its relay flag is the piece mode.
    // Dropped sessions whose threads are still closing their sockets; the controller's shutdown waits for them.
    std::vector<Task<void>> closing;
    std::optional<TimePoint> last_sent;
    std::uint64_t generation = 0;  // Of the installed session; the pump of an older one stops.
    bool connecting = false;
    std::optional<std::pair<LiveToken, TimePoint>> token;
    // Whom the session and the token were got for: the token carries that session's credential.
    account::RecordedFor opened_for;
    VoiceGate gate;  // Its calibration survives from take to take.

    // The take.
    PieceCutter cutter;
    std::deque<std::string> pending;  // Gated chunks not yet sent, oldest first.
    std::vector<std::string> finals;  // A final judged invented stays as an empty text.
    std::string interim;
    std::deque<TimePoint> cut_times;
    std::deque<std::uint64_t> piece_voiced_ms;
    std::uint64_t chunks = 0;  // Chunks the recorder handed over in this take.
    std::uint64_t pieces_cut = 0;
    // Finals that the installed session still owes this take: one for each piece it was sent, and one for the
    // take's end. A session's failure ends what it owed; the words it had shown stand as finals of their own.
    std::uint64_t owed = 0;
    std::uint64_t voiced_total_ms = 0;
    std::uint64_t invented = 0;
    std::size_t shown_from = 0;  // Finals before it went to the writer.
    std::shared_ptr<PieceWriter> writer;
    std::shared_ptr<TemplateFill> fill;
    bool taking = false;
    // The consultation that was current when the take began: its text and its audio go there, even when the
    // doctor opened another patient's before the take was written.
    std::optional<std::string> began_in;
    std::optional<std::string> exam;  // The exam the take went to as it began.
    // Begun in the plain dictation mode: a mode chosen while it records is for the next take.
    bool dictation = false;
    // Who the take is recorded for: a sign-out before its stop must not leave its audio without an account, nor
    // another account's session keep it.
    account::RecordedFor recorded_for;
    TakePage page;  // The browser page in front as the take began.
    // Stopped, and not yet written: no new take may reset its texts, nor record while its outcome is still to show.
    bool stopping = false;
    bool sent_audio = false;        // This take put audio on the installed session.
    bool bracket_lost = false;      // A session failed with this take's bracket open.
    bool voice_unanswered = false;  // Voiced audio of this take never reached the service, or never came back.

    // The non-empty finals from `from` on, then the interim, joined by one space.
    std::string text_from(std::size_t from) const;
    // The same without the interim.
    std::string finals_from(std::size_t from) const;
    bool piece_mode() const { return session && session->relay(); }
    // Forgets the take, keeping the session, the token and the gate's calibration.
    void reset_take();
    // Drops the session without waiting for its close, which goes on in `closing`.
    void drop_session();
    // Drops the session and retires its pump, so that nothing it still says reaches a later take.
    void retire_session();
    // The installed session failed: the words it showed stay, and what it still owed the take is only in the
    // recording now.
    void lose_session();
    // The take stops: what waited goes to the session, whose bracket closes; true in piece mode.
    bool end_for_stop();
    // The stop has every final that can still come: the session is gone, or it answered all it owes; or it can
    // send no more and owes nothing that it sent, so that the words it showed last can never be answered now.
    bool finals_settled() const;
    // Finals of the take are still outstanding: owed, or stood for by the interim.
    bool late() const { return owed > 0 || !interim.empty(); }
    // The stop took the take's words: the take ends, and a session that may still say something of it goes with
    // its pump, so that none of it lands in the next take, perhaps another patient's. So goes a session that is
    // late, and one that can send no more: its pump may not have heard yet all that it said before it died.
    void close_take();
    // Puts a newly opened session in place and sends it the chunks that waited for one, in the same section, so
    // that no later chunk overtakes them; the number of its pump. A session still held is one that died before its
    // pump heard of the failure: that pump stops at the new number without a word, so the failure counts here.
    std::uint64_t install(LiveSession opened, TimePoint now);
};

struct Live {
    std::mutex mutex;
    std::condition_variable_any changed;  // Each event of the pump, each retirement.
    Record record;

    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex);
        return std::forward<Fn>(fn)(record);
    }
};

// The chunk callback's work, for one gated chunk. Capture thread.
void take_chunk(Record& record, std::string pcm, TimePoint now);

}  // namespace quorvel::live
