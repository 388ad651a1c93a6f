/*
 * Checks how the login item and the saved "autostart" choice move together, at a start of the
 * agent and at a toggle. Each test begins with a program path installed in the app and no choice
 * saved, then drives on_start or toggle and reads three things: the saved choice, the real item
 * and the log.
 */
#include "app/autostart/autostart.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace quorvel::autostart {
namespace {

class AutostartTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the capture already listens during install,
    // and a check that a line is absent covers the whole test.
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
    // With the choice now saved as true, a second start takes the other branch and refreshes the
    // item.
    on_start(app);
    EXPECT_TRUE(log.contains("autostart refreshed"));
}

// The doctor moved the bundle between two sessions: the next start leads the login item to where it is now.
TEST_F(AutostartTest, AStartFromAMovedBundleLeadsTheLoginItemThere) {
    on_start(app);
    // A second App stands for the next session: it finds the choice and the item that the first
    // one left.
    App moved{clock};
    install(moved, desktop::LoginItem(), "/home/d/Autre dossier/Quorvel Agent.app/Contents/bin/a");
    on_start(moved);
    auto entry = files::read(desktop::LoginItem::default_place());
    ASSERT_TRUE(entry);
    // The path holds spaces, so the entry must carry it in quotes, as one program, up to the end
    // of the line.
    EXPECT_NE(entry->find("Exec=\"/home/d/Autre dossier/Quorvel Agent.app/Contents/bin/a\"\n"), std::string::npos)
        << *entry;
    EXPECT_EQ(entry->find("/home/d/Applications/"), std::string::npos) << *entry;
}

// The program's own path could not be read: no item that starts nothing is written, and the log says the enable
// failed instead of telling it done.
TEST_F(AutostartTest, AStartThatCannotNameItsProgramWritesNoItemAndSaysSo) {
    App unnamed{clock};
    install(unnamed, desktop::LoginItem(), {});
    on_start(unnamed);
    EXPECT_FALSE(enabled(unnamed));
    EXPECT_FALSE(std::filesystem::exists(desktop::LoginItem::default_place()));
    EXPECT_TRUE(log.contains("autostart: chemin du programme inconnu")) << log.text();
    EXPECT_FALSE(log.contains("autostart enabled"));
}

// The saved choice and the item disagree on purpose: a start neither removes the item nor
// refreshes it, and enabled reports the item, not the choice.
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
    // The start left the item on, so this first toggle turns it off and saves false, and the
    // second brings both back to true.
    toggle(app);
    EXPECT_FALSE(enabled(app));
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(false));
    toggle(app);
    EXPECT_TRUE(enabled(app));
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(true));
    EXPECT_TRUE(log.contains("autostart set to false"));
    EXPECT_TRUE(log.contains("autostart set to true"));

    // Replaces the check of the program's location for this app; the toggle that follows would
    // otherwise turn the item off.
    app.state<State>().temporary_location = [] { return true; };
    toggle(app);
    EXPECT_TRUE(enabled(app));
    EXPECT_TRUE(log.contains("autostart toggle ignored: temporary location"));
}

}  // namespace
}  // namespace quorvel::autostart
