/*
 * Tests the foot control on a scripted HID bus at two levels. The first test runs the read loop on
 * the test's own thread over queued reports and compares the calls it makes. The fixture tests
 * spawn the device thread, which finds, opens, reads and finds again the pedals, while the test
 * moves the clock and waits for reads to be counted, so that each step has happened before the
 * next begins.
 */
#include "devices/foot.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "devices/scripted_hid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::speechmike::foot {
namespace {

using hid::Bytes;
using Calls = std::vector<std::string>;

const hid::DeviceInfo pedals{0x0911, 0x1844, 1, 4, "/dev/hidraw9"};

TEST(FootControl, ReportsWhetherAnyPedalIsHeld) {
    struct Row {
        const char* name;
        std::vector<Bytes> reports;
        Calls calls;
    };
    // Calls mark changes between no bit set and some bit set in the whole report. Going from 0x01
    // to 0x03 keeps a pedal down and calls nothing, and an unplug while held still gives the
    // release, so a listener is not left in the held state.
    const std::vector<Row> rows{
        {"press and release", {{0x01, 0x00}, {0x00, 0x00}}, {"held", "released"}},
        {"a second pedal added is no second press", {{0x01, 0x00}, {0x03, 0x00}, {0x00, 0x00}}, {"held", "released"}},
        {"a pedal in another byte", {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x00}}, {"held", "released"}},
        {"all zeros from the start", {{0x00, 0x00}}, {}},
        {"unplugged while held", {{0x02}}, {"held", "released"}},
    };
    for (const auto& row : rows) {
        TestClock clock;
        hid::ScriptedBus bus(clock);
        auto device = bus.plug(pedals);
        auto opened = bus.open(pedals);
        ASSERT_TRUE(opened);
        for (const auto& r : row.reports) device->send(r);
        // Queued behind the reports: they are read first, then the failing read ends serve, which
        // would otherwise wait for more.
        device->unplug();
        Calls calls;
        serve(**opened, {.connected = {}, .held = [&](bool held) { calls.push_back(held ? "held" : "released"); }});
        EXPECT_EQ(calls, row.calls) << row.name;
    }
}

class FootThread : public testing::Test {
protected:
    void start() {
        thread = device::spawn({
                                   .connected = [this](bool present) { note(present ? "connected" : "disconnected"); },
                                   .held = [this](bool held) { note(held ? "held" : "released"); },
                               },
                               clock, [bus = bus] { return Result<std::shared_ptr<hid::Bus>, std::string>(bus); });
    }
    void TearDown() override {
        // A test that stopped before start() has no thread to wait for.
        if (!thread.valid()) return;
        // The stop request and the bus shutdown come before the wait, because nobody advances the
        // clock any more and a read waiting on it would not time out. The wait itself keeps the
        // members alive until the last callback has used them.
        thread.request_stop();
        bus->shutdown();
        thread.wait();
    }
    void note(std::string call) {
        calls.with([&](Calls& c) { c.push_back(std::move(call)); });
    }

    TestClock clock;
    std::shared_ptr<hid::ScriptedBus> bus = std::make_shared<hid::ScriptedBus>(clock);
    // Guarded because the device thread adds calls while the test reads them.
    Guarded<Calls> calls;
    Task<void> thread;
};

TEST_F(FootThread, ReadsEveryHalfSecondWhileNoPedalMoves) {
    auto foot = bus->plug(pedals);
    start();
    ASSERT_TRUE(foot->await_reads(1));
    for (int i = 1; i <= 20; ++i) {
        clock.advance(read_timeout);
        // One read was under way before the loop, so after i timeouts the count is i + 1, ending
        // at 21. Waiting here keeps two advances from falling into one read.
        ASSERT_TRUE(foot->await_reads(i + 1));
    }
    EXPECT_EQ(foot->reads(), 21);
    EXPECT_EQ(calls.get(), Calls{"connected"});
    EXPECT_TRUE(foot->writes().empty()) << "the foot control takes no output report";
}

TEST_F(FootThread, ReleasesADisconnectedPedalAndFindsTheFootControlAgain) {
    log::Capture logs;
    // Same as the pedals in its first three values but not in the fourth, and plugged in first, so
    // a match on the first three would open the wrong interface.
    const hid::DeviceInfo keyboard_interface{0x0911, 0x1844, 1, 6, "/dev/hidraw8"};
    auto other = bus->plug(keyboard_interface);
    auto foot = bus->plug(pedals);
    start();
    ASSERT_TRUE(foot->await_reads(1));
    foot->send({0x01});
    // A second read means the first report has been taken before the unplug.
    ASSERT_TRUE(foot->await_reads(2));
    foot->unplug();
    ASSERT_TRUE(foot->await_closed());
    auto again = bus->plug(pedals);
    // The thread must already be waiting for its next scan; an advance made before that would not
    // count towards the interval.
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(rescan_interval);
    ASSERT_TRUE(again->await_reads(1));
    EXPECT_EQ(calls.get(), (Calls{"connected", "held", "released", "disconnected", "connected"}));
    EXPECT_EQ(other->opens(), 0);
    for (auto vendor : bus->scans()) EXPECT_EQ(vendor, 0x0911);
    EXPECT_TRUE(logs.contains("foot control: read stopped (device disconnected)"));
}

}  // namespace
}  // namespace quorvel::speechmike::foot
