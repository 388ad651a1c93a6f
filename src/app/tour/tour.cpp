/*
 * Runs the guided tour as a loop between this module and two pages. A start stores an unstarted
 * Tour and asks the widget page to measure its buttons; the rectangles that come back choose the
 * step, whose text goes to both pages, and the bubble window is framed and shown only once its
 * real height arrives. The Tour is read and changed under its own lock, while window work is done
 * after the lock is released, mostly posted to the shell. Finishing clears the Tour, so
 * measurements or heights that arrive late find nothing to act on.
 */
#include "app/tour/tour.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/popmenu.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"

namespace quorvel::tour {

// The order here is the order of the tour. Each id must equal the key under which the widget page
// sends that button's rectangle and the name it reports on a click; a row whose id matches no
// rectangle is passed over.
const std::array<Step, 11> steps{{
    {"chip", "Modèle de rapport",
     "Choisissez ici le modèle de rapport avant de dicter. « Dictée » écrit vos mots tels quels là où se trouve votre "
     "curseur."},
    {"record", "Dicter",
     "Cliquez pour commencer à dicter, puis cliquez à nouveau pour terminer. Quorvel transcrit et rédige le rapport."},
    {"ctx", "Note",
     "Surlignez un texte dans n'importe quelle application, puis cliquez ici : il est ajouté comme note à la "
     "consultation."},
    {"patient", "Dossier patient",
     "Lit le dossier du patient ouvert dans votre navigateur (antécédents, traitements, allergies) et l'ajoute à la "
     "consultation."},
    {"capture", "Capture d'écran", "Sélectionnez une zone de l'écran : Quorvel la lit et l'ajoute à la consultation."},
    {"attach", "Fichier",
     "Ajoutez un PDF, un document Word ou une image : Quorvel le lit. Vous pouvez aussi le glisser sur le widget."},
    {"reports", "Insérer le rapport",
     "Place le rapport là où se trouve votre curseur, par exemple dans votre dossier patient. Hors consultation, "
     "choisissez parmi vos rapports récents."},
    {"history", "Rapports récents",
     "Retrouvez vos consultations récentes : reprenez-en une ou commencez-en une nouvelle."},
    {"dossier", "Détail du dossier",
     "Affiche ce que contient la consultation en cours : dictées, notes, photos et fichiers."},
    {"audio", "Réécouter", "Réécoutez les dictées du rapport ouvert dans votre navigateur."},
    {"logo", "Quorvel",
     "Ouvre Quorvel dans votre navigateur, avec tous vos rapports. Faites glisser le widget pour le déplacer."},
}};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view log_target = "quorvel_agent::tour";
// As a step it means that no button is left. It is not a valid index into steps, so a step is
// compared with it before its row is read.
constexpr std::size_t past_end = steps.size();
// Stands in for the height until the page has measured the bubble. It only settles the arrow and
// the side sent with the text; the window's frame waits for the real height.
constexpr double estimated_height = 130;

State& state_of(App& app) { return app.state<State>(); }
shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }

// A button that was not measured, or was measured with no width or height, counts as hidden. The
// index must be below past_end.
bool visible(const Tour& tour, std::size_t index) {
    auto found = tour.targets.find(steps[index].id);
    return found != tour.targets.end() && found->second.width > 0 && found->second.height > 0;
}

std::optional<std::size_t> first_visible(const Tour& tour, std::size_t from) {
    for (auto i = from; i < past_end; ++i)
        if (visible(tour, i)) return i;
    return std::nullopt;
}

// A copy of what the step needs, usable once the lock is released. The row counts in steps, index
// and count only among visible buttons: with rows 0, 1 and 3 visible and the tour at row 3, index
// is 2 and count is 3.
struct Current {
    std::size_t row, index, count;
    shell::Rect target;
};

// No result means that nothing can be pointed at now, not that the tour is over: the widget may be
// covered, or the button hidden for a while.
std::optional<Current> current_step(const Tour& tour) {
    if (!tour.started || tour.step >= past_end || tour.covered || !visible(tour, tour.step)) return std::nullopt;
    std::size_t index = 0, count = 0;
    for (std::size_t i = 0; i < past_end; ++i) {
        if (!visible(tour, i)) continue;
        ++count;
        if (i < tour.step) ++index;
    }
    return Current{tour.step, index, count, tour.targets.find(steps[tour.step].id)->second};
}

std::optional<Current> current(App& app) {
    return state_of(app).tour.with([](const auto& tour) { return tour ? current_step(*tour) : std::nullopt; });
}

json::OrderedJson step_view(const Current& step, const Placement& placement) {
    json::OrderedJson view;
    view["index"] = step.index;
    view["count"] = step.count;
    view["title"] = steps[step.row].title;
    view["text"] = steps[step.row].text;
    view["last"] = step.index + 1 == step.count;
    view["arrowX"] = placement.arrow_x;
    view["below"] = placement.below;
    return view;
}

// The free part of the monitor that holds the widget: with several monitors the bubble stays on the widget's own,
// and off the desktop's panels.
shell::Rect screen(App& app) {
    // Without a work area for the widget's window, a plain 1440 by 900 screen at the origin keeps
    // the placement computable.
    return shell_of(app).work_area_of(widget::window_label).value_or(shell::Rect{0, 0, 1440, 900});
}
std::optional<shell::Rect> widget_frame(App& app) { return shell_of(app).frame(widget::window_label); }

void emit_all(App& app, const std::string& event, const json::OrderedJson& payload) {
    shell_of(app).emit(std::string(window_label), event, shell::as_text(payload));
    shell_of(app).emit(widget::window_label, event, shell::as_text(payload));
}

// Without an id the payload is a JSON null, which clears the ring on the widget.
void focus(App& app, const std::optional<std::string_view>& id) {
    auto payload = id ? json::OrderedJson(std::string(*id)) : json::OrderedJson();
    shell_of(app).emit(widget::window_label, "tour_focus", shell::as_text(payload));
}

void measure(App& app) {
    shell_of(app).post([&app] { shell_of(app).emit(widget::window_label, "tour_measure", shell::JsonText{"null"}); });
}

// The bubble, made once: a transparent card without frame that never takes the keyboard.
bool bubble(App& app) {
    auto& shell = shell_of(app);
    auto label = std::string(window_label);
    if (shell.has_window(label)) return true;
    auto created = shell.create_window({.label = label,
                                        .page = "tour.html",
                                        .title = "Quorvel Agent",
                                        .size = {bubble_width, 160},
                                        .visible = false,
                                        .decorations = false,
                                        .transparent = true,
                                        .always_on_top = true,
                                        .skip_taskbar = true,
                                        .resizable = false});
    if (!created) {
        log::warn(log_target, "tour window: {}", created.error().message);
        return false;
    }
    (void)shell.make_panel(label, shell::PanelKind::widget);
    return true;
}

// The exchange takes the request as it reads it, so one request leads to one call of the hook even
// if the tour's end is reached twice.
void take_configure(App& app) {
    if (!state_of(app).then_configure.exchange(false)) return;
    if (const auto& after = state_of(app).hooks.after_tour) after(app);
}

void hide_window(App& app) {
    // Whether the window exists is looked up inside the posted work: a tour can end before any
    // bubble was made.
    shell_of(app).post([&app] {
        if (shell_of(app).has_window(std::string(window_label))) shell_of(app).hide(std::string(window_label));
    });
}

bool over(App& app) {
    return state_of(app).tour.with([](const auto& tour) { return tour && tour->started && tour->step >= past_end; });
}

void forget_shown(App& app) {
    state_of(app).tour.with([](auto& tour) {
        if (tour) tour->shown_height.reset();
    });
}

// Hiding after the last step is the end of the tour, so it turns into finish. Otherwise the Tour
// keeps its step, and a later measurement can bring the bubble back.
void hide_bubble(App& app) {
    if (over(app)) return finish(app);
    forget_shown(app);
    focus(app, std::nullopt);
    hide_window(app);
}

void show_step(App& app) {
    if (!state_of(app).tour.get()) return;
    auto step = current(app);
    if (!step) return hide_bubble(app);
    focus(app, steps[step->row].id);
    forget_shown(app);  // The page hides the bubble until it is placed again.
    Placement placement;
    if (auto frame = widget_frame(app))
        placement = place(*frame, screen(app), step->target.x, step->target.width, estimated_height);
    auto view = step_view(*step, placement);
    shell_of(app).post([&app, view] {
        if (bubble(app)) emit_all(app, "tour_step", view);
    });
}

// The work runs on the task's own thread, and is dropped when the sleep is cut short by a stop.
void after(App& app, Duration delay, std::string name, std::function<void()> work) {
    (void)state_of(app).tasks.spawn(std::move(name), [&app, delay, work = std::move(work)](std::stop_token stop) {
        if (app.clock().sleep_for(delay, stop)) work();
    });
}

}  // namespace

Placement place(const shell::Rect& widget, const shell::Rect& screen, double target_x, double target_width,
                double height) {
    double centre = widget.x + target_x + target_width * 0.5;
    // Centred on the widget, then shifted so that the arrow stays at least 26 from either end of
    // the 300 wide bubble. For a widget at x 1000, 400 wide, and a target at 10, 40 wide, the
    // centre is 1030: 1050 is brought down to 1004 and the arrow stands at 26.
    double x = std::clamp(widget.x + (widget.width - bubble_width) * 0.5, centre - 274, centre - 26);
    double lo = screen.x + 8;
    // std::clamp needs its low bound not above its high one, which a screen narrower than 316
    // would otherwise break.
    double hi = std::max(lo, screen.x + screen.width - 8 - bubble_width);
    x = std::clamp(x, lo, hi);
    // The bubble's bottom edge lies 2 inside the widget's frame: a widget at y 800 and a height of
    // 130 give 672. The arrow is clamped again because the screen's edge may have pushed the
    // bubble away from its target.
    Placement placement{x, widget.y + 4 - 2 - height, std::clamp(centre - x, 26.0, 274.0), false};
    if (placement.y < screen.y) {
        placement.y = widget.y + widget.height - 4 + 2;
        placement.below = true;
    }
    return placement;
}

State& install(App& app) { return app.manage<State>(); }

void start(App& app) {
    if (app.state<widget::Widget>().held) return;
    // The buttons are measured as the doctor will see them: without the popup menu or the history list, which
    // closing does not redraw by itself. The redraw goes out before the request to measure.
    (void)popmenu::take(app);
    if (const auto& close = state_of(app).hooks.close_history) close(app);
    widget::refresh(app);
    // Replaces a tour under way with a fresh one. It must be stored before the measurement is
    // asked for, since rectangles that arrive without a Tour are ignored.
    state_of(app).tour.set(Tour{});
    measure(app);
}

// Whether the widget is held is tested after the delay, not at this call.
void start_soon(App& app) {
    after(app, 700ms, "tour-start", [&app] { start(app); });
}

void finish(App& app) {
    // Taking the Tour out under the lock lets only one of several calls save and log the end. The
    // ring, the window and the pending configuration are dealt with even when no tour was there.
    bool existed = state_of(app).tour.with([](auto& tour) { return std::exchange(tour, std::nullopt).has_value(); });
    focus(app, std::nullopt);
    hide_window(app);
    if (existed) {
        modes::save_state("tour_done", true);
        log::info(log_target, "guided tour ended");
    }
    take_configure(app);
}

void widget_changed(App& app, const std::string& layout, bool covered) {
    bool counts = state_of(app).tour.with([&](auto& tour) {
        // Before the first step there is no bubble to correct, and the start has already asked for
        // a measurement.
        if (!tour || !tour->started) return false;
        bool changed = tour->layout != layout || tour->covered != covered;
        tour->layout = layout;
        tour->covered = covered;
        return changed;
    });
    // A redraw that leaves layout and cover as they were must not cause another round of
    // measuring.
    if (!counts) return;
    // The buttons moved with the layout: a move of the widget's re-places the bubble only once they are measured.
    forget_shown(app);
    if (covered) hide_bubble(app);
    measure(app);
}

void widget_moved(App& app) {
    // The height exists only while a bubble is shown, so moving the widget cannot bring up a
    // hidden one.
    auto height = state_of(app).tour.with([](const auto& tour) { return tour ? tour->shown_height : std::nullopt; });
    if (height) placed(app, *height);
}

// True from the start on, even before the first button has been measured.
bool running(App& app) { return state_of(app).tour.get().has_value(); }

void stop(App& app) { state_of(app).tasks.stop(); }

void targets_measured(App& app, Targets targets) {
    enum class Then { nothing, show, begin, none_visible };
    auto then = state_of(app).tour.with([&](auto& tour) {
        if (!tour) return Then::nothing;
        tour->targets = std::move(targets);
        if (tour->started) return Then::show;
        auto first = first_visible(*tour, 0);
        // With nothing to point at, the Tour is dropped without being saved as done, but a
        // configuration that waits for its end still goes ahead.
        if (!first) {
            tour.reset();
            return Then::none_visible;
        }
        tour->started = true;
        tour->step = *first;
        return Then::begin;
    });
    if (then == Then::none_visible) {
        log::info(log_target, "guided tour: no button to point at");
        return take_configure(app);
    }
    if (then == Then::begin) {
        modes::save_state("tour", true);
        log::info(log_target, "guided tour started");
    }
    // Outside the lock, because show_step takes it again. A tour already under way shows its same
    // step anew, with the new rectangles.
    if (then != Then::nothing) show_step(app);
}

// A page still loading can miss the step sent right after its window was made, so it asks for it
// once it can listen.
void ready(App& app) {
    if (state_of(app).tour.get()) show_step(app);
}

void placed(App& app, double height) {
    // The step may have been covered or ended since the page measured; its height is then of no
    // use.
    auto step = current(app);
    auto frame = widget_frame(app);
    if (!step || !frame) return;
    auto area = screen(app);
    // The page measured the bubble; no measure makes it taller than the screen it shows on.
    height = std::clamp(height, 0.0, std::max(area.height, 0.0));
    auto placement = place(*frame, area, step->target.x, step->target.width, height);
    state_of(app).tour.with([&](auto& tour) {
        if (tour) tour->shown_height = height;
    });
    auto view = step_view(*step, placement);
    shell_of(app).post([&app, view, placement, height] {
        if (!bubble(app)) return;
        auto& shell = shell_of(app);
        auto label = std::string(window_label);
        // The frame and the arrow are set before the window shows, so that it does not appear at
        // its former place.
        shell.set_frame(label, {placement.x, placement.y, bubble_width, height});
        emit_all(app, "tour_arrow", view);
        shell.show(label);
    });
}

void next(App& app) {
    bool finished = state_of(app).tour.with([](auto& tour) {
        if (!tour) return false;
        // The search starts after the current step, or at the first row if no step was begun. When
        // no visible button follows, the step becomes past_end and the tour finishes.
        auto from = tour->started ? tour->step + 1 : 0;
        tour->step = first_visible(*tour, from).value_or(past_end);
        tour->started = true;
        return tour->step >= past_end;
    });
    // A false result also stands for a missing tour, which must not go on to show a step.
    if (!state_of(app).tour.get()) return;
    if (finished) return finish(app);
    show_step(app);
}

void clicked(App& app, const std::string& id) {
    bool moved = state_of(app).tour.with([&](auto& tour) {
        // Only a click on the button being explained moves the tour on; clicks on other buttons
        // leave it where it is.
        if (!tour || !tour->started || tour->step >= past_end || steps[tour->step].id != id) return false;
        tour->step = first_visible(*tour, tour->step + 1).value_or(past_end);
        return true;
    });
    if (!moved) return;
    hide_bubble(app);
    // The click may change the widget, so the next step shows only from a new measurement half a
    // second later. If that was the last step, the tour has just finished and the answer is
    // ignored.
    after(app, 500ms, "tour-measure", [&app] { measure(app); });
}

}  // namespace quorvel::tour
