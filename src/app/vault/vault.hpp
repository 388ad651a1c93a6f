#pragma once
// The recording vault: every microphone take is kept on the local disk while it is recorded, so that no dictation
// is lost when the network, the server or the agent itself fails. One take is three files in the folder
// "Recordings" of the data folder, named by its audio id:
//
//     {id}.pcm   raw 16 kHz mono 16-bit PCM, each chunk appended as it comes (a crash loses at most one chunk)
//     {id}.m4a   the same audio as AAC, written beside it by an encoder thread; kept only when complete
//     {id}.json  {"account","audioId","createdAt","m4a","pcmBytes","reportId","title"}, rewritten only atomically
//
// Folder 0700, files 0600: they hold patient speech. A copy leaves the disk only once the server has its audio
// (the report jobs, after a successful upload), when its take is cancelled or "keepAudio" forbids keeping it,
// or when the recovery gives up on it after seven days.
//
// Who calls what:
//   take control   begin() at the start; Recording::write() from the capture thread; Recording::close() at stop
//   report jobs    Recording::wav() for the transcription; upload() beside it; remove() once upload() succeeded
//   placement      set_report() when a take moves to the patient's consultation
//   retry          deliver(app, recording): uploads, registers and deletes its own copy
//   start-up       start_recovery(): sweeps 15 s after start, then every quarter of an hour
//
// A copy is owned while anybody holds its Recording: the sweeps leave it alone until the last holder lets go, so
// a job that is still running never has its copy sent or deleted under it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/task.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::vault {

namespace fs = std::filesystem;

inline constexpr std::string_view log_target = "quorvel_agent::vault";

// One compressed file being written: the encoder thread's only view of the AAC encoder.
class CompressedFile {
public:
    virtual ~CompressedFile() = default;
    virtual Result<void, std::string> write(std::span<const std::int16_t> samples) = 0;
    // Completes the file; a file dropped without it is incomplete.
    virtual Result<void, std::string> finish() = 0;
};
using OpenCompressed = std::function<Result<std::unique_ptr<CompressedFile>, std::string>(const fs::path&)>;
// FFmpeg's AAC at 16 kHz and 48,000 bit/s.
OpenCompressed aac_files();
// Writes a finished file through to the disk.
using SyncFile = std::function<Result<void, files::IoError>(const fs::path&)>;

// The ids of the copies that somebody holds; a Claim counts as one holder for as long as it lives.
class Claims {
public:
    bool held(const std::string& audio_id) const;

    class Claim {
    public:
        Claim(std::shared_ptr<Claims> claims, std::string audio_id);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        std::shared_ptr<Claims> claims_;
        std::string audio_id_;
    };

private:
    Guarded<std::multiset<std::string>> ids_;
};

// The vault's state in the App.
struct State {
    explicit State(OpenCompressed open = aac_files()) : open_compressed(std::move(open)) {}
    // Stops the recovery and waits for it.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    OpenCompressed open_compressed;
    // Puts a finished ".m4a" on the disk before its metadata vouches for it.
    SyncFile sync_compressed = files::sync;
    const std::shared_ptr<Claims> claims = std::make_shared<Claims>();
    // Lets one delivery run at a time in the process, whoever starts it; held across its server calls, and no
    // other lock is waited for while it is held.
    std::mutex sending;
    // The language audio is registered in: the account's template language once templates are loaded.
    std::function<std::string()> language = [] { return std::string("fr"); };
    Guarded<Task<void>> recovery;
};

// The copy of one take. Shared by the take, its chunk sink on the capture thread and its report job; while any of
// them holds it, the sweeps leave the copy alone.
class Recording {
public:
    ~Recording();  // Without close(): as a crash would leave it, the ".pcm" as written and no ".m4a".
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::string& audio_id() const { return audio_id_; }

    // Appends one chunk of PCM16 to the ".pcm" at once and hands its samples to the encoder, which it never
    // waits for. After a write error (a full disk) the rest of the take stays in memory: wav() still gives all.
    // Capture thread.
    void write(std::string_view pcm16);
    // Syncs the ".pcm" to the disk, lets the encoder finish and sync the ".m4a", and marks the metadata "m4a" when
    // it did. Blocks until the encoder thread ends; a second call does nothing.
    void close();

    // Whether the ".pcm" holds every chunk written so far: no write error, or keep_whole() rewrote it since.
    bool complete_on_disk() const;
    // Bytes of PCM written so far, on disk and in memory.
    std::uint64_t recorded_bytes() const;
    // The whole take as a 16 kHz WAV: what the ".pcm" holds, then what a write error kept in memory.
    Result<std::string, std::string> wav() const;

    struct Link;
    Recording(std::string audio_id, int pcm_fd, std::unique_ptr<Link> encoder, std::shared_ptr<Claims> claims);

private:
    struct Pcm {
        int fd = -1;  // -1 once closed or after a write error.
        std::uint64_t on_disk = 0;
        std::string in_memory;  // The chunks that could not be written.
        bool closed = false;
        bool rewritten = false;  // The ".pcm" holds the whole take again, `in_memory` included.
    };
    friend bool keep_whole(Recording& copy, const std::optional<std::string>& kept_for,
                           const std::optional<std::string>& consultation, const AgentConfig& config);
    void append(Pcm& pcm, std::string_view bytes);

    std::string audio_id_;
    Guarded<Pcm> pcm_;
    Guarded<std::unique_ptr<Link>> encoder_;
    Claims::Claim claim_;
};

// The folder, not created; none without a data folder.
std::optional<fs::path> dir();
// "{folder}/{audio id}.{extension}".
std::optional<fs::path> path(std::string_view audio_id, std::string_view extension);

// Opens the copy of a new take for `report_id` (none outside a consultation), of the account signed in now. None
// without a data folder, or when the folder, metadata or ".pcm" cannot be made (logged): the take goes on
// without a copy.
std::shared_ptr<Recording> begin(App& app, std::optional<std::string> report_id);
// The same for a take that ended earlier, of the account that was signed in for it (none when signed out): only
// that account delivers it, whoever has signed in since. `title` is the consultation's, kept from the first
// metadata on: a copy that a crash leaves in mid-take still names its report.
std::shared_ptr<Recording> begin(App& app, std::optional<std::string> report_id, std::optional<std::string> account,
                                 std::string_view title = {});

// Writes the whole of a closed take over its ".pcm", which a full disk cut short, under the same audio id, for the
// consultation given and the account of `config`: a report that already names the take by that id gets it again
// in the same place, never a second time beside it. A copy already whole on the disk is only pointed at them. The
// copy goes to the consultation only while it still names `kept_for`, the report it was begun or kept for (none: no
// report), as retarget() does: a copy moved meanwhile (its consultation merged or deleted) stays where it was moved.
// The stump stays when the disk still refuses the rest, or when that configuration keeps no audio; false then.
bool keep_whole(Recording& copy, const std::optional<std::string>& kept_for,
                const std::optional<std::string>& consultation, const AgentConfig& config);

// Puts a take's WAV into the vault, which delivers it to the consultation's report later, for the account of
// `config`, with the consultation's title as begin() keeps it. Answers the copy, closed; none when nothing is kept at
// all (no audio, audio not kept by that configuration, no vault). A full disk may cut it short (complete_on_disk()
// false): its beginning on the disk and the rest in memory. Whoever still holds the take then keeps the copy with it,
// so that no sweep sends that beginning beside the take or in its place, and lets it go through keep_whole(); the copy
// is sent whole meanwhile (upload, deliver).
std::shared_ptr<Recording> keep_wav(App& app, const std::optional<std::string>& wav,
                                    const std::optional<std::string>& consultation, const AgentConfig& config,
                                    std::string_view title = {});

// The parsed ".json"; null when missing, unreadable or not JSON.
json::Json read_meta(std::string_view audio_id);
std::optional<std::string> report_of(std::string_view audio_id);
// Whether a kept copy names that report: a take recorded into it, or on its way to it, that the server may not
// have yet.
bool awaits_delivery_to(std::string_view report_id);
// Points every kept copy that names `from_report` at `to_report`.
void redirect_deliveries(std::string_view from_report, std::string_view to_report);
// Points a kept copy at another report. Nothing happens when its metadata is missing or unreadable.
void set_report(std::string_view audio_id, std::string_view report_id);
// The same only while the copy still names `from_report` (none: no report), checked and written under one lock, so
// that a move made meanwhile is never undone; whether it moved the copy.
bool retarget(std::string_view audio_id, std::optional<std::string_view> from_report, std::string_view to_report);
// Deletes a copy registered into `report_id` only while it still names that report, checked and deleted under the
// folder's lock: a copy moved meanwhile (its report deleted, the consultation that took its place named instead)
// stays for a delivery there. Whether it deleted the copy.
bool remove_sent(std::string_view audio_id, std::string_view report_id);
// Gives a kept copy to another account, whose session alone delivers it; as set_report otherwise.
void set_account(std::string_view audio_id, std::string_view account);
// Keeps with a copy the title of its consultation, which lives in memory alone: a report that the server does not
// hold by the copy's delivery, or holds without a title, takes it then. A blank title takes away the one kept. As
// set_report otherwise.
void set_title(std::string_view audio_id, std::string_view title);
// Points a kept copy at another consultation's report and keeps that consultation's title with it, in one write: the
// title of the consultation that the take left never names the report it went to.
void move_to(std::string_view audio_id, std::string_view report_id, std::string_view title);
// Gives every kept copy that names the report that title, as set_title does: a consultation renamed while its take
// records or waits on the disk. A copy moved to another report meanwhile keeps its title.
void retitle_deliveries(std::string_view report_id, std::string_view title);
// The ".m4a" when the metadata says it is complete and it is not empty.
std::optional<fs::path> compressed(std::string_view audio_id);
// The ".pcm" behind its WAV header; none when it cannot be read.
std::optional<std::string> read_wav(std::string_view audio_id);
// Deletes the ".pcm", ".m4a" and ".json", each on its own; missing files and errors are ignored. Call it only
// once the server holds the audio, for a cancelled take, or when "keepAudio" is false.
void remove(std::string_view audio_id);
// The folder's ".json" files, in the order the system lists them.
std::vector<fs::path> list_metadata(const fs::path& folder);

// Puts a kept copy into the server's storage under the report, the ".m4a" when complete, else the ".pcm" as a
// WAV streamed from disk; gives the storage path. Blocks on the server.
ApiResult<std::string> upload(const QuorvelApi& client, std::string_view audio_id, std::string_view report_id);
// The same for a take's own copy; after a write error it sends the whole take from memory instead of the stump.
ApiResult<std::string> upload(const QuorvelApi& client, const Recording& recording, std::string_view report_id);

// Uploads, registers under its report and only then deletes the kept copy named by its ".json". Copies that
// another holder owns, or that were recorded for another account, are left alone. Blocks on the server; a stop
// asked for ends its requests within about a second, and the copy then stays for a later delivery.
ApiResult<void> deliver(App& app, const fs::path& metadata, std::stop_token stop = {});
// The same for the holder of the copy (the retry of a failed take).
ApiResult<void> deliver(App& app, const Recording& own, std::stop_token stop = {});

// One pass over the folder; `min_age` leaves alone what changed more recently.
void sweep(App& app, std::optional<Duration> min_age, std::stop_token stop = {}, bool may_give_up = true);
// The recovery loop: the first sweep after 15 s takes every copy, later ones every 15 minutes after the previous.
void recover(App& app, std::stop_token stop);
// Starts recover() on a task of its own, once.
void start_recovery(App& app);
// Ends the sweeps and waits for the one under way; before the App goes, whose state a sweep reads.
void stop_recovery(App& app);

}  // namespace quorvel::vault
