#pragma once
// The guided tour explains the widget's buttons one at a time: a small bubble stands just above the widget (below
// it when there is no room above) with its arrow on the button, and the widget rings that button. The tour points
// only at buttons that the widget shows: the page measures them and sends their rectangles; this module decides
// which step shows, where the bubble goes, when it hides and when the tour ends. The bubble never takes the
// keyboard from the program in front.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/task_list.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::tour {

inline constexpr std::string_view window_label = "tour";
inline constexpr double bubble_width = 300;

struct Step {
    std::string_view id, title, text;
};
extern const std::array<Step, 11> steps;

using Targets = std::map<std::string, shell::Rect, std::less<>>;

struct Tour {
    bool started = false;
    std::size_t step = 0;  // steps.size(): past the last.
    std::string layout;
    Targets targets;
    bool covered = false;
    // The height of the bubble that shows; none while it is hidden or waits to be placed.
    std::optional<double> shown_height;
};

// Where the bubble goes for a widget frame, the screen, the target's x and width in the widget, and its height.
struct Placement {
    double x = 0, y = 0, arrow_x = 150;
    bool below = false;
    bool operator==(const Placement&) const = default;
};
Placement place(const shell::Rect& widget, const shell::Rect& screen, double target_x, double target_width,
                double height);

struct Hooks {
    std::function<void(App&)> close_history;  // The consultation history, which covers the widget.
    std::function<void(App&)> after_tour;     // The EHR configuration, when the setup asked for it.
};

struct State {
    Hooks hooks;
    Guarded<std::optional<Tour>> tour;
    std::atomic<bool> then_configure{false};
    TaskList tasks;  // The delayed starts and measures, which touch the widget: they end before the App does.
};

State& install(App& app);
void start(App& app);
// 0.7 s later, on a task of its own.
void start_soon(App& app);
void finish(App& app);
// After each view of the widget: its layout signature and whether its history or menu covers it. Main thread.
void widget_changed(App& app, const std::string& layout, bool covered);
// After the widget moved, by the doctor, the window manager or the agent: a bubble that shows goes along. Main thread.
void widget_moved(App& app);
bool running(App& app);
// Asks the delayed steps to stop, and those started meanwhile too, and waits for their end; before the App goes.
void stop(App& app);

// The pages' commands.
void targets_measured(App& app, Targets targets);
void ready(App& app);
void placed(App& app, double height);
void next(App& app);
void clicked(App& app, const std::string& id);

void add_commands(commands::Table& table);

}  // namespace quorvel::tour
