#include "app/autostart/autostart.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/temp_home.hpp"
#include "base/log.hpp"

namespace quorvel::autostart {
namespace {

class AutostartTest : public ::testing::Test {
protected:
    AutostartTest() { install(app, desktop::LoginItem(), "/home/d/Applications/Quorvel Agent.app/Contents/bin/a"); }

    testing::TempHome home;
    TestClock clock;
    App app{clock};
    log::Capture log;
};

TEST_F(AutostartTest, TheFirstStartTurnsTheLoginItemOn) {
    on_start(app);
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(true));
    EXPECT_TRUE(enabled(app));
    EXPECT_TRUE(log.contains("autostart enabled"));
    on_start(app);
    EXPECT_TRUE(log.contains("autostart refreshed"));
}

TEST_F(AutostartTest, AChoiceOfOffLeavesTheItemAloneAndTheMenuReadsTheRealState) {
    modes::save_state("autostart", false);
    ASSERT_TRUE(desktop::LoginItem().enable("/usr/bin/true"));  // Made again by other means.
    on_start(app);
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(false));
    EXPECT_TRUE(enabled(app));
    EXPECT_FALSE(log.contains("autostart enabled"));
    EXPECT_FALSE(log.contains("autostart refreshed"));
}

TEST_F(AutostartTest, TogglingTwiceComesBackAndATemporaryCopyTogglesNothing) {
    on_start(app);
    toggle(app);
    EXPECT_FALSE(enabled(app));
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(false));
    toggle(app);
    EXPECT_TRUE(enabled(app));
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(true));
    EXPECT_TRUE(log.contains("autostart set to false"));
    EXPECT_TRUE(log.contains("autostart set to true"));

    app.state<State>().temporary_location = [] { return true; };
    toggle(app);
    EXPECT_TRUE(enabled(app));
    EXPECT_TRUE(log.contains("autostart toggle ignored: temporary location"));
}

}  // namespace
}  // namespace quorvel::autostart
