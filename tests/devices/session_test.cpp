/*
 * Tests the microphone session on a scripted device: button reports in, handler calls and output
 * reports out. One helper queues the reports, unplugs the device, runs the read loop until that
 * failure ends it, and hands back what was called and written. The LED is asked for through a
 * callback between reads, answered from a list. Log lines are captured where a failure shows
 * nowhere else.
 */
#include "devices/session.hpp"

#include "base/log.hpp"
#include "devices/scripted_hid.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quorvel::speechmike::session {
namespace {

using hid::Bytes;

const hid::DeviceInfo premium{0x0911, 3100, 0xFFA0, 1, "/dev/hidraw3"};

// A button report as the microphone sends it: 0x80, then the buttons in byte 8.
Bytes buttons(bool record, bool stop) {
    Bytes report(12, 0);
    report[0] = 0x80;
    // Record is bit 0x01 and stop bit 0x02, so both held together give 0x03.
    report[8] = std::uint8_t((record ? 0x01 : 0) | (stop ? 0x02 : 0));
    return report;
}
const Bytes none = buttons(false, false);
const Bytes rec = buttons(true, false);
const Bytes stp = buttons(false, true);
const Bytes both = buttons(true, true);

// Serves a scripted microphone that sends `reports` and is then unplugged, on the test's thread: every read
// returns at once, so no clock has to move.
struct Served {
    std::vector<std::string> calls;
    std::vector<Bytes> writes;
};

// Each question about the LED takes the next answer from `led`; once the list is used up the
// answer is off.
Served serve_reports(const std::vector<Bytes>& reports, std::deque<bool> led = {}, std::string write_error = {}) {
    TestClock clock;
    hid::ScriptedBus bus(clock);
    auto mic = bus.plug(premium);
    auto device = bus.open(premium);
    EXPECT_TRUE(device);
    mic->fail_writes(write_error);
    for (const auto& r : reports) mic->send(r);
    // Comes after the reports, which are read first; the read that then fails ends serve and so
    // lets this helper return.
    mic->unplug();
    Served served;
    Handler handler{
        .connected = {},
        .record =
            [&](Record r) {
                served.calls.push_back(r == Record::pressed ? "pressed" : r == Record::released ? "released" : "lost");
            },
        .stop = [&] { served.calls.push_back("stop"); },
        .led =
            [&] {
                bool on = !led.empty() && led.front();
                if (!led.empty()) led.pop_front();
                return on;
            },
    };
    serve(**device, handler);
    // Taken after serve has returned, so it holds every write of the session, the refused ones
    // included.
    served.writes = mic->writes();
    return served;
}

using Calls = std::vector<std::string>;

TEST(SpeechMikeSession, TurnsButtonReportsIntoCalls) {
    struct Row {
        const char* name;
        std::vector<Bytes> reports;
        Calls calls;
    };
    // Eight bytes end at index 7, so the button byte at index 8 is missing and the report has to
    // be skipped unread.
    Bytes short_report(rec.begin(), rec.begin() + 8);
    Bytes other_id = rec;
    other_id[0] = 0x00;
    // Reports carry the state of the buttons, while calls mark changes: three equal reports give
    // one press. Stop and record are tracked apart, so a stop in between does not break the hold.
    // An unplug while record is held gives "lost" instead of "released", which lets the listener
    // treat it differently from a short click.
    const std::vector<Row> rows{
        {"click", {rec, none}, {"pressed", "released"}},
        {"held record repeats no press", {rec, rec, rec, none}, {"pressed", "released"}},
        {"stop while record held", {rec, both, rec, none}, {"pressed", "stop", "released"}},
        {"stop held is one stop", {stp, stp, stp}, {"stop"}},
        {"stop pressed again", {stp, none, stp, none}, {"stop", "stop"}},
        {"8-byte report ignored", {short_report}, {}},
        {"report not starting with 0x80 ignored", {other_id}, {}},
        {"unplugged while record held", {rec}, {"pressed", "lost"}},
        {"unplugged while both held", {both}, {"pressed", "stop", "lost"}},
    };
    for (const auto& row : rows) EXPECT_EQ(serve_reports(row.reports).calls, row.calls) << row.name;
}

TEST(SpeechMikeSession, WritesEventModeThenTheLedOnEachChangeByteForByte) {
    const Bytes event_mode{0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes led_on{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00};
    const Bytes led_off{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Five reads (four reports and the failing one after the unplug does not ask): off off on on off.
    auto served = serve_reports({none, none, none, none, none}, {false, false, true, true, false});
    // Event mode goes out first. The first LED state is written even though it is off, as nothing
    // has been set yet; after that off, on, on, off adds a write for each change, two more.
    EXPECT_EQ(served.writes, (std::vector<Bytes>{event_mode, led_off, led_on, led_off}));
}

TEST(SpeechMikeSession, ReportsAFailedWriteOncePerWantedLedState) {
    log::Capture logs;
    // The wanted state is remembered even when its write fails. Three times on and twice off
    // therefore make two LED attempts, and with event mode that is three writes and three
    // warnings. The session also goes on reading after event mode was refused.
    auto served = serve_reports({none, none, none, none, none}, {true, true, true, false, false}, "broken pipe");
    EXPECT_EQ(served.writes.size(), 3u) << "event mode, on, off: a failed LED write is not repeated every read";
    std::vector<std::string> warnings;
    for (const auto& line : logs.lines())
        if (line.level == log::Level::warn) warnings.push_back(line.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"speechmike: event mode not set (broken pipe)",
                                                  "speechmike: LED not set (broken pipe)",
                                                  "speechmike: LED not set (broken pipe)"}));
}

TEST(SpeechMikeSession, LogsWhyReadingStopped) {
    // Has to exist before the session runs, so that the line is caught when it is logged.
    log::Capture logs;
    serve_reports({rec});
    EXPECT_TRUE(logs.contains("speechmike: read stopped (device disconnected)"));
}

}  // namespace
}  // namespace quorvel::speechmike::session
