/*
 * Checks how a program path is told apart as temporary or settled, how the app bundle around a
 * program is found, and how a staged bundle replaces an installed one. The path checks work on
 * plain strings, with one look at the running test program itself. The swap tests stand a bundle
 * in by a folder holding one version file, then read that file back to see which copy ended up
 * under the name, in the trash or nowhere.
 */
#include "app/location/location.hpp"

#include <gtest/gtest.h>

#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::location {
namespace {

namespace fs = std::filesystem;

TEST(Location, TellsTemporaryPlacesFromSettledOnes) {
    // The second path also lies under /Volumes, yet counts as translocated, so that folder alone
    // does not decide. "/VolumesX" and "/home/d/Volumes" show that Volumes has to be a whole
    // component at the root of the path.
    struct Case {
        std::string path;
        Location location;
    } cases[] = {
        {"/Volumes/Quorvel Agent/Quorvel Agent.app/Contents/bin/quorvel-agent", Location::disk_image},
        {"/Volumes/x/AppTranslocation/1/Quorvel Agent.app/Contents/bin/quorvel-agent", Location::translocated},
        {"/VolumesX/Quorvel Agent.app/Contents/bin/quorvel-agent", Location::settled},
        {"/home/d/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent", Location::settled},
        {"/home/d/Volumes/quorvel-agent", Location::settled},
    };
    for (const auto& test : cases) EXPECT_EQ(of(test.path), test.location) << test.path;
    EXPECT_EQ(current(), Location::settled);
}

TEST(Location, FindsTheBundleAroundTheProgram) {
    EXPECT_EQ(bundle_around("/a/Quorvel Agent.app/Contents/bin/quorvel-agent"), fs::path("/a/Quorvel Agent.app"));
    EXPECT_EQ(bundle_around("/usr/bin/quorvel-agent"), std::nullopt);
}

class Swap : public ::testing::Test {
protected:
    fs::path bundle(const std::string& name, const std::string& version) {
        auto path = folder / name;
        (void)files::write_atomic(path / "Contents/version", version);
        return path;
    }
    // Members are initialised in the order of declaration: home has to stand before folder, whose
    // initialiser asks paths::home().
    testing::TempHome home;
    fs::path folder = *paths::home() / "Applications";
};

TEST_F(Swap, TheStagingCopyTakesTheNameAndAnOlderCopyGoesToTheTrash) {
    auto target = bundle("Quorvel Agent.app", "old");
    auto staging = bundle(".Quorvel Agent.app.partial", "new");
    ASSERT_TRUE(swap_into_place(staging, target));
    EXPECT_EQ(files::read(target / "Contents/version").value_or(""), "new");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(folder / ".Quorvel Agent.app.old"));
    auto trashed = *paths::data_home() / "Trash/files/.Quorvel Agent.app.old";
    EXPECT_EQ(files::read(trashed / "Contents/version").value_or(""), "old");
    auto info = files::read(*paths::data_home() / "Trash/info/.Quorvel Agent.app.old.trashinfo").value_or("");
    // The path in the trash info is percent-encoded: the space becomes %20 while the slashes stay.
    // It names the place under the .old name, not the bundle's final name.
    EXPECT_NE(info.find("Path=" + folder.string() + "/.Quorvel%20Agent.app.old\n"), std::string::npos) << info;
}

TEST_F(Swap, WithoutAnOlderCopyNothingGoesToTheTrash) {
    auto staging = bundle(".Quorvel Agent.app.partial", "new");
    ASSERT_TRUE(swap_into_place(staging, folder / "Quorvel Agent.app"));
    EXPECT_EQ(files::read(folder / "Quorvel Agent.app/Contents/version").value_or(""), "new");
    EXPECT_FALSE(fs::exists(*paths::data_home() / "Trash/files"));
}

// The new copy cannot take the name (here it vanished before the swap): whatever stood there before is back.
TEST_F(Swap, AFailedSwapPutsTheOlderCopyBackAndSaysSo) {
    for (bool had_older : {true, false}) {
        SCOPED_TRACE(had_older ? "an older copy was there" : "nothing was there");
        auto target = folder / "Quorvel Agent.app";
        // The first round ends with the older copy restored here; without this removal the second
        // round would find it and not test an empty place.
        fs::remove_all(target);
        if (had_older) bundle("Quorvel Agent.app", "old");
        // The staging copy is not created in either round, which is what makes the swap fail.
        auto swapped = swap_into_place(folder / ".Quorvel Agent.app.partial", target);
        ASSERT_FALSE(swapped);
        EXPECT_NE(swapped.error().find(target.string()), std::string::npos) << swapped.error();
        EXPECT_EQ(swapped.error().ends_with("L'ancienne version est remise en place."), had_older) << swapped.error();
        EXPECT_EQ(files::read(target / "Contents/version").value_or("none"), had_older ? "old" : "none");
        EXPECT_FALSE(fs::exists(folder / ".Quorvel Agent.app.old"));
        // Not even the trash folder may appear: an older copy is thrown away only once the new one
        // has taken the name.
        EXPECT_FALSE(fs::exists(*paths::data_home() / "Trash"));
    }
}

}  // namespace
}  // namespace quorvel::location
