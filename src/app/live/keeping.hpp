#pragma once
// Keeping a finished live take on the server. The text goes into the patient's consultation (appended to a report
// that is nothing but its text, else to the consultation's "Dictée" note); for radiology accounts it goes into
// the report of the consultation or of the browser page, with the audio when "keepAudio" allows, and the report is
// linked to the page's address. Takes are kept one after the other, in the order they ended.
//
// The server calls go through TakeServer, so that the audio upload of the report jobs can take the place of
// store_audio without the rest changing.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/consultation/acting_for.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/patient.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::vault {
class Recording;
}

namespace quorvel::live {

// A report that the server no longer has: the doctor deleted it, in the web application or from the history.
struct DeletedReport {};
// What the server holds of a report: its content (none while it has none), or its deletion.
using HeldContent = std::variant<std::optional<std::string>, DeletedReport>;

// The server functions that keeping a take needs. Every call blocks its thread.
class TakeServer {
public:
    virtual ~TakeServer() = default;
    virtual ApiResult<HeldContent> report_content(const std::string& report_id) = 0;
    virtual ApiResult<void> update_report(const std::string& report_id, const std::string& content) = 0;
    virtual ApiResult<void> create_report(const std::string& report_id, const std::string& title,
                                          const std::string& content) = 0;
    virtual ApiResult<void> link_page(const std::string& report_id, const std::string& page_url) = 0;
    // Uploads the take's WAV under the report and registers it with its transcript.
    virtual ApiResult<void> store_audio(const std::string& report_id, std::string wav, std::uint64_t duration_ms,
                                        const std::string& transcript, const std::string& language) = 0;
};

// The functions of the server client, as they are.
std::unique_ptr<TakeServer> api_server(QuorvelApi client, Clock& clock);

// The address of the browser page in front as a take began: its report is linked to that page alone, even when
// the doctor opened another before the take was kept. Read in the background; none until the browser answered.
using TakePage = std::shared_ptr<Guarded<std::optional<std::string>>>;

// The patient lookup of one take: started when the take is written, read when it is kept.
class PatientLookup {
public:
    // Blocks on `clock` at most `limit` for the answer; none when late, failed or nobody.
    std::optional<api::PatientIdentity> wait(Clock& clock, Duration limit);
    void settle(std::optional<api::PatientIdentity> patient);

private:
    std::mutex mutex_;
    std::condition_variable_any answered_;
    std::optional<std::optional<api::PatientIdentity>> answer_;
};

// A finished take, as the controller hands it over.
struct FinishedTake {
    std::optional<std::string> wav;
    std::uint64_t duration_ms = 0;
    std::string text;  // Trimmed.
    std::string language;
    std::shared_ptr<PatientLookup> patient;  // None when no lookup was started for the take.
    // The consultation that was current when the take began, or at its stop when none was.
    std::optional<std::string> began_in;
    // As at the take's stop, whose session keeps it even when the doctor signed out since; loaded afresh when none.
    std::optional<AgentConfig> config;
    // Who the take was recorded for, as it began. A session that moved away from that account never keeps the
    // take (account::moved_away).
    account::RecordedFor recorded_for;
    // The vault's copy of the recording, made at the stop when some voice went unanswered: it goes once the server
    // has the audio, and stands for the audio when the server does not, written whole over what a full disk left.
    std::shared_ptr<vault::Recording> kept_copy;
    // The report `kept_copy` names as far as the take knows (none: no report): the one it was kept for, then the one
    // the keeping moved it to. A copy that names another was moved since, and stays where it was moved.
    std::optional<std::string> kept_for;
    TakePage page;
};

// What the controller hands a finished take to.
class TakeKeeper {
public:
    virtual ~TakeKeeper() = default;
    // Returns at once; the keeping runs on a task of `run`. Answers the notice of a take that nothing was sent of,
    // kept for the account it was dictated for (nothing_sent_message): a card that ends the take says it too, for
    // it takes the place of the notice shown. None otherwise.
    virtual std::optional<std::string> keep(App& app, FinishedTake take) = 0;
};

// How long keeping waits for the patient on screen.
constexpr Duration patient_limit = std::chrono::seconds(10);
inline constexpr std::string_view page_report_title = "Agent desktop · Dictée au curseur";

// What the server keeper asks of features beside it. Each may stay empty.
struct KeeperHooks {
    // The server functions for this configuration; api_server when empty.
    std::function<std::unique_ptr<TakeServer>(QuorvelApi)> server;
    // Runs the keeping of a take on a task that the controller waits for at its end; false when it is ending and
    // takes no task any more: a take stopped just before the quit is then kept on the caller's thread.
    std::function<bool(std::string name, std::function<void(std::stop_token)>)> run;
};

// The server report that collects the radiology takes of one consultation or page.
struct LiveReport {
    std::string report_id;
    std::string unsent;  // Takes never sent: the report could not be read before their update.
    // The takes of the last update that failed, and the content it asked for: the server may have written it all
    // the same, and holds them then only when its content still begins with that one.
    std::string maybe_written;
    std::string asked;
};

// Keeps takes through the server client of the configuration of the moment.
class ServerKeeper final : public TakeKeeper {
public:
    std::optional<std::string> keep(App& app, FinishedTake take) override;

    KeeperHooks hooks;  // Set before the event loop runs.

private:
    void keep_now(App& app, TakeServer& server, FinishedTake take, bool radiology);
    void keep_radiology(App& app, TakeServer& server, const FinishedTake& take,
                        const std::optional<std::string>& consultation);
    // Answers the report the take went into; none when it has none to go into: its consultation's report was
    // deleted and no page was in front. `report` receives the report the take goes to as soon as it is known, for
    // its audio when a call fails.
    Result<std::optional<std::string>, AgentError> write_radiology(TakeServer& server, const FinishedTake& take,
                                                                   const std::optional<std::string>& target,
                                                                   const std::optional<std::string>& page,
                                                                   std::optional<std::string>& report);
    // Into the page's report, made on the page's first take, or again when the doctor deleted it; `key` names the
    // page and the account of its takes, `report` as in write_radiology.
    ApiResult<void> write_for_page(TakeServer& server, const std::string& key, std::string text,
                                   std::optional<std::string>& report);
    // A take without its consultation (none, gone or deleted) while another patient's is open: into a report of
    // its own; its audio waits on the disk for that report.
    struct KeptApart {
        bool text = false;   // The report holds the take's text.
        bool audio = false;  // The disk holds the take's audio.
    };
    KeptApart keep_apart(App& app, TakeServer& server, const FinishedTake& take);
    // Into `target`, the take's consultation, or a new one when it has none and none is open.
    void add_to_consultation(App& app, TakeServer& server, const FinishedTake& take, std::optional<std::string> target);
    std::optional<std::string> place_by_patient(App& app, const FinishedTake& take);

    std::mutex takes_;  // One take kept at a time, in the order they end.
    std::mutex reports_mutex_;
    std::map<std::string, LiveReport> reports_;  // By consultation ("report:{id}") or account and page.
};

// What the doctor is told of a take dictated for `account` once the server serves another: nothing was sent, and
// whether its audio waits on this computer (`kept`) for that account's session.
std::string nothing_sent_message(std::string_view account, bool kept);

// The consultation a take began in, while the store still holds it; none once it is gone (an empty draft left for
// another patient's consultation), for that other consultation is not the take's. The stop gives a take begun
// outside any consultation the one open as it stops.
std::optional<std::string> take_consultation(App& app, const std::optional<std::string>& began_in);

}  // namespace quorvel::live
