// The EHR page of the setup window: its rows, its beginning beside the widget, and how it ends.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/setup/setup.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "build_settings.hpp"

namespace quorvel::setup {

namespace {

using namespace std::chrono_literals;
using S = CheckState;

constexpr std::string_view log_target = "quorvel_agent::setup";
// The EHR guide looks at the page in front once the window has moved and the widget shows.
constexpr auto configure_after = 700ms;
// The setup window's room beside the widget: at most this size, and this far from the monitor's edges.
constexpr double page2_width = 420, page2_height = 640, page2_margin = 16;

State& state_of(App& app) { return app.state<State>(); }
shell::Shell& shell_of(App& app) { return app.state<widget::Widget>().shell; }

// Only the JSON value true counts; a string "true" or a number does not.
bool saved_true(std::string_view key) { return modes::saved_state(key) == json::Json(true); }

// The state used when the fact does not hold is the caller's choice: with S::optional an open row
// stays visible but any_todo() passes over it.
Check row(std::string id, std::string title, bool ok, std::string done, S otherwise, std::string todo) {
    return {std::move(id), std::move(title), ok ? S::ok : otherwise, ok ? std::move(done) : std::move(todo),
            std::nullopt};
}

// The facts of this moment; an EHR screen in front is remembered for the rest of the run.
DpiFacts facts(App& app) {
    auto progress = ehr_progress(app);
    // The flag is only ever raised here, so the row stays ticked after the doctor moves to another
    // page.
    if (progress.ehr_in_front) state_of(app).ehr_seen.store(true);
    return {.tour_done = saved_true("tour_done"),
            .ehr_seen = state_of(app).ehr_seen.load(),
            .mapping_done = progress.mapping_done,
            .insert_ok = saved_true("dpi_insert_ok")};
}

bool any_todo(const std::vector<Check>& rows) {
    return std::ranges::any_of(rows, [](const Check& check) { return check.state == S::todo; });
}

// Once everything is done the desktop draws the doctor's eye to the window, a single time a run.
void announce_ready(App& app) {
    // The exchange comes before the window test, so the single announcement is spent even when no
    // window is there to receive it.
    if (state_of(app).ready_announced.exchange(true)) return;
    auto& shell = shell_of(app);
    if (shell.has_window(std::string(window_label))) shell.request_attention(std::string(window_label));
}

// Out of the widget's way, on the monitor that holds the window; left where it is when no monitor answers.
void move_beside_widget(App& app) {
    auto& shell = shell_of(app);
    const std::string label(window_label);
    if (!shell.has_window(label)) return;
    auto monitor = shell.screen_of(label);
    if (!monitor) monitor = shell.primary_screen();
    if (!monitor) return;
    shell.set_frame(label, page2_frame(*monitor, shell.frame("widget")));
}

void start_tour_then_configure(App& app) {
    if (!app.has<tour::State>()) return log::info(log_target, "setup page 2: the guided tour is not connected");
    // Raised ahead of the test below, so it is in place both for a tour already running and for
    // one that starts now. dpi_skip() lowers it again.
    app.state<tour::State>().then_configure.store(true, std::memory_order_release);
    if (!tour::running(app)) tour::start_soon(app);
}

void configure_soon(App& app) {
    (void)state_of(app).tasks.spawn("setup-configure", [&app](std::stop_token stop) {
        // The guide follows only if the sleep reports that it ran to its end; it takes the stop
        // token, so stopping the tasks can cut the wait short.
        if (app.clock().sleep_for(configure_after, stop)) after_tour(app);
    });
}

}  // namespace

// The type is tested first because get_ref throws on a value that is not a string. "started" reads
// as pending, and an unknown text gives none, which dpi_begin() and dpi_later() treat as nothing
// to do.
std::optional<DpiSetup> saved_dpi_setup() {
    auto saved = modes::saved_state("dpi_setup");
    if (!saved.is_string()) return std::nullopt;
    const auto& text = saved.get_ref<const std::string&>();
    if (text == "pending" || text == "started") return DpiSetup::pending;
    if (text == "skipped") return DpiSetup::skipped;
    if (text == "done") return DpiSetup::done;
    return std::nullopt;
}

std::string_view name_of(Page2Start start) {
    switch (start) {
        case Page2Start::tour: return "Tour";
        case Page2Start::configure: return "Configure";
        case Page2Start::nothing: return "Nothing";
    }
    return "Nothing";
}

// An earlier beginning in this run outweighs everything else. On a first one, an unfinished tour
// comes first even when the mapping is done; with the tour done, only a missing mapping leads to
// the guide.
Page2Start decide_start(bool begun_before, bool tour_done, bool mapping_done) {
    if (begun_before) return Page2Start::nothing;
    if (!tour_done) return Page2Start::tour;
    return mapping_done ? Page2Start::nothing : Page2Start::configure;
}

std::vector<Check> dpi_rows(const DpiFacts& facts) {
    // A finished mapping also ticks the "ehr" row, because ehr_seen is lost at a restart. The copy
    // and delete rows both hang on this one fact and turn together, and an insert counts only
    // alongside it.
    const bool mapped = facts.mapping_done;
    return {
        row("tour", "Découvrir le widget", facts.tour_done, "Visite terminée.", S::optional,
            "Facultatif. Suivez les bulles au-dessus du widget : elles présentent chacun de ses boutons."),
        row("ehr", "Ouvrir votre logiciel de dossier patient", facts.ehr_seen || mapped, "Ouvert dans le navigateur.",
            S::todo, "Dans Chrome ou Edge, ouvrez une consultation, comme pour écrire un rapport."),
        row("case", "Recopier une fausse consultation dans votre logiciel", mapped, "Recopiée.", S::todo,
            "Le guide affiche les éléments d'une consultation fictive : placez chacun dans la case où vous "
            "l'écririez."),
        row("delete", "Supprimer la consultation de test", mapped, "Supprimée.", S::todo,
            "Pour qu'aucune donnée fictive ne reste dans votre logiciel. Le guide vérifie qu'elle a disparu."),
        row("insert", "Tester sur une vraie consultation", facts.insert_ok && mapped, "Quorvel a rempli vos cases.",
            S::todo,
            fmt::format("Dans une vraie consultation, cliquez sur « Insérer » : Quorvel remplit vos cases. Un souci ? "
                        "Écrivez à {}.",
                        build::support_address)),
    };
}

// On a 1920x1080 monitor at 0,0 with the widget centred at x = 300, the window goes right: x =
// 1920 - 16 - 420 = 1484, y = 16, size 420x640. On a monitor 400 wide the width shrinks to 368.
// With no widget, or one centred exactly in the middle, it goes left at x = 16.
shell::Rect page2_frame(const shell::Rect& monitor, const std::optional<shell::Rect>& widget) {
    const double width = std::min(monitor.width - 2 * page2_margin, page2_width);
    const double height = std::min(monitor.height - 2 * page2_margin, page2_height);
    const bool widget_on_left = widget && monitor.x + monitor.width / 2 > widget->x + widget->width / 2;
    const double x = widget_on_left ? monitor.x + monitor.width - page2_margin - width : monitor.x + page2_margin;
    return {x, monitor.y + page2_margin, width, height};
}

std::vector<Check> dpi_status(App& app) {
    auto rows = dpi_rows(facts(app));
    if (!any_todo(rows)) announce_ready(app);
    return rows;
}

// Can be called again: the window is placed and the widget released each time, but page2_begun
// lets only the first call of a run start the tour or the guide.
void dpi_begin(App& app) {
    if (saved_dpi_setup() != DpiSetup::pending) return;
    move_beside_widget(app);
    // on_start() in setup.cpp may have held the widget back; it has to show now, since the tour
    // and the guide work with it on screen.
    app.state<widget::Widget>().held = false;
    widget::refresh(app);
    const bool mapping_done = ehr_progress(app).mapping_done;
    const bool begun_before = state_of(app).page2_begun.exchange(true);
    auto start = decide_start(begun_before, saved_true("tour_done"), mapping_done);
    log::info(log_target, "setup page 2: {}", name_of(start));
    if (start == Page2Start::tour) start_tour_then_configure(app);
    if (start == Page2Start::configure) configure_soon(app);
}

bool dpi_finish(App& app) {
    // Goes through dpi_status(), so the facts are read anew at the click and not taken from the
    // rows the page last showed. False leaves the window open and saves nothing.
    if (any_todo(dpi_status(app))) return false;
    modes::save_state("dpi_setup", "done");
    log::info(log_target, "setup page 2: terminée");
    close_then(app, false);
    return true;
}

void dpi_skip(App& app) {
    modes::save_state("dpi_setup", "skipped");
    log::info(log_target, "setup page 2: passée");
    // Without this, a tour still running would go on into the guide the doctor has just declined.
    if (app.has<tour::State>()) app.state<tour::State>().then_configure.store(false, std::memory_order_release);
    if (const auto& drop = state_of(app).hooks.drop_ehr_invite) drop(app);
    // Asks for the tour once the window is gone; tour_if_asked() drops the request when a tour is
    // already on record.
    close_then(app, true);
}

void dpi_later(App& app) {
    // Only a pending setup becomes skipped, so a saved "done" is not overwritten. Unlike
    // dpi_skip(), this asks for no tour and leaves the invitation alone.
    if (saved_dpi_setup() != DpiSetup::pending) return;
    modes::save_state("dpi_setup", "skipped");
    log::info(log_target, "setup page 2: passée (« Plus tard »)");
    close_then(app, false);
}

void on_mapped_insert(App& app) {
    // Holds the test and the write together, so two inserts ending at once save and log the first
    // success a single time.
    std::lock_guard once(state_of(app).insert_note);
    if (saved_true("dpi_insert_ok")) return;
    modes::save_state("dpi_insert_ok", true);
    log::info(log_target, "setup page 2: premier « Insérer » par le mapping réussi");
}

void after_tour(App& app) {
    if (const auto& after = state_of(app).hooks.ehr_after_tour)
        after(app);
    else
        log::info(log_target, "setup page 2: the EHR guide is not connected");
}

}  // namespace quorvel::setup
