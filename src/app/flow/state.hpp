#pragma once
// The dictation feature's state in the App, and what it needs of its surroundings. The live controller, the
// paste layer, the browser link and the hooks are connected by start-up (and by tests to fakes); one that is
// missing is a part that this build does not have, and the road says so instead of pretending.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/decisions.hpp"
#include "app/flow/paste.hpp"
#include "app/flow/platform.hpp"
#include "app/widget/card.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/task.hpp"
#include "base/task_list.hpp"
#include "core/audio/transcriber.hpp"
#include "core/config/agent_config.hpp"
#include "core/insertion_log/insertion_log.hpp"
#include "core/modes/report_template.hpp"
#include "desktop/audio/recorder.hpp"

namespace quorvel {
class App;
}

namespace quorvel::flow {

inline constexpr std::string_view log_target = "quorvel_agent::flow";
inline constexpr std::string_view not_signed_in = "Non connecté à Quorvel : clic droit › Se connecter…";

// The realtime dictation: takes whose words show while the doctor speaks. Main thread, each call.
class LiveController {
public:
    virtual ~LiveController() = default;
    // Opens the microphone and the session; the error text the widget shows.
    virtual Result<void, std::string> start(App& app) = 0;
    virtual void stop(App& app, TimePoint started) = 0;
    virtual void cancel(App& app) = 0;
    // A live take is under way.
    virtual bool taking() const = 0;
};

// A stopped captured take, handed to what writes its text.
struct Handover {
    std::string wav;
    std::uint64_t record_ms = 0;
    std::string mode_label;
    AgentConfig config;
    Transcriber transcriber;
    std::shared_ptr<void> take;  // What the report pipeline kept of the take at its stop.
};

// Where a captured take's chunks go besides the capture, and whether the capture keeps the whole take.
struct CaptureSink {
    recorder::ChunkCallback on_chunk;
    bool keep_whole = true;
};

// What the report pipeline keeps of a stopped take; `frees_widget` when a report job took it over.
struct StoppedTake {
    std::shared_ptr<void> take;
    bool frees_widget = false;
};

// What an EHR-specific route did with a text: handled it (the insertion ends), or not, perhaps with a note for
// the doctor that is shown after a successful generic paste.
struct RouteAnswer {
    bool handled = false;
    std::optional<std::string> note;
};
using Route = std::function<RouteAnswer(App&, const Paste&, const Context&, bool by_labels)>;

// What the road asks of other features. Each may be left empty: it is then a part this build does not have.
struct Hooks {
    std::function<bool(App&)> sign_in;                 // Opens the sign-in; false when the widget kept what it showed.
    std::function<bool(App&)> signing_in;              // A sign-in is under way.
    std::function<void(App&)> reopen_sign_in;          // A click on the signing-in pill.
    std::function<bool(App&)> calibration_took_press;  // The keys calibration wanted this press.
    std::function<bool()> exam_available;              // The radiology exam features are on.
    std::function<bool(App&)> exam_template_ready;     // An exam template waits for the next take,
    std::function<bool(App&)> active_exam;             // around an exam open in the browser.
    // The exam that the radiology page shows; none when it shows none.
    std::function<std::optional<std::string>(App&)> shown_exam;
    // The exam whose consultation is the one given; none when it is no exam's.
    std::function<std::optional<std::string>(App&, const std::string& consultation)> exam_of;
    // Before a take's consultation is chosen: the account's settings are read again and a note being edited is
    // committed, so that the take's report is written with it.
    std::function<void(App&)> preparing_take;
    std::function<void(App&)> before_take;  // Gives the exam in the browser its consultation.
    // Writes the text of a stopped captured take; without it the take is transcribed and inserted as it is.
    std::function<void(App&, Handover)> process;
    // At quit: the report jobs stop their requests and their following of the server's writing, which goes on
    // without them; once the quit's wait is over, jobs begun later run as usual.
    std::function<void(App&)> stop_jobs;
    std::function<void(App&)> jobs_stopped;
    // The report pipeline's part of a captured take: its sink before the capture starts, whether it started, and
    // what it keeps at the stop (dropped unused when the take ends without text) or drops at a cancel.
    std::function<CaptureSink(App&)> prepare_capture;
    std::function<void(App&, bool started)> capture_started;
    std::function<StoppedTake(App&)> stop_capture;
    std::function<void(App&)> cancel_capture;
    // A take stopped while nobody is signed in: it waits on the disk for the next sign-in, from what stop_capture
    // kept of it, or from `wav` when it was held in memory alone. On the take's stop task.
    std::function<void(App&, std::string wav, std::shared_ptr<void> take)> keep_unsent;
    // The address of the browser page in front, where an insertion's text is aimed; none for no such page.
    std::function<std::optional<std::string>(App&)> page_in_front;
    // Links the page audio to the inserted report: to `page`, the page in front as the insertion began, or to none.
    // `ids_for`: whom the report belongs to, when not the session signed in now.
    std::function<void(App&, const std::string& id, const std::optional<std::string>& page,
                       const std::optional<account::RecordedFor>& ids_for)>
        link_inserted;
    // Blocks until the report's writers (a rewrite, a job's generation or save) have ended, and keeps new ones off
    // while held: the text the doctor inserted by hand is the report's last word.
    std::function<std::shared_ptr<void>(App&, const std::string& report_id)> hold_report;
    // To the clipboard, plain or with its HTML; false when the clipboard did not take it.
    std::function<bool(App&, const std::string& text)> copy_text;
    std::function<bool(App&, const std::string& text, const std::string& html)> copy_rich;
    std::function<void(App&, const std::string& url)> open_url;
    // After a report went into a program: tells the server which program it was, beside the insertion.
    std::function<void(App&)> note_usage;
    std::function<void(App&)> before_insert;  // Each insertion first drops what it replaces (a guide offer).
    // The EHR-specific routes, in their order (Mediway, registry, mapping, Axenita), before the generic paste.
    std::vector<Route> routes;
};

// What the road stands on, given once at start-up.
struct Platform {
    recorder::Sources sources;
    std::optional<InsertionLog> insertion_log;
    std::shared_ptr<DesktopPaste> desktop;  // None: nothing can be pasted.
    std::shared_ptr<BrowserLink> browser;   // None: no bridge.
    std::shared_ptr<LiveController> live;   // None: every take is captured and transcribed at its stop.
    // Whether start-up connects the live controller when none is given; false keeps every take captured.
    bool live_takes = true;
};

// The Paste that a result card offers again, and whom the card's ids belong to, kept with the card that they belong
// to (by the card's revision): the next change of card forgets them, so that « Insérer » never inserts another
// card's HTML, nor stores its text in a report of another account.
class PendingPaste final : public widget::CardPart {
public:
    void forget(widget::Change change) override;
    // Under the phase lock (from widget::with_card), for the card of `revision`.
    void keep(std::uint64_t revision, std::optional<Paste> paste, account::RecordedFor ids_for,
              std::optional<Context::Partial> partial);
    std::optional<Paste> for_card(std::uint64_t revision) const;
    std::optional<account::RecordedFor> ids_for(std::uint64_t revision) const;
    // The card's text lacks some of the dictation: « Insérer » says so wherever it ends.
    std::optional<Context::Partial> partial(std::uint64_t revision) const;

private:
    struct Kept {
        std::uint64_t revision = 0;
        std::optional<Paste> paste;
        account::RecordedFor ids_for;
        std::optional<Context::Partial> partial;
    };
    Guarded<std::optional<Kept>> kept_;
};

class State {
public:
    explicit State(Platform platform) : platform(std::move(platform)), pending(std::make_shared<PendingPaste>()) {}

    const Platform platform;
    Hooks hooks;  // Set before the event loop runs.

    // The current dictation mode and the account's templates, until the modes feature keeps them itself.
    Guarded<AgentMode> mode{AgentMode(AgentMode::Dictation{})};
    Guarded<std::optional<TemplateList>> templates;

    // The capture under way: of a take, of an inline take, or of a live take.
    Guarded<std::optional<recorder::Recording>> recording;
    // When the take under way began, so that it is stopped with its own instant whatever card the widget shows.
    Guarded<std::optional<TimePoint>> take_started;
    Guarded<Pause> pause;
    Guarded<std::optional<Inline>> inline_state;
    // Numbers the inline takes as they stop, so that each answer finds out whether the state is still its own.
    std::atomic<std::uint64_t> inline_takes{0};
    // The Paste of the result card on show; a part of the widget's card.
    std::shared_ptr<PendingPaste> pending;
    // The card whose « Autoriser » waits for the desktop to let the agent type; one watcher a card, and a card
    // that replaced the watched one starts its own while the old watcher has yet to notice.
    Guarded<std::optional<std::uint64_t>> watching_accessibility;

    // The tasks and threads of the road, so that the App can wait for them before it goes.
    void keep(Task<void> task);
    void wait_all();
    // Asks the tasks that wait for something outside (a card's button) to give up; the others go on to their end.
    void stop_waits();

private:
    TaskList tasks_;
};

}  // namespace quorvel::flow
