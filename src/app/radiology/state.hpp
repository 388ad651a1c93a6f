#pragma once
// The radiology exam features' state in the App: the exam that the radiology page shows, the count of its
// change events, the exams prepared so far with their consultations, and the exam template written ahead of the
// next take. Each part has its own lock and is taken alone (the exams before the mode, where both are needed);
// none is held across a server or browser call.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/consultation/acting_for.hpp"
#include "base/guarded.hpp"
#include "base/task.hpp"
#include "base/task_list.hpp"
#include "bridge/handle.hpp"

namespace quorvel {
class App;
}

namespace quorvel::exam {

inline constexpr std::string_view log_target = "quorvel_agent::exam";

// The exam last reported by the page. The key addresses the exam's report in the browser; it names the patient's
// exam, so it is never logged.
struct Shown {
    std::string exam_key;
    std::string exam;  // "Compte rendu" when the page gave no name.
    std::optional<std::string> modality;
    std::optional<std::string> patient;
    std::optional<std::string> dossier;
    std::optional<std::string> page_url;
    bool operator==(const Shown&) const = default;
};

// What the agent knows of one prepared exam.
struct Prepared {
    std::string consultation_id;
    std::string exam;
    std::optional<std::string> modality;
    std::optional<std::string> template_id;
    bool operator==(const Prepared&) const = default;
};

// What the exam features ask of the features above them; connected at start-up, each may be empty.
struct Hooks {
    std::function<std::optional<web_bridge::BridgeHandle>()> bridge;  // The running bridge; none without one.
    std::function<void()> enable_shortcut;                            // Ctrl+Alt+E.
    std::function<void()> disable_shortcut;
    // A failure card that keeps a text of the exam `exam_key` for the doctor to insert by hand, there alone, linked
    // to the report of `owner`, the account it was made for. Shown only over a free widget: answers the card's
    // revision, or none when a take or another kept text holds the widget.
    std::function<std::optional<std::uint64_t>(const std::string& message, const std::string& text,
                                               const std::optional<std::string>& report_id,
                                               const account::RecordedFor& owner, const std::string& exam_key)>
        show_card;
    // The card of a dictation that the consultation already keeps (inserting it never rewrites the report), for a
    // dictation brought back from the consultation panel, which shows during a take too: only over a free widget.
    // `ids_for`: whom the dictation was made for, when not the session signed in now. `exam_key`: the exam whose
    // report it was meant for, while the page shows which « Insérer » alone puts it at the caret; none for any.
    std::function<void(const std::string& message, const std::string& text,
                       const std::optional<std::string>& consultation,
                       const std::optional<account::RecordedFor>& ids_for, const std::optional<std::string>& exam_key)>
        offer_take_card;
    std::function<void()> written;  // The written confirmation, which goes back to idle by itself.
    std::function<void()> warm_up;  // Opens the live session ahead of a take.
};

}  // namespace quorvel::exam

namespace quorvel::chablon {

inline constexpr std::string_view log_target = "quorvel_agent::chablon";

// An exam template already written into an exam report, waiting for the next live take.
struct PreparedChablon {
    std::string exam_key;
    std::string template_id;
    std::string block;  // As found in the report after the insertion, untrimmed.
    std::optional<std::string> card_id;
    bool operator==(const PreparedChablon&) const = default;
};

// The writes of exam template blocks run one at a time, in the order they were asked for: a cancelled take's
// removal never interleaves with the next take's insertion. A ticket is taken when the operation is asked for,
// and its turn comes once every earlier ticket has been served.
class Serial {
public:
    class Turn {
    public:
        explicit Turn(Serial& serial) : serial_(&serial) {}
        Turn(Turn&& other) noexcept : serial_(std::exchange(other.serial_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        Serial* serial_;
    };
    using Ticket = std::uint64_t;

    Ticket take();
    // Blocks until the ticket's turn; the turn ends when the returned Turn goes.
    Turn wait(Ticket ticket);

private:
    std::mutex mutex_;
    std::condition_variable served_;
    Ticket next_ = 0;
    Ticket serving_ = 0;
};

}  // namespace quorvel::chablon

namespace quorvel::radiology {

// A write at the caret of an exam's report reads the text around the caret (live::caret_before and caret_after), which
// the extension expects unchanged at the write; it is tried this many times while the caret moves under it.
inline constexpr int caret_tries = 3;

struct State {
    exam::Hooks hooks;  // Set before the event loop runs.

    Guarded<std::optional<exam::Shown>> open_exam;
    Guarded<std::map<std::string, exam::Prepared>> exams;
    // Held while a consultation is made current for an exam and recorded as its, and while the exam worker
    // decides which consultation to leave: the worker never mistakes the consultation that a take or a
    // preparation is making this exam's for the previous exam's. Taken before any other lock, never across a call
    // to the server or the browser.
    std::mutex following;
    std::atomic<std::uint64_t> exam_events{0};  // Each accepted exam event adds one.
    std::atomic<bool> edl_detected{false};      // The radiology system was seen in a page; never cleared.
    std::atomic<bool> missing_extension_said{false};

    Guarded<std::optional<chablon::PreparedChablon>> prepared;
    chablon::Serial block_writes;

    TaskList tasks;  // Exam workers, preparations and exam template work.
};

State& install(App& app);
State& state_of(App& app);
// Runs `work` on a thread of its own that stop() waits for; the handle may be dropped. `first` runs just before,
// while the task is listed: whoever sees what it did finds the task among those to wait for. A task started while
// the stop is under way is asked to stop at once.
Task<void> run_task(App& app, std::string name, std::function<void(std::stop_token)> work,
                    const std::function<void()>& first = nullptr);
// Asks every task to end and waits for them, those that tasks start as they end too; before the App goes away.
void stop(App& app);
// The written confirmation of a write that the consultation panel asked for. The panel shows during a take and
// beside a card that keeps a dictation: the confirmation never takes the widget from them.
void confirm_panel_write(App& app);

}  // namespace quorvel::radiology
