#include "app/flow/system_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/log.hpp"

namespace quorvel::flow {
namespace {

using namespace std::chrono_literals;

TEST(SystemDesktopReport, CarriesWhatThePasteLayerSaw) {
    using desktop::PasteFailure;
    using Failure = PasteReport::Failure;
    struct Case {
        desktop::PasteReport from;
        PasteReport expected;
    };
    for (const auto& [from, expected] : std::vector<Case>{
             {{.read_ms = 12,
               .verification = desktop::Verification{3, "caret_text", true},
               .destination = "org.xfce.mousepad",
               .paste_key = "cmd",
               .clipboard_restored = true},
              {.read_ms = 12,
              .verification = PasteReport::Verification{true, "caret_text", 3},
              .destination = "org.xfce.mousepad",
              .paste_key = "cmd",
              .clipboard_restored = true}},
             // A field that is not text, or whose length could not be read, has no growth to log: not a growth of 0.
             {{.verification = desktop::Verification{std::nullopt, "not_text_field", false}},
              {.verification = PasteReport::Verification{false, "not_text_field", std::nullopt}}},
             {{.verification = desktop::Verification{std::nullopt, "caret_text", true}},
              {.verification = PasteReport::Verification{true, "caret_text", std::nullopt}}},
             {{.failure = PasteFailure::no_accessibility}, {.failure = Failure::no_accessibility}},
             {{.clipboard_restored = false, .failure = PasteFailure::modifiers_held},
              {.clipboard_restored = false, .failure = Failure::modifiers_held}},
             {{.paste_key = "ctrl", .failure = PasteFailure::not_read},
              {.paste_key = "ctrl", .failure = Failure::not_read}},
         })
        EXPECT_EQ(report_of(from), expected);
}

TEST(SystemDesktopNames, ShowsKnownProgramsByNameAndOthersByTheirClass) {
    struct Case {
        std::string_view app_id;
        std::optional<std::string> expected;
    };
    for (const auto& [app_id, expected] : std::vector<Case>{
             {"org.xfce.mousepad", "Mousepad"},
             {"org.chromium.Chromium", "Chromium"},
             {"com.microsoft.rdc.macos", "Bureau à distance"},
             {"Gedit", "Gedit"},
             {"com.example.unknown", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(display_name(app_id), expected) << app_id;
}

// Two programs: the record window behind the agent, and whatever is in front. The window manager brings the
// record window forward `answer_after` after it was asked, or never.
class FakeWindows final : public desktop::Windows {
public:
    FakeWindows(Clock& clock, std::int32_t front_pid, std::optional<Duration> answer_after)
        : clock_(clock), front_pid_(front_pid), answer_after_(answer_after) {}

    std::optional<desktop::Program> frontmost() override {
        bool raised = activated_ && answer_after_ && clock_.now() >= *activated_ + *answer_after_;
        auto pid = raised ? behind_pid : front_pid_.load();
        return desktop::Program{pid, pid == behind_pid ? "org.xfce.mousepad" : "Quorvel"};
    }
    std::optional<desktop::WindowInfo> front_window(std::int32_t) override {
        return desktop::WindowInfo{{0, 0, 800, 600}, behind_pid, 7};
    }
    void activate(const desktop::WindowInfo&) override {
        ++activations;
        if (!activated_) activated_ = clock_.now();  // The window manager honours the first request.
    }
    Result<desktop::Capture, std::string> capture(const desktop::WindowInfo&, std::uint32_t) override {
        return fail(std::string("no capture here"));
    }

    static constexpr std::int32_t behind_pid = 42;
    std::atomic<int> activations{0};

private:
    Clock& clock_;
    std::atomic<std::int32_t> front_pid_;
    std::optional<Duration> answer_after_;
    std::optional<TimePoint> activated_;
};

// A clock for one thread, whose every wait passes at once: the raise runs in the test's thread, and the time it
// spent is exactly what it waited.
class JumpingClock final : public Clock {
public:
    TimePoint now() const override { return now_; }
    WallTime wall_now() const override { return WallTime{} + now_.time_since_epoch(); }
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, TimePoint deadline, std::stop_token,
                    const std::function<bool()>& ready) override {
        if (ready()) return true;
        now_ = std::max(now_, deadline);
        return ready();
    }

private:
    TimePoint now_{};
};

struct Raise {
    std::optional<std::string> raised;
    Duration took;
    int activations;
};

Raise raise(std::int32_t front_pid, std::optional<Duration> answer_after) {
    JumpingClock clock;
    auto windows = std::make_unique<FakeWindows>(clock, front_pid, answer_after);
    auto* fake = windows.get();
    SystemDesktop desktop({.windows = std::move(windows)}, clock, 1);
    auto raised = desktop.raise_window_behind();
    return {raised, clock.now() - TimePoint{}, fake->activations};
}

TEST(SystemDesktopRaise, WaitsForTheWindowManagerThenLetsTheFocusSettle) {
    auto raised = raise(1, 350ms);
    EXPECT_EQ(raised.raised, "org.xfce.mousepad");
    EXPECT_EQ(raised.activations, 2);  // Asked once more from 300 ms on, when less than 500 ms were left.
    // Seen in front at the first poll from 350 ms on (360 ms), then 120 ms more.
    EXPECT_EQ(raised.took, 480ms);
}

TEST(SystemDesktopRaise, AsksNothingWhenTheWindowIsAlreadyInFront) {
    auto raised = raise(FakeWindows::behind_pid, std::nullopt);
    EXPECT_EQ(raised.raised, std::nullopt);
    EXPECT_EQ(raised.activations, 0);
    EXPECT_EQ(raised.took, 0ms);
}

TEST(SystemDesktopRaise, GivesUpAfterEightHundredMillisecondsAndSaysSo) {
    log::Capture log;
    auto raised = raise(1, std::nullopt);
    EXPECT_EQ(raised.raised, std::nullopt);
    EXPECT_EQ(raised.took, 800ms);
    EXPECT_TRUE(log.contains("fenêtre derrière l'agent : son logiciel n'est pas passé au premier plan"));
}

TEST(SystemDesktopPaste, IsRefusedAsNotAllowedWithoutTheAccessibilityBus) {
    TestClock clock;
    SystemDesktop desktop({.windows = std::make_unique<FakeWindows>(clock, 1, std::nullopt)}, clock, 1);
    EXPECT_EQ(desktop.paste("Bonjour", "<p>Bonjour</p>").failure, PasteReport::Failure::no_accessibility);
}

}  // namespace
}  // namespace quorvel::flow
