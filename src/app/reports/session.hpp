#pragma once
// A take streamed to the server while it records. The accumulator cuts it into segments of about five minutes at
// quiet moments; each segment goes to the server's storage and to its transcription on a task of its own, so that
// at the stop only the last segment remains to be sent. Placement may point the session at another report until
// its first segment leaves; while placement holds it, a segment that is cut waits.
//
// Threads: push() runs on the capture thread and never waits on the network; finish() and abandon() block and run
// on the take's job; hold(), release(), retarget() and report_id() come from any thread. Locks: the cutting, then the
// report id (in retarget) or the uploads' (a segment is counted as started in the step that cuts it).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/consultation/placement.hpp"
#include "app/reports/reports.hpp"
#include "base/guarded.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/audio.hpp"
#include "core/audio/segment_accumulator.hpp"

namespace quorvel::reports {

class Session final : public consultation::Streamed, public std::enable_shared_from_this<Session> {
public:
    // None when the take is not to be streamed: the configuration or the account does not ask for it, the mode
    // is no template, the take records into no consultation, there is no account, or nobody is signed in.
    // `report_id` is the consultation the take's start chose, read once for its copy and its session alike: the
    // exam follower may switch the current one meanwhile.
    static std::shared_ptr<Session> begin(App& app, std::optional<std::string> report_id,
                                          std::optional<std::string> audio_id);

    // How one segment goes to the server's storage and transcription.
    using SendSegment = std::function<decltype(api::send_segment)>;

    Session(App& app, QuorvelApi client, std::string account, api::AgentAudio audio, ReportTemplate chosen,
            std::string report_id, SendSegment send_segment = api::send_segment);

    // Capture thread: one chunk of PCM16.
    void push(std::string_view pcm16);
    // Sends the rest as the last segment and waits for the uploads, at most the segment wait in all; the number
    // of segments of the take.
    std::uint64_t finish();
    // A cancelled take: later chunks cut nothing, and once its uploads ended the server forgets the segments that
    // went out.
    void abandon();
    bool hold() override;
    void release() override;
    bool retarget(const std::string& report_id) override;
    std::string report_id() const { return report_id_.get(); }

    const QuorvelApi& client() const { return client_; }
    const api::AgentAudio& audio() const { return audio_; }
    const ReportTemplate& chosen() const { return chosen_; }

private:
    // Under the cutting's lock, for the segments it has just cut: an abandon that follows waits for them.
    void count_started(std::uint64_t segments);
    void send(std::uint64_t index, segments::Samples samples, bool last);
    bool upload(std::uint64_t index, const std::string& wav, bool last);
    void ended(bool sent);

    App& app_;
    QuorvelApi client_;
    std::string account_;
    api::AgentAudio audio_;
    ReportTemplate chosen_;
    Guarded<std::string> report_id_;
    SendSegment send_segment_;
    struct Cutting {
        segments::SegmentAccumulator accumulator;
        bool abandoned = false;  // The take was cancelled: its chunks are dropped.
        bool held = false;       // A placement decides where the take goes: segments cut meanwhile wait.
        std::vector<segments::Samples> waiting;  // The last segments cut, in order, not yet sent.

        std::uint64_t left() const { return accumulator.segments() - waiting.size(); }
    };
    // The waiting segments, to be sent from their first index on.
    struct Cut {
        std::uint64_t first = 0;
        std::vector<segments::Samples> segments;
    };
    static Cut take_waiting(Cutting& cutting);
    void send_all(Cut cut);
    Guarded<Cutting> cutting_;

    // The uploads started and how they ended; finish() waits on the clock for them.
    struct Uploads {
        std::uint64_t started = 0;
        std::uint64_t ended = 0;
        std::uint64_t not_sent = 0;
    };
    std::mutex uploads_mutex_;
    std::condition_variable_any uploads_done_;
    Uploads uploads_;
};

}  // namespace quorvel::reports
