#pragma once
// What the controller's files share among themselves.
#include <memory>
#include <string>

#include "app/live/live.hpp"
#include "app/live/record.hpp"
#include "app/widget/phase.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::live {

// The take's text in the widget and in the live bubble; `formatting` while it is formatted and written.
void show_text(App& app, const std::string& text, bool formatting = false);
// Takes the text away; refreshes only when one was shown. A stopped take calls it as its outcome is about to show.
void hide(App& app);

// The exam tools of a take: at most one of them.
struct TakeTools {
    std::shared_ptr<PieceWriter> writer;
    std::shared_ptr<TemplateFill> fill;

    // A cancelled or replaced take's: the writer stops, the template goes back out. Never under the record's lock.
    void end() const {
        if (writer) writer->abort();
        if (fill) fill->cancel();
    }
};

// Opens a session and installs it, unless one is open or opening. Blocks: on a task.
void connect(App& app, Controller& controller);

// Sets the phase that ends a take, unless a newer take records meanwhile: its phase stays.
void settle_phase(App& app, widget::Phase phase);

// The stop task of one take.
struct StopOrder {
    recorder::Recording recording;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> began_in;  // The take's consultation.
    std::optional<std::string> exam;      // The take's exam.
    bool dictation = false;               // Begun in the plain dictation mode.
    AgentConfig config;                   // As at the stop: the session the take was dictated under keeps it.
    account::RecordedFor recorded_for;    // Who the take is recorded for, as it began.
    TakePage page;                        // The browser page in front as it began.
};
void stop_task(App& app, Controller& controller, StopOrder order, std::stop_token stop);

}  // namespace quorvel::live
