#pragma once
// The View: everything the widget page draws, rebuilt whole from the shared state after every change and sent as
// the event "view" (and answered to "current_view"). It also carries the sizes from which the core sizes the
// window, so the page's layout and the window always agree.
#include <cstdint>
#include <optional>
#include <string>

#include "app/widget/card.hpp"
#include "app/widget/geometry.hpp"
#include "app/widget/popmenu.hpp"
#include "base/json.hpp"

namespace quorvel {
class App;
}

namespace quorvel::widget {

// The inputs that other features hand the builder. Each carries the JSON that its owner writes for the page, and
// the few facts that the builder itself needs to choose and measure panels.
struct ConsultationInput {
    json::OrderedJson view;  // Written to "consultation" when the panel is shown.
    std::string label;
    std::size_t notes = 0;
    std::size_t pending_cards = 0;
    std::size_t pending_audios = 0;
    std::optional<bool> report_open;  // Present when the consultation has a report: whether its card is open.
    bool expanded = false;
    bool draft = false;
    bool added_open = false;    // The list of added notes is unfolded.
    bool editing_note = false;  // A note is being edited.
};

struct PageAudioInput {
    json::OrderedJson view;
    bool found = false;  // Its state is "found": the player is shown.
};

struct GuideInput {
    json::OrderedJson view;
    bool tall = false;
};

struct MissedInput {
    json::OrderedJson view;
    std::string title;
    std::size_t fields = 0;
};

struct TakeInput {
    std::int64_t recorded_seconds = 0;  // Whole seconds, pauses excluded.
    bool paused = false;
    bool pausable = false;
};

struct ViewInputs {
    CardView card;
    std::string mode_label = "Dictée";  // "Dictée" for plain dictation, else the report template's name.
    bool trusted = false;
    std::optional<PageAudioInput> page_audio;
    std::optional<ConsultationInput> consultation;
    std::optional<popmenu::PopMenu> menu;  // The open menu, rebuilt fresh when the widget is idle.
    std::optional<json::OrderedJson> history;
    std::optional<std::string> live_text;
    bool insert_waiting = false;
    std::optional<TakeInput> take;  // Only while recording.
    std::optional<std::string> acting_for;
    bool exam_button = false;
    json::OrderedJson reconfigure = json::OrderedJson::array();
    std::optional<MissedInput> missed;
    std::optional<GuideInput> guide;
    std::optional<Rect> screen;  // The monitor that the widget stands on; none when it cannot be read.
};

struct DossierView {
    std::string label;
    std::int64_t items = 0;
    bool expanded = false;
};

// The 32 keys of the page's record, in the order they are written.
struct View {
    std::string phase;
    std::string title;
    std::optional<std::string> message;
    std::optional<std::string> text;
    bool trusted = false;
    std::optional<std::int64_t> recording_seconds;
    bool paused = false;
    bool pausable = false;
    std::optional<DossierView> dossier;
    std::optional<json::OrderedJson> history;
    bool insert_waiting = false;
    std::string mode_label;
    std::uint64_t revision = 0;
    bool retry = false;
    bool alert = false;
    bool on_new_dossier = false;
    std::optional<CardAction> action;
    bool offer = false;
    std::optional<json::OrderedJson> consultation;
    std::optional<json::OrderedJson> page_audio;
    std::optional<std::string> live_text;
    std::optional<popmenu::PopMenu> menu;
    bool exam_button = false;
    std::optional<json::OrderedJson> guide;
    json::OrderedJson reconfigure = json::OrderedJson::array();
    std::optional<json::OrderedJson> missed;
    bool compact = false;
    std::optional<std::string> acting_for;
    double pill_width = 0;
    double pill_height = 0;
    double panel_height = 0;
    double status_height = 0;

    // Whether the guide's invitation is tall; not sent, but it sizes the window.
    bool guide_tall = false;
};

json::OrderedJson to_json(const View& view);
// The same record, with the history and the panels' JSON moved into it instead of copied: a long report and a
// history of hundreds of reports would otherwise be copied at every change. The view keeps its panels, each then
// holding null.
json::OrderedJson to_json_taking(View& view);

// The view of the given inputs. Pure.
View build(const ViewInputs& inputs);
// The same view, with the history and the panels' JSON moved over from the inputs, which keep the rest.
View build_taking(ViewInputs& inputs);

// The inputs of the shared state now: gathered from their owners, one lock at a time, except that the card and its
// retry are read together under the phase lock. Main thread: it asks the shell for the widget's monitor.
ViewInputs gather(App& app);
// The monitor that the widget stands on: the primary one until the doctor moved it, then the one that holds it.
// Main thread.
std::optional<Rect> widget_screen(App& app);
// The popup menu as the view shows it: none unless idle, and rebuilt so that its rows are current. Any thread.
std::optional<popmenu::PopMenu> shown_menu(App& app);

// The view of the shared state now, built from gather(app). Main thread.
View view(App& app);

// The visible widget's size for a view: the pill, and its status line and the panel above it.
Size visible_size(const View& view);

}  // namespace quorvel::widget
