#pragma once
// The report pipeline of a take: what happens between the stop of a take and the report in its consultation.
//
// A take recorded into a consultation in a report-template mode frees the widget at once: its report job runs in
// the background and shows in the consultation panel. The job uploads the take's audio beside its transcription,
// has the server write the report under the consultation's writing lock, and leaves the report in the
// consultation, where « Insérer » and Ctrl+Alt+R find it. A take without a consultation, or in the plain
// dictation mode, keeps the widget busy until its text is inserted at the caret.
//
// Locks, in this order where two are held: a report key's writing lock (one generation at a time a consultation),
// then the consultation's save lock (one exchange at a time with its server report); the four bookkeeping maps of
// Background are each held only for a lookup, never two at once, never across a server call.
//
// Who calls what:
//   take control       the flow hooks that install() connects: the capture's sink, stop and cancel
//   live controller    upload_take() for a live take's audio, then process() or write_report() for its text
//   widget commands    retry_transcription(), wait_for(), write_in_background()
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "app/widget/card.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/task_list.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/records/audio.hpp"
#include "core/audio/transcriber.hpp"
#include "core/config/agent_config.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}
namespace quorvel::vault {
class Recording;
}

namespace quorvel::reports {

inline constexpr std::string_view log_target = "quorvel_agent::flow";
inline constexpr std::string_view segments_target = "quorvel_agent::segments";

// Above this many bytes of WAV (about 245 s) a take is transcribed by the server from its uploaded copy.
constexpr std::size_t direct_transcription_limit = 7'863'549;

// How long the pipeline waits for the server. The pauses and limits count on the App's clock; the request
// time-out of "processReport" is a real one.
struct Timings {
    Duration process_timeout = std::chrono::seconds(95);  // "processReport", and a streamed take's registration.
    Duration poll_interval = std::chrono::seconds(3);
    Duration poll_limit = std::chrono::seconds(300);    // From the start of the writing.
    Duration server_limit = std::chrono::seconds(600);  // A streamed take's transcription and writing.
    Duration transcript_grace = std::chrono::seconds(15);
    Duration segments_wait = std::chrono::seconds(120);  // For a streamed take's last segment uploads.
    Duration segment_retry = std::chrono::seconds(2);
};

// A report job's audio flag: set once the take's audio is listed in its consultation.
using AudioFlag = std::shared_ptr<std::atomic<bool>>;

// The jobs of every report key. Each map has its own lock, held for one lookup.
struct Background {
    Guarded<std::map<std::string, unsigned>> jobs;
    Guarded<std::map<std::string, std::shared_ptr<std::mutex>>> locks;  // Never shrinks.
    Guarded<std::map<std::string, std::vector<AudioFlag>>> flags;
    Guarded<std::optional<std::string>> waiting;  // The report the doctor asked to insert once written.
    // How many times the doctor's own text was to be stored as each report: a rewrite asked for before gives way.
    Guarded<std::map<std::string, std::uint64_t>> stores;
};

// One running report job. Registered while it lives; its end pastes the report the doctor waits for, unless the
// job failed. Any thread.
class Job {
public:
    static std::shared_ptr<Job> start(App& app, std::string key);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const std::string& key() const { return key_; }
    const AudioFlag& flag() const { return flag_; }
    // The take moved to another consultation: the old key's bookkeeping ends without pasting anything, then the
    // wait for the old key follows the take.
    void move_to(std::string key);
    // The job's report was not written: its end clears the wait for its key instead of pasting an old report.
    void failed() { failed_ = true; }

    Job(App& app, std::string key);

private:
    App& app_;
    std::string key_;
    AudioFlag flag_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> failed_{false};
};

bool busy(App& app, const std::string& key);
std::size_t pending_audios(App& app, const std::string& key);
bool waiting(App& app);
// Asks for the report of `key` to be inserted once its running jobs end; false, and nothing changes, without one.
bool wait_for(App& app, const std::string& key);
// A job that pastes its report by itself answers the doctor's wait for that report: no end of a job pastes it
// again.
void answer_wait(App& app, const std::string& key);
// The key's writing lock, made on first use.
std::shared_ptr<std::mutex> writing_lock(App& app, const std::string& key);
// How many times the doctor's text was to be stored as the report of `key`.
std::uint64_t stores_of(App& app, const std::string& key);

// The last failed take, as long as its card shows: « Réessayer » runs it again.
struct Retry {
    std::string wav;  // Empty when the take lives in its kept copy.
    std::string report_id;
    api::AgentAudio audio;  // Its id is the kept copy's audio id when there is one.
    std::optional<std::string> storage_path;
    std::uint64_t duration_ms = 0;
    bool kept = false;  // A retry delivers the kept copy instead of transcribing again.
    // The take was written behind the widget into its consultation, and so is its retry, whatever the mode or the
    // record in front are by then: its text never goes to the caret of another patient's record.
    bool behind = false;
    std::shared_ptr<vault::Recording> copy;  // Held, so that no sweep sends or deletes it under the card.
    account::RecordedFor recorded_for;       // Who the take is for.
    // The consultation deleted in the web application under the take: its retry goes into the new consultation of
    // its title, and tells the doctor so once it is there.
    std::optional<std::string> deleted_under;
};

// The retry record belongs to its card: any change of card forgets it, and hands what it held of the take to
// `keep`, so that a take held in memory alone is not lost with its card.
class RetrySlot final : public widget::CardPart {
public:
    std::function<void(Retry)> keep;

    void forget(widget::Change change) override;
    bool retry_pending() const override;
    // The report that « Réessayer » would write the take into; none without a card.
    std::optional<std::string> report() const;
    std::optional<Retry> take() { return retry_.take(); }
    void set(Retry retry) { retry_.set(std::move(retry)); }

private:
    Guarded<std::optional<Retry>> retry_;
};

class Session;

// The take under way, from its start to its stop.
struct TakeParts {
    std::shared_ptr<vault::Recording> copy;
    std::shared_ptr<Session> session;
    std::optional<std::string> report;     // The consultation it records into.
    std::optional<std::string> automatic;  // The consultation started for it.
    account::RecordedFor recorded_for;     // Who recorded it: only their session may deliver it.
    // The mode it began in: a mode that comes while it records (a choice, a new list, the return to live
    // dictation after another report) is for the next take.
    AgentMode mode = AgentMode::Dictation{};
};

// The pipeline's state in the App.
struct State {
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Timings timings;
    Background background;
    std::shared_ptr<RetrySlot> retry = std::make_shared<RetrySlot>();
    Guarded<std::optional<TakeParts>> starting;  // Between the capture's sink and its start answer.
    Guarded<std::optional<TakeParts>> take;      // The take that records now.
    // PCM bytes that the running segment uploads of every take hold in memory.
    std::atomic<std::uint64_t> sending_bytes{0};
    static constexpr std::uint64_t sending_limit = 314'572'800;
    void keep(Task<void> task);
    void wait_all();

    // What ends a job's requests and polls, the streamed take's wait for its segments too; each job takes it at its
    // start. Asked at quit: the server writes on by itself, and the take's copy stays on the disk for the next
    // start's delivery, with no failure shown or logged for what the quit cut short.
    std::stop_token quit_token() const {
        return quitting_.with([](const std::stop_source& quitting) { return quitting.get_token(); });
    }
    void stop_jobs() {
        quitting_.with([](std::stop_source& quitting) { quitting.request_stop(); });
    }
    // Once the quit's wait found no job left, a job begun later runs as usual.
    void end_stop() { quitting_.set(std::stop_source()); }

private:
    TaskList tasks_;
    Guarded<std::stop_source> quitting_;
};

State& state_of(App& app);
// Registers the state and connects the flow, placement, consultation and widget hooks; after flow::install,
// consultation::install and install_placement, before the event loop.
State& install(App& app);
// Stops the jobs' requests and polls of the server and waits for every job, then keeps on the disk the take of a
// failure card still on show; before the App goes.
void stop_all(App& app);
void add_commands(commands::Table& table);

// The account's language for audio, "fr" without one.
std::string language(App& app);

// Uploads a take's audio under its report, from the kept copy when there is one (the compressed file when the
// vault finished it), else from the WAV; gives the storage path. Blocks on the server. For the live controller.
ApiResult<std::string> upload_take(const QuorvelApi& client, const std::string& report_id, const std::string& audio_id,
                                   const std::shared_ptr<vault::Recording>& copy, const std::string& wav);

// The local report job of a take whose audio the agent holds.
struct LocalTake {
    AgentConfig config;
    Transcriber transcriber;
    std::string wav;  // Empty when the take is read from `copy`.
    std::uint64_t record_ms = 0;
    std::shared_ptr<vault::Recording> copy;
    std::optional<std::string> report;  // The consultation the take belongs to; none outside one.
    std::optional<Retry> retry;
    std::shared_ptr<Job> job;           // The report key's job, when the widget was freed at the stop.
    account::RecordedFor recorded_for;  // Who the take is for.
    std::optional<AgentMode> mode;      // The take's own; none for a retry, which takes the current one.
};
// Blocks: transcription and writing. Reports through the widget, the insertion log and the log file.
void process(App& app, LocalTake take);

// The report job of a take streamed while it recorded.
struct StreamedTake {
    AgentConfig config;
    std::string wav;
    std::shared_ptr<vault::Recording> copy;
    std::shared_ptr<Session> session;
    std::uint64_t record_ms = 0;
    std::shared_ptr<Job> job;
    account::RecordedFor recorded_for;  // Who the take is for.
};
void process_on_server(App& app, StreamedTake take);

// « Réessayer ». Main thread. With `shown`, the revision of the card the doctor chose, only while that card is
// still the one on show.
void retry_transcription(App& app, std::optional<std::uint64_t> shown = std::nullopt);
// Rewrites the key's report with another template on a task; false without a server client.
bool write_in_background(App& app, const std::string& key, const ReportTemplate& chosen, bool wait);
// After a mode was picked: in a template mode, the current consultation's report is written again with that
// template when the consultation holds notes, attachments or audio; otherwise nothing.
void rewrite_with_mode(App& app);

}  // namespace quorvel::reports
