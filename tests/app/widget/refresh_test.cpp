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
    EXPECT_EQ(main_thread.queued(), 1u);
    main_thread.run();
    EXPECT_EQ(window.views.size(), 1u);
    refresh(app);
    EXPECT_EQ(main_thread.queued(), 1u) << "a refresh after the view was built queues a new one";
}

TEST_F(Refresh, TheCoalescedViewShowsTheLastChange) {
    set_phase(app, Recording{clock.now()});
    set_phase(app, Transcribing{"Quorvel"});
    set_phase(app, Done{"Inséré"});
    EXPECT_EQ(main_thread.queued(), 1u);
    EXPECT_EQ(shown_view()["title"], "Inséré");
    EXPECT_EQ(shown_view()["revision"], 3);
    EXPECT_EQ(window.views.size(), 1u);
}

TEST_F(Refresh, AChangeWhileAViewIsBuiltQueuesAnother) {
    window.on_emit = [&] {
        window.on_emit = nullptr;
        set_phase(app, Notice{"Copié"});
    };
    set_phase(app, Done{"Inséré"});
    main_thread.run();
    ASSERT_EQ(window.views.size(), 2u);
    EXPECT_EQ(window.views.back()["title"], "Copié");
}

TEST_F(Refresh, ARefusedRefreshIsLoggedAndTheNextOneIsQueued) {
    log::Capture log;
    main_thread.refuse(true);
    refresh(app);
    EXPECT_TRUE(log.contains("widget update not scheduled: event loop closed"));
    main_thread.refuse(false);
    refresh(app);
    EXPECT_EQ(main_thread.queued(), 1u);
}

TEST_F(Refresh, UnchangedGeometryIsNotSentAgain) {
    set_phase(app, Done{"Inséré"});
    main_thread.run();
    set_phase(app, Notice{"Copié"});  // Same size: a short status line.
    main_thread.run();
    ASSERT_EQ(window.views.size(), 2u);
    EXPECT_EQ(window.frames.size(), 1u);
    set_phase(app, Offer{"Mise à jour", "Version 2"});
    main_thread.run();
    EXPECT_EQ(window.frames.size(), 2u);
}

TEST_F(Refresh, ARefusedFrameIsAskedForAgain) {
    window.refuse_frames = true;
    apply(app);
    apply(app);
    EXPECT_EQ(window.frames.size(), 2u);
    window.refuse_frames = false;
    apply(app);
    apply(app);
    EXPECT_EQ(window.frames.size(), 3u);
}

TEST_F(Refresh, TheWidgetKeepsItsMarginOrTheCornerItWasDraggedTo) {
    set_phase(app, Loading{"Chargement"});
    main_thread.run();
    // 24 points from the edges for the visible widget, whose window is 4 points larger on each side.
    EXPECT_EQ(window.frames.back(), (Rect{1920 - 20 - 344, 1080 - 20 - 144, 344, 144}));
    EXPECT_EQ(pill_frame(app), (Rect{1920 - 24 - 336, 1080 - 24 - 136, 336, 136}));

    agent.widget_position.set(Point{800, 600});
    apply(app);
    EXPECT_EQ(window.frames.back(), (Rect{800 - 344, 600 - 144, 344, 144}));

    agent.widget_position.set(std::nullopt);
    window.monitor.reset();
    apply(app);
    EXPECT_EQ(window.frames.back(), (Rect{1400 - 344, 860 - 144, 344, 144}));
}

TEST_F(Refresh, NothingHappensWithoutAWindow) {
    window.present = false;
    apply(app);
    EXPECT_TRUE(window.views.empty() && window.frames.empty());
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
        set_phase(app, row.phase);
        widget.sources.history = [&]() -> std::optional<json::OrderedJson> {
            if (row.history) return json::OrderedJson{{"days", json::OrderedJson::array()}};
            return std::nullopt;
        };
        widget.sources.consultation = [&]() -> std::optional<ConsultationInput> {
            ConsultationInput consultation;
            consultation.editing_note = row.editing_note;
            return consultation;
        };
        window.keyboard_returns = 0;
        widget.editing = true;
        main_thread.run();
        EXPECT_EQ(window.keyboard_returns, row.given_back ? 1 : 0);
        EXPECT_EQ(widget.editing, !row.given_back);
    }
}

TEST_F(Refresh, AHeldWidgetStaysHidden) {
    widget.held = true;
    apply(app);
    EXPECT_EQ(window.hidden, 1);
    EXPECT_EQ(window.shown, 0);
    widget.held = false;
    apply(app);
    EXPECT_EQ(window.shown, 1);
}

TEST_F(Refresh, TellsTheTourWhatTheWidgetLooksLike) {
    std::vector<std::pair<std::string, bool>> told;
    widget.sources.changed = [&](const std::string& signature, bool panel_open) {
        told.emplace_back(signature, panel_open);
    };
    set_phase(app, Loading{"Chargement"});
    main_thread.run();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (std::pair<std::string, bool>{"344x144:busy", false}));
}

TEST_F(Refresh, TheRecordedTimeComesFromTheClockWithoutAPauseFeature) {
    set_phase(app, Recording{clock.now()});
    clock.advance(75s);
    EXPECT_EQ(shown_view()["recordingSeconds"], 75);
}

TEST_F(Refresh, TheModeMenuIsRebuiltWhileIdle) {
    popmenu::open(app, {"ancien", {}});
    widget.sources.mode_menu = [] { return std::optional<popmenu::PopMenu>(popmenu::PopMenu{"Modes", {}}); };
    set_phase(app, Idle{});
    EXPECT_EQ(shown_view()["menu"]["title"], "Modes");
    widget.sources.mode_menu = nullptr;
    refresh(app);
    EXPECT_EQ(shown_view()["menu"]["title"], "ancien");
}

TEST_F(Refresh, SmallPillMovesAreNotNoted) {
    EXPECT_TRUE(note_frame(app, {100, 100, 336, 94}));
    EXPECT_FALSE(note_frame(app, {100.4, 99.6, 336.3, 94}));
    EXPECT_TRUE(note_frame(app, {100, 100, 336, 94.5}));
}

}  // namespace
}  // namespace quorvel::widget
