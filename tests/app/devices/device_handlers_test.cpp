// The dictation microphone's buttons and the foot control as the doctor uses them, through the device threads on a
// scripted HID bus, the main thread's queue and a dictation that starts and ends takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../wiring/agent_fixture.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/saved_state.hpp"
#include "app/widget/card.hpp"
#include "app/wiring/devices.hpp"
#include "app/wiring/events.hpp"
#include "app/wiring/seams.hpp"
#include "base/log.hpp"
#include "devices/scripted_hid.hpp"
#include "devices/session.hpp"
#include "devices/speechmike.hpp"

namespace quorvel::testing {
namespace {

using hid::Bytes;

const hid::DeviceInfo premium{0x0911, 3100, 0xFFA0, 1, "/dev/hidraw-mic"};
const hid::DeviceInfo foot_control{0x0911, 0x1844, 1, 4, "/dev/hidraw-foot"};

Bytes bytes_of(const speechmike::session::Report& report) { return {report.begin(), report.end()}; }
const Bytes led_on = bytes_of(speechmike::session::led_report(true));
const Bytes led_off = bytes_of(speechmike::session::led_report(false));

// The button bits sit in the ninth byte. In these tests bit 1 is record and bit 2 is stop, so 3
// means both are down.
Bytes buttons(std::uint8_t bits) { return {0x80, 0, 0, 0, 0, 0, 0, 0, bits, 0}; }

// A whole agent whose dictation is a stand-in that starts a take when none records and ends it otherwise, as the
// real one does, and counts the calls.
class DeviceHandlers : public ::testing::Test {
protected:
    DeviceHandlers() {
        modes::save_state("welcome", true);
        (void)wiring::assemble(app, {shell, &shortcuts, context});
        auto& devices = app.state<wiring::DictationDevices>();
        // The lambda holds its own shared pointer to the bus. It is put in place before start_with
        // calls wiring::setup, so the device threads open the scripted bus.
        devices.open_bus = [bus = bus]() -> Result<std::shared_ptr<hid::Bus>, std::string> { return bus; };
        app.state<wiring::Seams>().toggle = [this](App& app) {
            ++toggles;
            if (wiring::recording_now(app))
                widget::set_phase(app, widget::Idle{});
            else
                widget::set_phase(app, widget::Recording{clock.now()});
        };
    }
    // This body runs before any member is destroyed, so the device threads are stopped while the
    // app, the shell and both clocks still exist.
    ~DeviceHandlers() override {
        bus->shutdown();
        wiring::stop(app);
    }

    void start_with(const hid::DeviceInfo& device) {
        plugged = bus->plug(device);
        ASSERT_TRUE(wiring::setup(app));
        // Runs what the setup posted, then waits for the device's first read: from there on the
        // thread is listening, and the count starts at 1.
        shell.run_posted();
        ASSERT_TRUE(plugged->await_reads(1));
        reads = 1;
    }

    // One report, read by the device thread, and whatever it posted run by the main thread.
    void send(Bytes report) {
        plugged->send(std::move(report));
        // The thread reads again only after it has dealt with the report, so once the next read
        // has begun, whatever the report made it post is already in the queue. Each report must
        // therefore add exactly one to the count.
        ASSERT_TRUE(plugged->await_reads(++reads));
        shell.run_posted();
    }
    // A read that times out without a report: the LED is brought in step.
    void idle_read(Duration timeout) {
        // Only the bus's clock moves: the read times out while the agent's time stands still, so a
        // hold being measured does not grow longer.
        bus_clock.advance(timeout);
        ASSERT_TRUE(plugged->await_reads(++reads));
        shell.run_posted();
    }
    bool recording() { return wiring::recording_now(app); }
    Bytes last_write() {
        auto writes = plugged->writes();
        // Nothing may have been written yet, and back() on an empty list is undefined, so empty
        // bytes stand for no write.
        return writes.empty() ? Bytes{} : writes.back();
    }

    // Members are built in this order and destroyed in reverse: own_home needs the path of home,
    // the bus needs bus_clock, and the app needs clock.
    TempFolder home;
    OwnHome own_home{home.path()};
    TestClock clock;      // The agent's: the instant of each report.
    TestClock bus_clock;  // The bus's: the time-outs of the reads.
    std::shared_ptr<hid::ScriptedBus> bus = std::make_shared<hid::ScriptedBus>(bus_clock);
    // Null until the first start_with, which is how the unplugging test tells its first round from
    // the second.
    std::shared_ptr<hid::ScriptedDevice> plugged;
    // Counts the reads of the device now plugged in; a newly plugged one starts again at 1.
    int reads = 0;
    shell::FakeShell shell;
    FakeShortcuts shortcuts;
    context::AppContext context = test_context();
    App app{clock};
    int toggles = 0;
};

// What the doctor does with the microphone, step by step.
struct Step {
    enum Kind { press, release, stop, wait, widget_toggle } kind;
    // Used by wait alone; the other steps leave it at zero.
    Duration wait_for{};
};
const Step press{Step::press}, release{Step::release}, stop_button{Step::stop}, widget_toggle{Step::widget_toggle};
Step wait(Duration duration) { return {Step::wait, duration}; }

struct Gesture {
    std::string name;
    std::vector<Step> steps;
    int toggles;     // Calls of the dictation at the end.
    bool recording;  // Whether a take still records at the end.
    // A part of the expected log line; when empty, the log is not checked.
    std::string logged;
};

TEST_F(DeviceHandlers, RecordButtonLatchesAShortClickAndEndsAHoldOnItsRelease) {
    // The limit is 300 ms: at 299 the release latches and the dictation was called once, at 300
    // the release ends the take and makes it two. In the rows with three calls, the take the press
    // acted on has been ended and another begun from the widget, so the release finds a different
    // take and adds no call.
    const std::vector<Gesture> gestures{
        {"a click of 150 ms latches",
         {press, wait(150ms), release},
         1,
         true,
         "speechmike: short click, dictation latched"},
        {"a second click ends the latched take on its release",
         {press, wait(150ms), release, press, wait(150ms), release},
         2,
         false,
         "speechmike: record released, the take ends"},
        {"299 ms still latches", {press, wait(299ms), release}, 1, true, "short click, dictation latched"},
        {"a hold of 300 ms ends on release", {press, wait(300ms), release}, 2, false, "record released, the take ends"},
        {"a hold of 2 s ends on release", {press, wait(2s), release}, 2, false, "record released, the take ends"},
        {"a press during a take from the widget ends it on release, however short",
         {widget_toggle, press, wait(50ms), release},
         2,
         false,
         "record released, the take ends"},
        {"a release after its take was ended and another begun from the widget leaves the new take alone",
         {press, wait(1s), widget_toggle, wait(1s), widget_toggle, wait(1s), release},
         3,
         true,
         ""},
        {"a press during a take acts on that take only, not on the one begun before its release",
         {widget_toggle, wait(1s), press, wait(1s), widget_toggle, wait(1s), widget_toggle, wait(1s), release},
         3,
         true,
         ""},
        {"stop while idle does nothing", {stop_button}, 0, false, ""},
        {"stop ends a hold-to-talk take and the later release does nothing",
         {press, wait(1s), stop_button, wait(1s), release},
         2,
         false,
         "speechmike: stop pressed, the take ends"},
    };
    start_with(premium);
    for (const auto& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        // A new capture for each gesture, so that a line logged by an earlier row cannot satisfy
        // this one.
        log::Capture logs;
        // The agent and its counter are shared by all the rows, so each row is judged by the
        // difference.
        int before = toggles;
        std::uint8_t held = 0;
        for (const auto& step : gesture.steps) {
            switch (step.kind) {
                case Step::press:
                    held |= 1;
                    send(buttons(held));
                    break;
                case Step::release:
                    held &= ~1;
                    send(buttons(held));
                    break;
                case Step::stop:
                    // The record bit stays in both reports: with record held they carry 3, then 1.
                    // Without it, pressing stop would also read as letting go of record.
                    send(buttons(held | 2));
                    send(buttons(held));
                    break;
                // No report is sent, so the wait shows only in the agent's time between two
                // reports.
                case Step::wait: clock.advance(step.wait_for); break;
                case Step::widget_toggle: app.state<wiring::Seams>().toggle(app); break;
            }
        }
        EXPECT_EQ(toggles - before, gesture.toggles);
        EXPECT_EQ(recording(), gesture.recording);
        if (!gesture.logged.empty()) {
            EXPECT_TRUE(logs.contains(gesture.logged));
        }
        // Ends a take that is still latched without going through the toggle, so the next row
        // starts idle.
        if (recording()) widget::set_phase(app, widget::Idle{});
    }
}

TEST_F(DeviceHandlers, UnpluggingWhileRecordIsHeldEndsTheTakeAndForgetsTheModel) {
    // However short the hold: no release will ever come to end it.
    for (auto held_for : {std::chrono::milliseconds(100), std::chrono::milliseconds(2000)}) {
        SCOPED_TRACE(held_for.count());
        log::Capture logs;
        // The second round plugs the microphone back into the agent that is already running.
        if (!plugged)
            start_with(premium);
        else {
            // The thread looks again one pause after the microphone went away.
            auto next_scan = clock.now() + speechmike::device::rescan_interval;
            // The clock may move only once the thread sleeps until that instant; moved earlier, it
            // could leave the thread waiting for a later one. The microphone is plugged in before
            // the advance so that this scan finds it.
            ASSERT_TRUE(clock.await_wake_at(next_scan));
            plugged = bus->plug(premium);
            clock.advance(speechmike::device::rescan_interval);
            ASSERT_TRUE(plugged->await_reads(1));
            reads = 1;
        }
        EXPECT_EQ(app.state<wiring::DictationDevices>().model.get(),
                  std::optional<std::string_view>("SpeechMike Premium"));
        int before = toggles;
        send(buttons(1));
        ASSERT_TRUE(recording());
        // 100 ms is below the latch limit, so a release at that moment would have left the take
        // recording; the unplugging has to end it all the same.
        clock.advance(held_for);
        plugged->unplug();
        ASSERT_TRUE(plugged->await_closed());
        // The end of the take reaches the main thread through its queue, so it must have been
        // posted before the queue is run.
        ASSERT_TRUE(shell.await_posted());
        shell.run_posted();
        // One call from the press that began the take, one from the unplugging that ended it.
        EXPECT_EQ(toggles - before, 2);
        EXPECT_FALSE(recording());
        EXPECT_EQ(app.state<wiring::DictationDevices>().model.get(), std::nullopt);
        EXPECT_TRUE(logs.contains("speechmike: record released, the take ends"));
    }
}

TEST_F(DeviceHandlers, TheLedFollowsATakeBegunFromTheKeyboardOrAnInlineDictation) {
    start_with(premium);
    // The LED is written when a read times out, not when the phase changes, so each check of the
    // last write follows an idle read.
    idle_read(speechmike::session::read_timeout);
    EXPECT_EQ(last_write(), led_off);

    shortcuts.press(wiring::keys_of(wiring::GlobalShortcut::toggle));
    // The shortcut only posts its work; the take starts when the main thread's queue is run.
    ASSERT_TRUE(shell.await_posted());
    shell.run_posted();
    ASSERT_TRUE(recording());
    idle_read(speechmike::session::read_timeout);  // Within one read of the take's start.
    EXPECT_EQ(last_write(), led_on);

    shortcuts.press(wiring::keys_of(wiring::GlobalShortcut::toggle));
    ASSERT_TRUE(shell.await_posted());
    shell.run_posted();
    idle_read(speechmike::session::read_timeout);
    EXPECT_EQ(last_write(), led_off);

    // Set directly in the state, without the toggle: the LED has to follow inline dictation too,
    // and the count stays at 2.
    app.state<flow::State>().inline_state.set(flow::InlineRecording{clock.now()});
    idle_read(speechmike::session::read_timeout);
    EXPECT_EQ(last_write(), led_on);
    // The stop button ends an inline dictation like a take.
    send(buttons(2));
    // Two calls came from the shortcut and one from the stop button.
    EXPECT_EQ(toggles, 2 + 1);
}

struct PedalCase {
    std::string name;
    bool exam_features;
    bool panel_open;
    int panel_toggles;                // When the pedal is held, then released.
    std::vector<std::string> events;  // The "pedal" events the widget page receives.
};

TEST_F(DeviceHandlers, APedalPlaysTheAudioPanelOnlyWithTheExamFeatures) {
    const std::vector<PedalCase> cases{
        {"a closed panel opens and the page hears both", true, false, 1, {"true", "false"}},
        {"an open panel only hears the pedal", true, true, 0, {"true", "false"}},
        {"without exam features nothing happens", false, false, 0, {}},
    };
    start_with(foot_control);
    for (const auto& [name, exam_features, panel_open, panel_toggles, events] : cases) {
        SCOPED_TRACE(name);
        int toggled = 0;
        bool open = panel_open;
        // The hooks refer to toggled and open, which live for one row only, so they are set anew
        // before each row's reports.
        auto& hooks = app.state<wiring::DictationDevices>().pedal;
        hooks.exam_available = [has_exam = exam_features](App&) { return has_exam; };
        hooks.page_audio_open = [&](App&) { return open; };
        hooks.toggle_page_audio = [&](App&) {
            ++toggled;
            open = !open;
        };
        // The window keeps the events of earlier rows, so only those after this position belong to
        // the present one.
        auto seen_before = shell.window("widget")->events.size();
        send({0x00, 0x04, 0x00});  // Another pedal, held with the first, tells nothing new.
        // Going from 0x04 to 0x06 adds bit 0x02, the pedal that counts, and the last report lets
        // both go. Three reports thus give two events at most, "true" and then "false".
        send({0x00, 0x06, 0x00});
        send({0x00, 0x00, 0x00});
        std::vector<std::string> fresh;
        auto all = shell.window("widget")->events;
        for (auto i = seen_before; i < all.size(); ++i)
            if (all[i].first == "pedal") fresh.push_back(all[i].second.text);
        EXPECT_EQ(toggled, panel_toggles);
        EXPECT_EQ(fresh, events);
    }
}

}  // namespace
}  // namespace quorvel::testing
