#include "app/installer/installer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "base/log.hpp"
#include "support/eventually.hpp"

namespace quorvel::installer {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view info_text =
    "framework       : 640.0.1\n"
    "================================================\n"
    "image-path      : /Users/d/Downloads/QuorvelAgent.dmg\r\n"
    "/dev/disk4\tGUID_partition_scheme\t\n"
    "/dev/disk4s1\tApple_HFS\t/Volumes/Quorvel Agent\n"
    "================================================\n"
    "image-path      : /Users/d/Downloads/QuorvelAgent (1).dmg\n"
    "/dev/disk5\tApple_HFS\t/Volumes/Quorvel Agent 1\n"
    "================================================\n"
    "image-path      : /Users/d/other.dmg\n"
    "/dev/disk6\tApple_HFS\t/Volumes/Quorvel Agent beta\n"
    "================================================\n"
    "no-path-here\n/dev/disk7\tApple_HFS\t/Volumes/Quorvel Agent\n";

TEST(Installer, ReadsImagesWithTheirFirstDeviceAndAnyMount) {
    auto images = parse_info(info_text);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0], (Image{"/Users/d/Downloads/QuorvelAgent.dmg", "/dev/disk4", "/Volumes/Quorvel Agent"}));
    EXPECT_EQ(images[1].device, "/dev/disk5");
    EXPECT_EQ(images[2].mount, "/Volumes/Quorvel Agent beta");
}

TEST(Installer, KnowsItsOwnVolumeOnly) {
    struct Case {
        std::string_view mount;
        bool ours;
    } cases[] = {{"/Volumes/Quorvel Agent", true},     {"/Volumes/Quorvel Agent 1", true},
                 {"/Volumes/Quorvel Agent 12", true},  {"/Volumes/Quorvel Agent ", false},
                 {"/Volumes/Quorvel Agent 1a", false}, {"/Volumes/Quorvel Agent beta", false},
                 {"/Volumes/Quorvel Agents", false}};
    for (const auto& test : cases) EXPECT_EQ(is_installer_volume(test.mount), test.ours) << test.mount;
}

TEST(Installer, DetachesBothCopiesAndTriesFourTimesInAllWhileOneStaysBusy) {
    TestClock clock;
    App app{clock};
    std::vector<std::string> detached;
    std::mutex mutex;
    install(app).tool = Tool{[] { return std::optional<std::string>(std::string(info_text)); },
                             [&](const std::string& device) {
                                 std::lock_guard lock(mutex);
                                 detached.push_back(device);
                                 return device == "/dev/disk4";
                             }};
    log::Capture log;
    auto started = clock.now();
    eject_soon(app);
    auto at = started + 2s;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(clock.await_wake_at(at));
        clock.advance(at - clock.now());
        at += 3s;
    }
    auto count = [&] {
        std::lock_guard lock(mutex);
        return detached.size();
    };
    EXPECT_TRUE(testing::eventually([&] { return count() >= 8; }));
    EXPECT_FALSE(clock.await_wake_at(started + 14s, 300ms));  // The fourth attempt was the last.
    stop(app);
    EXPECT_EQ(count(), 8u);  // Two images, four attempts, never the beta volume.
    EXPECT_TRUE(log.contains("installer disk image /dev/disk5: ejected false"));
    EXPECT_TRUE(log.contains("installer disk image /dev/disk4: ejected true"));
}

TEST(Installer, WithoutTheImageToolTheThreadEndsAtOnce) {
    TestClock clock;
    App app{clock};
    install(app);  // The real tool, which no Linux machine has.
    auto started = clock.now();
    eject_soon(app);
    ASSERT_TRUE(clock.await_wake_at(started + 2s));
    clock.advance(2s);
    EXPECT_FALSE(clock.await_wake_at(started + 5s, 300ms));  // No second attempt.
    stop(app);
}

// An eject loop started while the quit waits for another, held in the image tool, is asked to stop at once: it
// neither sleeps out its two seconds nor outlives the stop and the App that it reads.
TEST(Installer, AnEjectStartedWhileTheStopWaitsIsAskedToStopAtOnce) {
    TestClock clock;
    App app{clock};
    std::promise<void> release;
    std::atomic<int> infos = 0;
    install(app).tool = Tool{[&infos, released = release.get_future().share()]() -> std::optional<std::string> {
                                 if (++infos == 1) released.wait();  // The first heeds no stop until let go.
                                 return std::nullopt;
                             },
                             [](const std::string&) { return true; }};
    auto started = clock.now();
    eject_soon(app);
    ASSERT_TRUE(clock.await_wake_at(started + 2s));
    clock.advance(2s);
    ASSERT_TRUE(testing::eventually([&] { return infos == 1; }));
    eject_soon(app);  // Asleep on the clock until the stop asks it to end.
    ASSERT_TRUE(clock.await_waiters(1));
    std::thread stopping([&app] { stop(app); });
    ASSERT_TRUE(testing::eventually([&] { return clock.waiters() == 0; }));  // The stop is under way.
    eject_soon(app);
    EXPECT_FALSE(clock.await_waiters(1, 500ms));  // The last one never went to sleep.
    release.set_value();
    stopping.join();
    EXPECT_EQ(clock.waiters(), 0);  // Nothing of the installer is left once the stop returned.
    EXPECT_EQ(infos, 1);
    stop(app);  // Ends whatever a broken stop left behind, before the App goes.
}

}  // namespace
}  // namespace quorvel::installer
