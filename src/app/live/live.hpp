#pragma once
// Live dictation: while the doctor speaks, the audio streams to the realtime transcription service and the words
// come back into the widget; at the stop the take's text is formatted and inserted at the caret in front.
//
// One Controller an App. Its record (record.hpp) holds two lifetimes: the session and its token outlive takes, so
// that the next take streams without a round trip to the server; everything else belongs to the current take.
//
// Threads:
//   main thread     start, stop, cancel, taking, warm_up (each returns at once)
//   capture thread  the chunk callback: gates the chunk and queues it on the session, or keeps it; no I/O
//   tasks           connecting, one event pump a session, one stop task a take, and the keeping of a take
// shutdown() ends them all; wiring::stop calls it before the App goes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/state.hpp"
#include "app/live/keeping.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/task.hpp"
#include "base/task_list.hpp"
#include "bridge/page_records.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}

namespace quorvel::live {

struct Live;

// One piece of a take for the piece writer of an exam report.
struct Piece {
    std::string text;
    std::optional<std::uint64_t> since_cut_ms;  // From the cut of the piece to the arrival of its final.
};

// Why a write into the exam report did not go in; `unsure` when its request may have reached the page all the same,
// so that writing the text again could put it there twice.
struct WriteFailure {
    std::string reason;
    bool unsure = false;
};

// What a piece writer made of a take: the pieces it wrote, and those it kept because it could not write them.
struct WriterOutcome {
    std::vector<std::string> written;
    std::vector<std::string> kept;
    // The write of the first kept piece lost its answer: the page may hold it already, so none is written again.
    bool unsure = false;
};

// Writes each piece of a radiology take into the exam report as it arrives. Built by the exam features; a take
// outside an exam has none.
class PieceWriter {
public:
    virtual ~PieceWriter() = default;
    virtual std::string label() const = 0;  // "Dictée" or "Radiologie", for the widget.
    // Queues the piece; never waits. Blank pieces are skipped.
    virtual void send(Piece piece) = 0;
    virtual void abort() = 0;
    // Blocks until every queued piece is written; none when the writer's task died.
    virtual std::optional<WriterOutcome> finish() = 0;
    // After finish: writes a text at the writer's place now, blocking; the text as written, or why it was not.
    virtual Result<std::string, WriteFailure> write_now(const std::string& text) = 0;
};

// The exam template written into the exam report around a take, filled from its text at the stop. Built by the
// exam features; a take outside an exam template has none.
class TemplateFill {
public:
    struct Card {
        std::string message;
        std::string text;  // The filled report, or the dictation.
    };
    virtual ~TemplateFill() = default;
    virtual std::string name() const = 0;  // The template's, for the widget.
    // The take records: what stood for the template before it, such as a card offering it as it is, goes.
    virtual void begun() = 0;
    // The take gave no text, was cancelled or never began: a block it wrote is taken out. Returns at once.
    virtual void cancel() = 0;
    // Blocks on the server and the browser: puts the report filled from the dictation, through `server`, the
    // client of the take's own session, in the template's place; the card to show when it could not, none when it
    // is written.
    virtual std::optional<Card> finish(const std::string& dictated, const ApiResult<QuorvelApi>& server) = 0;
    // After finish: the template is forgotten and the mode saved before it comes back, unless another template
    // was prepared during the take.
    virtual void restore() = 0;
};

// How much text around the caret a take is formatted for, in the record in front and in an exam's report alike.
constexpr std::uint64_t caret_before = 2000;
constexpr std::uint64_t caret_after = 600;

// Where the caret of the program in front is, and the text around it.
struct CaretContext {
    std::string before;
    std::string selected;
    std::string after;
    bool from_browser = false;  // Read through the browser extension, else through the accessibility bus.
};

// What the extension made of a write at the caret it was given.
enum class CaretWrite {
    written,
    moved,        // The text around the caret is no longer the one read: nothing was written.
    unconfirmed,  // The request may have reached the page, which never said whether it wrote: write nothing more.
    other_exam,   // The page shows another exam than the take's, or one when the take had none: nothing was written.
};

// What the controller asks of features beside it. Each may stay empty.
struct Hooks {
    // The exam template of a take into the report of the exam it began with; none when the mode carries none or
    // outside an exam. Its insertion runs beside the take.
    std::function<std::shared_ptr<TemplateFill>(App&, const std::optional<std::string>& exam)> fill_for_exam;
    // The piece writer of a take into the report of the exam it began with, for the account the take is dictated
    // for; none outside an exam.
    std::function<std::shared_ptr<PieceWriter>(App&, const std::optional<std::string>& exam,
                                               const account::RecordedFor& recorded_for)>
        writer_for_exam;
    // Writes a take at the caret of the report of the take's exam, formatted with `report_template` for the mode
    // the take began in (`dictation`: the plain dictation mode) under a session of the account it is dictated for;
    // none when there is no such exam, else the text as written or why it was not. Blocking.
    std::function<std::optional<Result<std::string, WriteFailure>>(
        App&, const std::string& text, const std::optional<std::string>& exam,
        const std::optional<ReportTemplate>& report_template, bool dictation, const account::RecordedFor& recorded_for)>
        write_in_exam;
    // The exam of a consultation, when it is an exam's, and the exam the radiology page shows now; none outside the
    // exam features. A take goes to the exam of the consultation it begins in, else to the one the page shows.
    std::function<std::optional<std::string>(App&, const std::string& consultation)> exam_of;
    std::function<std::optional<std::string>(App&)> shown_exam;
    // Runs the reads that choose a take's exam and its template in one step with the moves of the exam features
    // from one exam to the next; runs them as they come without the exam features.
    std::function<void(App&, const std::function<void()>& read)> between_switches;
    // The template chosen for the exam whose consultation is `consultation`, the one a take began in; none outside
    // a prepared exam. A take is formatted with it before the account's own radiology template, wherever it is
    // written: the follower may have made another exam's consultation current by the take's stop.
    std::function<std::optional<ReportTemplate>(App&, const std::string& consultation)> exam_template;
    // The address of the browser page in front; none without a linked browser. Blocking.
    std::function<std::optional<std::string>(App&)> page_url;
    // Reads the caret of the program in front (2,000 characters before it, 600 after); blocking.
    std::function<std::optional<CaretContext>(App&)> caret_context;
    // Writes markdown at the caret of the browser page in front, where the text around it is still `expected` and,
    // given `exam`, the page shows that exam; none without a linked browser, or when the page refuses or the
    // request never left (logged). Blocking.
    std::function<std::optional<CaretWrite>(App&, const std::string& markdown, const CaretContext& expected,
                                            const std::optional<web_bridge::ExamOfWrite>& exam)>
        write_at_caret;
};

class Controller final : public flow::LiveController {
public:
    explicit Controller(std::shared_ptr<TakeKeeper> keeper);
    ~Controller() override;

    Result<void, std::string> start(App& app) override;
    void stop(App& app, TimePoint started) override;
    void cancel(App& app) override;
    bool taking() const override;

    // Opens the session ahead of a take, in the background; nothing when one is open or opening.
    void warm_up(App& app);
    // The agent quits while a live take records: its recording goes into the vault, which delivers it at the next
    // start; nothing is written. Blocks until the microphone has handed the take over. Before shutdown().
    void keep_at_quit(App& app);
    // Drops the session and waits for every task of the controller. Once, before the App goes.
    void shutdown();

    Hooks hooks;  // Set before the event loop runs.

    // For the controller's own files.
    Live& live() { return *live_; }
    TakeKeeper& keeper() { return *keeper_; }
    // Runs `work` on a task that shutdown() waits for; false, and nothing runs, once shutting down.
    bool run(std::string name, std::function<void(std::stop_token)> work);

private:
    std::shared_ptr<Live> live_;
    std::shared_ptr<TakeKeeper> keeper_;
    TaskList tasks_;
    // Set once shutdown begins: from then on run() refuses, and its callers do without the task (a take is kept on
    // the caller's thread, the patient lookup is skipped) rather than start one that would be asked to stop.
    Guarded<bool> closing_{false};
};

// A controller that keeps its takes through the server client of the configuration.
std::shared_ptr<Controller> create_controller();
// The controller of the App, when start-up connected one.
Controller* controller_of(App& app);

// The notice of a take whose microphone heard nothing that could be true.
std::string mic_warning(const std::optional<std::string>& device, bool audio_kept);
// The text trimmed, after the text already written and one space when there is one.
std::string with_before(std::string_view before, std::string_view text);

}  // namespace quorvel::live
