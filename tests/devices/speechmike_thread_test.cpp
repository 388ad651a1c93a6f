/*
 * Runs the SpeechMike device thread through plugging, reading, unplugging and rescanning, and
 * checks the handler calls, the reports written to the device and the log. The thread waits on a
 * TestClock, so the test decides when a read times out or a pause ends. The handler notes its
 * calls in one guarded list, which tests compare whole, order included. Helpers that step the
 * thread take a counter, act, then wait for it to grow; results are looked at only after that.
 */
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "devices/scripted_hid.hpp"
#include "devices/speechmike.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace quorvel::speechmike {
namespace {

using hid::Bytes;
using hid::ScriptedDevice;
using Calls = std::vector<std::string>;

const hid::DeviceInfo premium{0x0911, 3100, 0xFFA0, 1, "/dev/hidraw3"};
const hid::DeviceInfo ambient{0x0911, 4000, 0xFFA0, 1, "/dev/hidraw5"};
const hid::DeviceInfo powermic{0x0554, 100, 0xFFA0, 1, "/dev/hidraw7"};

const Bytes event_mode{0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes led_on{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00};
const Bytes led_off{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

Bytes buttons(std::uint8_t held) { return {0x80, 0, 0, 0, 0, 0, 0, 0, held}; }

// The "speechmike" thread over a scripted bus, on a TestClock. Each helper moves the clock only once the thread
// waits where the helper expects it, and returns once the thread has gone round, so every step is exact.
class MicrophoneThread : public testing::Test {
protected:
    // The factory holds its own shared_ptr to the bus, while the handler holds a bare pointer to
    // the fixture, so the thread must end before the fixture does.
    void start() {
        thread = device::spawn(handler(), clock,
                               [bus = bus] { return Result<std::shared_ptr<hid::Bus>, std::string>(bus); });
    }
    // Runs even when an assertion ended the test early. The wait comes last, because the callbacks
    // use the fixture's members until the thread has finished.
    void TearDown() override {
        if (!thread.valid()) return;
        thread.request_stop();
        bus->shutdown();
        thread.wait();
    }

    session::Handler handler() {
        return {
            .connected =
                [this](std::optional<std::string_view> model) {
                    note(model ? "connected " + std::string(*model) : "disconnected");
                },
            .record =
                [this](session::Record r) {
                    note(r == session::Record::pressed    ? "pressed"
                         : r == session::Record::released ? "released"
                                                          : "lost");
                },
            .stop = [this] { note("stop"); },
            .led = [this] { return led.load(); },
        };
    }
    void note(std::string call) {
        calls.with([&](Calls& c) { c.push_back(std::move(call)); });
    }

    // Lets the current read time out and waits for the next one.
    void tick(const ScriptedDevice& mic) {
        // Counted before the clock moves: if counted after, the thread might already be in its
        // next read and the wait would ask for one read too many. With n = 1 this waits for read
        // 2.
        int n = mic.reads();
        clock.advance(session::read_timeout);
        ASSERT_TRUE(mic.await_reads(n + 1));
    }
    // The report itself ends the read, so the clock stands still. The next read shows that the
    // thread is finished with this report.
    void deliver(ScriptedDevice& mic, Bytes report) {
        int n = mic.reads();
        mic.send(std::move(report));
        ASSERT_TRUE(mic.await_reads(n + 1));
    }
    // Unplugs the microphone and waits until the thread has let it go.
    void unplug(ScriptedDevice& mic) {
        mic.unplug();
        ASSERT_TRUE(mic.await_closed());
    }
    // With no microphone open: waits for the pause after a pass, ends it, and waits for the next pass.
    void next_pass() {
        auto n = bus->scans().size();
        // Moving the clock before the thread waits would leave the pause to start at the later
        // time and run its full length, and the scans below would not come.
        ASSERT_TRUE(clock.await_waiters(1));
        clock.advance(device::rescan_interval);
        // A pass scans once for each vendor id, so with two ids and n = 2 this waits for 4 scans.
        // It does not wait for an open or a read, which tests await themselves.
        ASSERT_TRUE(bus->await_scans(n + device::vendor_ids.size()));
    }

    TestClock clock;
    std::shared_ptr<hid::ScriptedBus> bus = std::make_shared<hid::ScriptedBus>(clock);
    std::atomic<bool> led{false};  // Whether a take records, as the agent would answer.
    Guarded<Calls> calls;
    Task<void> thread;
};

TEST_F(MicrophoneThread, FindsAMicrophonePluggedInWithinOnePause) {
    start();
    // The first pass has found nothing, so the plug falls into the pause.
    ASSERT_TRUE(bus->await_scans(2));
    auto mic = bus->plug(premium);
    auto before = clock.now();
    next_pass();
    ASSERT_TRUE(mic->await_reads(1));
    // Only next_pass moved the clock, so this also pins rescan_interval to two seconds.
    EXPECT_EQ(clock.now() - before, 2s);
    EXPECT_EQ(calls.get(), Calls{"connected SpeechMike Premium"});
    // No LED report yet: the first read has not ended.
    EXPECT_EQ(mic->writes(), std::vector<Bytes>{event_mode});
}

TEST_F(MicrophoneThread, UnpluggedWhileHeldReleasesAndReconnectsOnTheNextPass) {
    log::Capture logs;
    auto mic = bus->plug(premium);
    start();
    ASSERT_TRUE(mic->await_reads(1));
    deliver(*mic, buttons(0x01));
    unplug(*mic);
    auto again = bus->plug(premium);
    next_pass();
    ASSERT_TRUE(again->await_reads(1));
    // One finished read brings the first LED report, led_off, into the writes checked below.
    tick(*again);
    // The held button ends as lost, not released, and before the disconnect. The extra parentheses
    // keep the macro from splitting the list at its commas.
    EXPECT_EQ(calls.get(), (Calls{"connected SpeechMike Premium", "pressed", "lost", "disconnected",
                                  "connected SpeechMike Premium"}));
    EXPECT_TRUE(logs.contains("speechmike: read stopped (device disconnected)"));
    EXPECT_TRUE(logs.contains("speechmike: SpeechMike Premium disconnected"));
    EXPECT_EQ(again->writes(), (std::vector<Bytes>{event_mode, led_off})) << "a new session sets event mode again";
}

TEST_F(MicrophoneThread, LedFollowsATakeBegunElsewhereWithinOneRead) {
    auto mic = bus->plug(premium);
    start();
    ASSERT_TRUE(mic->await_reads(1));
    tick(*mic);
    led = true;  // A take started from the keyboard.
    tick(*mic);
    // A second read with the LED unchanged must add no write.
    tick(*mic);
    led = false;
    tick(*mic);
    EXPECT_EQ(mic->writes(), (std::vector<Bytes>{event_mode, led_off, led_on, led_off}));
    EXPECT_EQ(calls.get(), Calls{"connected SpeechMike Premium"}) << "no button was touched";
}

TEST_F(MicrophoneThread, IdleCostIsOneScanPairEveryTwoSecondsAndOneReadEveryHundredMilliseconds) {
    start();
    ASSERT_TRUE(bus->await_scans(2));
    for (int i = 0; i < 30; ++i) next_pass();
    // The first pass and 30 more make 31, at two scans each: 62.
    EXPECT_EQ(bus->scans().size(), 2u * 31) << "one pass a pause, not a busy loop";
    for (auto vendor : bus->scans()) EXPECT_TRUE(vendor == 0x0911 || vendor == 0x0554) << vendor;

    auto mic = bus->plug(premium);
    next_pass();
    ASSERT_TRUE(mic->await_reads(1));
    for (int i = 0; i < 50; ++i) tick(*mic);
    EXPECT_EQ(mic->reads(), 51);
    EXPECT_EQ(mic->writes().size(), 2u) << "event mode and one LED report, none while nothing changes";
    EXPECT_EQ(bus->scans().size(), 2u * 32) << "no scanning while a microphone is served";
}

TEST_F(MicrophoneThread, IgnoresOtherVendorsInterfacesAndProducts) {
    const std::vector<hid::DeviceInfo> others{
        {0x046D, 0xC52B, 0xFFA0, 1, "/dev/hidraw0"},  // another vendor's device with the same usage
        {0x0911, 3100, 0x000C, 1, "/dev/hidraw1"},    // the SpeechMike's consumer-control interface
        {0x0911, 3100, 0xFFA0, 2, "/dev/hidraw2"},
        {0x0911, 9999, 0xFFA0, 1, "/dev/hidraw4"},  // a product of the vendor that is not a microphone
    };
    std::vector<std::shared_ptr<ScriptedDevice>> plugged;
    for (const auto& info : others) plugged.push_back(bus->plug(info));
    start();
    ASSERT_TRUE(bus->await_scans(2));
    next_pass();
    // A microphone that is found afterwards shows that the thread was still scanning, so the zero
    // opens below mean that the others were passed over.
    auto mic = bus->plug(powermic);
    next_pass();
    ASSERT_TRUE(mic->await_reads(1));
    for (const auto& other : plugged) EXPECT_EQ(other->opens(), 0) << other->info().path;
    EXPECT_EQ(calls.get(), Calls{"connected PowerMic 4"});
}

TEST_F(MicrophoneThread, ServesTheFirstOfTwoMicrophonesThenTheOther) {
    auto first = bus->plug(premium);
    auto second = bus->plug(ambient);
    start();
    ASSERT_TRUE(first->await_reads(1));
    tick(*first);
    EXPECT_EQ(second->opens(), 0);
    unplug(*first);
    next_pass();
    ASSERT_TRUE(second->await_reads(1));
    // No "lost" here, as no button was held when the first was unplugged.
    EXPECT_EQ(calls.get(), (Calls{"connected SpeechMike Premium", "disconnected", "connected SpeechMike Ambient"}));
}

TEST_F(MicrophoneThread, TriesAgainAMicrophoneThatCannotBeOpened) {
    log::Capture logs;
    auto mic = bus->plug(premium);
    mic->refuse_open("Device or resource busy");
    start();
    ASSERT_TRUE(mic->await_opens(1));
    next_pass();
    ASSERT_TRUE(mic->await_opens(2));
    mic->refuse_open("");
    next_pass();
    ASSERT_TRUE(mic->await_reads(1));
    int warnings = 0;
    // Counts the exact message, since one warning is expected for each refused open.
    for (const auto& line : logs.lines())
        warnings += line.message == "speechmike: SpeechMike Premium found but not opened (Device or resource busy)";
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(calls.get(), Calls{"connected SpeechMike Premium"});
}

TEST(MicrophoneWithoutHid, WarnsAndEndsTheThread) {
    log::Capture logs;
    TestClock clock;
    auto thread = device::spawn(
        {}, clock, [] { return Result<std::shared_ptr<hid::Bus>, std::string>(fail(std::string("no hidraw"))); });
    // A bus that fails still gives a valid thread. No stop is requested, so wait() returns only if
    // the thread ends by itself.
    ASSERT_TRUE(thread.valid());
    thread.wait();
    EXPECT_TRUE(logs.contains("speechmike: HID unavailable (no hidraw)"));
}

}  // namespace
}  // namespace quorvel::speechmike
