/*
 * Follows a change of state to what the user sees: refresh queues work for the main thread, which
 * builds a view for the page and gives the window its frame. Tests change the card or a source,
 * run the posted work, then look at the views and frames that the fake shell recorded; some call
 * apply to do this directly, without the queue. The geometry tests rest on one rule: the widget is
 * held by its bottom-right corner and grows up and to the left from there.
 */
#include "app/widget/refresh.hpp"

#include <gtest/gtest.h>

#include "app/widget/card.hpp"
#include "app/widget/widget_fixture.hpp"
#include "base/log.hpp"

namespace quorvel::widget {
namespace {

using Refresh = testing::WidgetTest;

TEST_F(Refresh, QueuedRefreshesCoalesceIntoOneView) {
    for (int i = 0; i < 100; ++i) refresh(app);
    // One task for a hundred calls: a refresh that finds another still waiting adds nothing.
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_EQ(views().size(), 1u);
    refresh(app);
    EXPECT_EQ(shell.run_posted(), 1) << "a refresh after the view was built queues a new one";
}

TEST_F(Refresh, TheCoalescedViewShowsTheLastChange) {
    set_phase(app, Recording{clock.now()});
    set_phase(app, Transcribing{"Quorvel"});
    set_phase(app, Done{"Inséré"});
    auto view = shown_view();
    EXPECT_EQ(view["title"], "Inséré");
    // Three replacements raised the revision to 3, but only the last of them was ever built into a
    // view.
    EXPECT_EQ(view["revision"], 3);
    EXPECT_EQ(views().size(), 1u);
}

TEST_F(Refresh, AChangeWhileAViewIsBuiltQueuesAnother) {
    bool changed = false;
    // Called while a view is being gathered, which lets the test slip in a change at that very
    // moment. The exchange makes it happen once; otherwise each view would queue the next without
    // end.
    widget.sources.trusted = [&] {
        // Another thread shows a notice while the main thread gathers the view.
        if (!std::exchange(changed, true)) set_phase(app, Notice{"Copié"});
        return true;
    };
    set_phase(app, Done{"Inséré"});
    shell.run_posted();
    auto all = views();
    // The change must not be swallowed by the refresh already under way, or the page would go on
    // showing « Inséré ».
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.back()["title"], "Copié");
}

TEST_F(Refresh, ARefusedRefreshIsLoggedAndNotRetried) {
    log::Capture log;
    // From here on the shell accepts no more posted work.
    shell.quit();
    refresh(app);
    EXPECT_TRUE(log.contains("widget update not scheduled: the event loop has stopped"));
    EXPECT_EQ(shell.run_posted(), 0);
}

TEST_F(Refresh, UnchangedGeometryIsNotSentAgain) {
    set_phase(app, Done{"Inséré"});
    shell.run_posted();
    set_phase(app, Notice{"Copié"});  // The same size: a pill with a short status line.
    shell.run_posted();
    ASSERT_EQ(views().size(), 2u);
    // Two views but one frame request, since the second card has the same size. The offer below is
    // larger and needs another.
    EXPECT_EQ(shell.frame_requests("widget"), 1);
    set_phase(app, Offer{"Mise à jour", "Version 2"});
    shell.run_posted();
    EXPECT_EQ(shell.frame_requests("widget"), 2);
}

TEST_F(Refresh, TheWidgetKeepsItsMarginOrTheCornerItWasDraggedTo) {
    set_phase(app, Loading{"Chargement"});
    shell.run_posted();
    // 24 points from the edges for the visible widget, whose window is 4 points larger on each side.
    EXPECT_EQ(frame(), (Rect{1920 - 20 - 344, 1080 - 20 - 144, 344, 144}));
    // The window frame without its 4 points on each side: 344 x 144 becomes 336 x 136.
    EXPECT_EQ(pill_frame(app), (Rect{1920 - 24 - 336, 1080 - 24 - 136, 336, 136}));

    shell.set_primary_screen(Rect{0, 0, 960, 540});  // The same screen at scale 2.
    apply(app);
    EXPECT_EQ(frame(), (Rect{960 - 20 - 344, 540 - 20 - 144, 344, 144}));

    // With no screen to be read, the widget is placed as if on one of 1400 x 860.
    shell.set_primary_screen(std::nullopt);
    apply(app);
    EXPECT_EQ(frame(), (Rect{1400 - 20 - 344, 860 - 20 - 144, 344, 144}));
}

TEST_F(Refresh, AfterADragTheWidgetGrowsFromItsNewCorner) {
    shell.send_window_event("widget", shell::Moved{{456, 356, 344, 102}, /*dragged=*/true});
    // The position kept is the bottom-right corner, not the origin: 456 + 344 = 800 and 356 + 102
    // = 458.
    EXPECT_EQ(agent.widget_position.get(), (Point{800, 458}));
    EXPECT_EQ(pill_frame(app), (Rect{460, 360, 336, 94}));
    for (const auto& phase : {Phase(Loading{"Chargement"}), Phase(Offer{"Mise à jour", "Version 2"}), Phase(Idle{})}) {
        set_phase(app, phase);
        shell.run_posted();
        EXPECT_EQ(placement::corner_of(frame()), (Point{800, 458})) << page_name(phase);
    }
}

TEST_F(Refresh, ACardGrowingFromACornerNearTheEdgeStaysOnTheScreen) {
    shell.set_primary_screen(Rect{0, 0, 1280, 800});
    shell.send_window_event("widget", shell::Moved{{10, 10, 344, 102}, /*dragged=*/true});
    set_phase(app, Failed{"Ligne un\nLigne deux\nLigne trois\nLigne quatre", std::nullopt});
    shell.run_posted();
    // The corner lies at (354, 112). A card of 408 x 172 growing from there would start at (-54,
    // -60), so it is pushed back to the origin.
    EXPECT_EQ(frame(), (Rect{0, 0, 408, 172})) << "the card, its text and « Fermer » lie on the screen";
    EXPECT_EQ(pill_frame(app), (Rect{4, 4, 400, 164}));
    // The corner stays where the doctor put it: once the card is gone, the pill is back there.
    set_phase(app, Idle{});
    shell.run_posted();
    EXPECT_EQ(frame(), (Rect{10, 10, 344, 102}));
    // Pushing the card back changed only the frame; 10 + 344 and 10 + 102 are still the corner
    // that was dragged to.
    EXPECT_EQ(agent.widget_position.get(), (Point{354, 112}));
}

TEST_F(Refresh, TheWidgetStaysOnTheMonitorThatHoldsIt) {
    shell.set_primary_screen(Rect{0, 0, 1280, 800});
    shell.set_screen_of("widget", {1280, 0, 1920, 1080});
    // Dragged over the right edge.
    shell.send_window_event("widget", shell::Moved{{3000, 1000, 344, 102}, /*dragged=*/true});
    set_phase(app, Offer{"Mise à jour", "Version 2"});
    shell.run_posted();
    // The drag ended with the corner at (3344, 1102), beyond the second screen, so it is brought
    // back to that screen's own corner at (3200, 1080) and not to the primary one.
    EXPECT_EQ(placement::corner_of(frame()), (Point{1280 + 1920, 1080}));
}

TEST_F(Refresh, AWidgetNeverMovedStaysInTheCornerOfThePrimaryMonitor) {
    shell.set_primary_screen(Rect{0, 0, 1280, 800});
    // The screen that holds the window counts only after a drag. Without one, the corner stays 20
    // points inside the primary screen, at (1260, 780).
    shell.set_screen_of("widget", {1280, 0, 1920, 1080});  // Where the window manager first put the window.
    apply(app);
    EXPECT_EQ(placement::corner_of(frame()), (Point{1280 - 20, 800 - 20}));
}

TEST_F(Refresh, TheTallestConsultationPanelFitsOnTheScreenThatHoldsTheWidget) {
    // Everything that adds height is open at once, so the panel has to be cut to the screen.
    widget.sources.consultation = [] {
        ConsultationInput tallest;
        tallest.expanded = tallest.added_open = tallest.editing_note = true;
        tallest.report_open = true;
        tallest.notes = 3;
        tallest.pending_cards = 1;
        return tallest;
    };
    shell.set_primary_screen(Rect{0, 0, 1366, 768});
    apply(app);
    auto view = views().back();
    // The panel gets 620 points and the window 728: the 100 points beside the panel and 4 more at
    // top and bottom make up the difference.
    EXPECT_EQ(view["panelHeight"], 768 - 48 - 100);
    EXPECT_EQ(frame(), (Rect{1366 - 20 - 344, 20, 344, 768 - 40})) << "24 points from the top, as from the bottom";

    // Dragged onto a second, shorter monitor, the widget fits on that one.
    shell.set_screen_of("widget", {1366, 0, 1280, 720});
    shell.send_window_event("widget", shell::Moved{{2000, 300, 344, 102}, /*dragged=*/true});
    apply(app);
    view = views().back();
    EXPECT_EQ(view["panelHeight"], 720 - 48 - 100);
    EXPECT_EQ(frame().height, 720 - 40);
    // The corner dragged to is at y = 402, too high for a window of 680 points to grow from, so
    // the frame has to be moved down onto the screen.
    EXPECT_GE(frame().y, 0);
    EXPECT_LE(frame().y + frame().height, 720);
}

TEST_F(Refresh, NothingHappensWithoutAWindow) {
    shell.close_window("widget");
    apply(app);
    // apply has to cope with a window that is already closed, and ask for no frame.
    EXPECT_EQ(shell.frame_requests("widget"), 0);
}

TEST_F(Refresh, ARefreshKeepsTheKeyboardWhileTheDoctorTypesIntoTheWidget) {
    struct Row {
        std::string_view name;
        Phase phase;
        bool history;
        bool editing_note;
        bool given_back;
    };
    const Row rows[] = {
        {"nothing to type into", Idle{}, false, false, true},
        {"history search or agenda field", Idle{}, true, false, false},
        {"a note", Idle{}, false, true, false},
        {"a pending text", Failed{"Échec", "Rapport"}, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // This only queues the view. The sources and the keyboard are set below, before run_posted
        // builds it, so the view sees the whole row.
        set_phase(app, row.phase);
        widget.sources.history = [&]() -> std::optional<json::OrderedJson> {
            // An empty list of days is enough: what counts is that the history is there, not what
            // it contains.
            if (row.history) return json::OrderedJson{{"days", json::OrderedJson::array()}};
            return std::nullopt;
        };
        widget.sources.consultation = [&]() -> std::optional<ConsultationInput> {
            ConsultationInput consultation;
            consultation.editing_note = row.editing_note;
            return consultation;
        };
        take_keyboard(app);
        shell.run_posted();
        EXPECT_EQ(holds_keyboard(), !row.given_back);
    }
}

TEST_F(Refresh, LosingFocusGivesTheKeyboardBack) {
    take_keyboard(app);
    shell.send_window_event("widget", shell::FocusLost{});
    EXPECT_FALSE(holds_keyboard());
    // The editing flag has to fall together with the keyboard, or the widget would still count as
    // being typed into.
    EXPECT_FALSE(widget.editing);
}

TEST_F(Refresh, AHeldWidgetStaysHidden) {
    widget.held = true;
    apply(app);
    EXPECT_FALSE(shell.window("widget")->visible);
    // Clearing the flag shows nothing by itself; the next apply does.
    widget.held = false;
    apply(app);
    EXPECT_TRUE(shell.window("widget")->visible);
}

TEST_F(Refresh, TellsTheTourWhatTheWidgetLooksLike) {
    std::vector<std::pair<std::string, bool>> told;
    widget.sources.changed = [&](const std::string& signature, bool panel_open) {
        told.emplace_back(signature, panel_open);
    };
    set_phase(app, Loading{"Chargement"});
    shell.run_posted();
    ASSERT_EQ(told.size(), 1u);
    // The signature joins the window's size and the page name of the phase, "busy" for Loading.
    EXPECT_EQ(told[0], (std::pair<std::string, bool>{"344x144:busy", false}));
}

TEST_F(Refresh, TheRecordedTimeComesFromTheClockWithoutAPauseFeature) {
    set_phase(app, Recording{clock.now()});
    clock.advance(75s);
    // Nothing but the test clock moves here: 75 seconds after the start of the recording, the view
    // says 75.
    EXPECT_EQ(shown_view()["recordingSeconds"], 75);
}

TEST_F(Refresh, TheModeMenuIsRebuiltWhileIdle) {
    popmenu::open(app, {"ancien", {}});
    widget.sources.mode_menu = [] { return std::optional<popmenu::PopMenu>(popmenu::PopMenu{"Modes", {}}); };
    set_phase(app, Idle{});
    EXPECT_EQ(shown_view()["menu"]["title"], "Modes");
    // Without the source the menu opened at first is back, so the rebuilt one was only put in the
    // view and never replaced the open one.
    widget.sources.mode_menu = nullptr;
    refresh(app);
    EXPECT_EQ(shown_view()["menu"]["title"], "ancien");
}

TEST_F(Refresh, SmallPillMovesAreNotNoted) {
    EXPECT_TRUE(note_frame(app, {100, 100, 336, 94}));
    // Differences of 0.4 and 0.3 points are ignored; the half point of height below is enough to
    // be noted.
    EXPECT_FALSE(note_frame(app, {100.4, 99.6, 336.3, 94}));
    EXPECT_TRUE(note_frame(app, {100, 100, 336, 94.5}));
}

}  // namespace
}  // namespace quorvel::widget
