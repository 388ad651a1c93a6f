#pragma once
// The widget's own state object: its window, where its view's inputs come from, and its flags. The widget knows no
// feature: the start-up code connects each source to the feature that owns it, and a source left empty gives an
// empty input (no panel, no flag).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widget/card.hpp"
#include "app/widget/geometry.hpp"
#include "app/widget/view.hpp"
#include "base/guarded.hpp"
#include "shell/shell.hpp"

namespace quorvel::widget {

// Each source runs on the thread that builds the view, takes its owner's locks one at a time and returns a copy.
struct Sources {
    std::function<bool()> trusted;                              // Accessibility granted, asked without prompting.
    std::function<std::optional<std::string>()> template_name;  // The mode's report template; none for dictation.
    // Recorded time and pause of the take under way; without it the time since `started`, never paused.
    std::function<std::optional<TakeInput>(TimePoint started)> take;
    std::function<std::optional<PageAudioInput>()> page_audio;
    std::function<std::optional<ConsultationInput>()> consultation;
    std::function<std::optional<popmenu::PopMenu>()> mode_menu;  // Rebuilds the open menu so that it is current.
    std::function<std::optional<json::OrderedJson>()> history;
    std::function<bool()> insert_waiting;
    std::function<bool()> exam_button;
    std::function<json::OrderedJson()> reconfigure;
    std::function<std::optional<MissedInput>()> missed;
    std::function<std::optional<GuideInput>()> guide;
    // Main thread, after each view was sent: a signature of the window's size and phase, and whether a history or
    // menu panel is open (the tour re-measures its targets when it changed).
    std::function<void(const std::string& signature, bool panel_open)> changed;
    // Main thread, after `changed` for the same view: the widget's frame changed, whether the doctor, the window
    // manager or the agent moved it.
    std::function<void()> moved;
    // Main thread: files dropped on the widget, for the consultation.
    std::function<void(const std::vector<std::string>& paths)> dropped;
};

// The label of the widget's window in the shell.
inline const std::string window_label = "widget";

class Widget {
public:
    explicit Widget(shell::Shell& shell) : shell(shell) {}

    shell::Shell& shell;

    // Set before the event loop runs; read by any thread afterwards.
    Sources sources;

    // What other features keep with the card on show; added at start-up.
    void add_card_part(std::shared_ptr<CardPart> part);
    std::vector<std::shared_ptr<CardPart>> card_parts() const { return card_parts_.get(); }

    // While set, the widget window holds the keyboard, or may take it: the doctor types into the widget.
    std::atomic<bool> editing{false};
    // While set (the setup window holds the widget back), the widget window stays hidden.
    std::atomic<bool> held{false};
    // A refresh is queued on the main thread and has not started yet.
    std::atomic<bool> refresh_queued{false};
    // The visible pill's frame, for the browser extension.
    Guarded<std::optional<Rect>> pill;

private:
    Guarded<std::vector<std::shared_ptr<CardPart>>> card_parts_;
};

}  // namespace quorvel::widget
