#include "app/flow/system_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "app/flow/decisions.hpp"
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
        if (raised && another_after && clock_.now() >= *activated_ + *another_after)
            return desktop::Program{43, "Gedit", 9};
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
    // Another program comes in front this long after the request, once the record window has been raised.
    std::optional<Duration> another_after;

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

Raise raise(std::int32_t front_pid, std::optional<Duration> answer_after,
            std::optional<Duration> another_after = std::nullopt) {
    JumpingClock clock;
    auto windows = std::make_unique<FakeWindows>(clock, front_pid, answer_after);
    auto* fake = windows.get();
    fake->another_after = another_after;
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

// The raise tells which program it brought forward, for the log of the insertion: a program that comes in front
// while the focus settles is not the one that was raised.
TEST(SystemDesktopRaise, NamesTheProgramItRaisedNotOneThatCameAfter) {
    auto raised = raise(1, 350ms, 400ms);
    EXPECT_EQ(raised.raised, "org.xfce.mousepad");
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

// The record window chosen as the target, then whatever is in front when the paste is about to send its shortcut.
class FrontChanges final : public desktop::Windows {
public:
    FrontChanges(std::optional<desktop::Program> target, std::optional<desktop::Program> later)
        : target_(std::move(target)), later_(std::move(later)) {}

    std::optional<desktop::Program> frontmost() override { return asked_++ == 0 ? target_ : later_; }
    std::optional<desktop::WindowInfo> front_window(std::int32_t) override { return std::nullopt; }
    void activate(const desktop::WindowInfo&) override {}
    Result<desktop::Capture, std::string> capture(const desktop::WindowInfo&, std::uint32_t) override {
        return fail(std::string("no capture here"));
    }

private:
    std::optional<desktop::Program> target_;
    std::optional<desktop::Program> later_;
    int asked_ = 0;
};

class KeyRecorder final : public desktop::Input {
public:
    bool trusted() override { return true; }
    void post_shortcut(char letter, desktop::PasteKey) override {
        posted.push_back(letter);
        if (answer) answer(letter);
    }
    bool modifiers_held() override { return held; }
    void click(double, double) override {}

    std::vector<char> posted;
    bool held = false;                 // The doctor keeps a modifier key down.
    std::function<void(char)> answer;  // What the program in front does with the shortcut.
};

// A target that reads the promised text as soon as the shortcut reaches it.
class PromiseReadOnPaste final : public desktop::Promise {
public:
    PromiseReadOnPaste(Clock& clock, const KeyRecorder& keys, std::optional<std::uint32_t>& armed_for,
                       std::uint64_t taken_at)
        : clock_(clock), keys_(keys), armed_for_(armed_for), taken_at_(taken_at) {}
    void arm(std::uint32_t target_window) override { armed_for_ = target_window; }
    std::optional<TimePoint> wait_for_read(Duration) override {
        return keys_.posted.empty() ? std::nullopt : std::optional(clock_.now());
    }
    std::uint64_t taken_at() const override { return taken_at_; }

private:
    Clock& clock_;
    const KeyRecorder& keys_;
    std::optional<std::uint32_t>& armed_for_;
    std::uint64_t taken_at_;
};

class UsersClipboard final : public desktop::Clipboard {
public:
    UsersClipboard(Clock& clock, const KeyRecorder& keys) : clock_(clock), keys_(keys) {}
    desktop::SavedClipboard snapshot() override { return {served, read_whole}; }
    void write(desktop::ClipboardSnapshot items) override {
        served = std::move(items);
        ++changes_;
    }
    bool write_unless_changed(desktop::ClipboardSnapshot items, std::uint64_t since) override {
        if (changes_ != since) return false;
        write(std::move(items));
        return true;
    }
    std::uint64_t change_count() override { return changes_; }
    std::unique_ptr<desktop::Promise> promise(std::string text, std::optional<std::string>) override {
        if (refuses) return nullptr;
        served = {{"UTF8_STRING", std::move(text), "UTF8_STRING", 8}};
        ++changes_;
        return std::make_unique<PromiseReadOnPaste>(clock_, keys_, armed_for, changes_);
    }
    bool copy_text(std::string text, std::optional<std::string> html) override {
        (void)html;
        write({{"UTF8_STRING", std::move(text), "UTF8_STRING", 8}});
        return true;
    }
    std::optional<std::string> text() override { return served.empty() ? std::nullopt : std::optional(served[0].data); }

    desktop::ClipboardSnapshot served{{"UTF8_STRING", "copie de l'utilisateur", "UTF8_STRING", 8}};
    std::optional<std::uint32_t> armed_for;
    bool refuses = false;    // Another program keeps the clipboard.
    bool read_whole = true;  // False: its owner stopped answering part way through the snapshot.

private:
    Clock& clock_;
    const KeyRecorder& keys_;
    std::uint64_t changes_ = 0;
};

// No focused element anywhere: nothing to verify, so only the read tells what the shortcut did.
class NoFocus final : public desktop::Accessibility {
public:
    void enable(std::int32_t) override {}
    std::unique_ptr<desktop::Element> focused_element(std::int32_t) override { return nullptr; }
    std::optional<desktop::TextRange> selected_range(desktop::Element&) override { return std::nullopt; }
    std::optional<std::string> selected_text(desktop::Element&) override { return std::nullopt; }
    std::optional<std::int64_t> text_length(desktop::Element&) override { return std::nullopt; }
    std::optional<std::string> value(desktop::Element&) override { return std::nullopt; }
    std::optional<std::string> string_at(desktop::Element&, std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
    std::optional<desktop::Rect> bounds_for(desktop::Element&, std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
    std::optional<desktop::Rect> frame(desktop::Element&) override { return std::nullopt; }
};

// A system desktop without a focused element, whose paste finds `target` in front, then `later`; its keys and its
// clipboard stay readable by the test.
struct PasteRig {
    PasteRig(std::optional<desktop::Program> target, std::optional<desktop::Program> later) {
        auto input = std::make_unique<KeyRecorder>();
        auto clipboard = std::make_unique<UsersClipboard>(clock, *input);
        keys = input.get();
        users = clipboard.get();
        desktop = std::make_unique<SystemDesktop>(
            DesktopSystems{.accessibility = std::make_unique<NoFocus>(),
                           .clipboard = std::move(clipboard),
                           .input = std::move(input),
                           .windows = std::make_unique<FrontChanges>(std::move(target), std::move(later))},
            clock, 1);
    }
    JumpingClock clock;
    KeyRecorder* keys = nullptr;
    UsersClipboard* users = nullptr;
    std::unique_ptr<SystemDesktop> desktop;
};

// The record program's window, the same program whose window is not known, and another program.
const desktop::Program record{42, "org.xfce.mousepad", 7};
const desktop::Program unknown_window{42, "org.xfce.mousepad", 0};
const desktop::Program gedit{43, "Gedit", 9};

// The shortcut goes to whatever has the focus when it is posted: a window that came forward while the paste
// looked at the target would get the report, another patient's record perhaps.
TEST(SystemDesktopPaste, SendsNoShortcutWhenAnotherWindowCameForward) {
    struct Case {
        std::string_view name;
        std::optional<desktop::Program> target;
        std::optional<desktop::Program> later;
        bool posted;
        std::optional<std::uint32_t> armed_for;
    };
    for (const auto& [name, target, later, posted, armed_for] : std::vector<Case>{
             {"the record window stays in front", record, record, true, 7},
             {"another window of another program", record, gedit, false, std::nullopt},
             {"another window of the same program", record, desktop::Program{42, "org.xfce.mousepad", 8}, false,
              std::nullopt},
             {"no window in front", record, std::nullopt, false, std::nullopt},
             {"the record window's id now another program's", record, desktop::Program{43, "Gedit", 7}, false,
              std::nullopt},
             // A window that is not known is followed by its program.
             {"a target whose window is not known stays in front", unknown_window, unknown_window, true, 0},
             {"a target whose window is not known, then another program", unknown_window, gedit, false, std::nullopt},
             {"a target whose window is not known, then none", unknown_window, std::nullopt, false, std::nullopt},
             // With nothing in front, the shortcut reaches nobody's record; once a window came, it would reach that.
             {"nothing in front throughout", std::nullopt, std::nullopt, true, 0},
             {"nothing in front, then a window", std::nullopt, gedit, false, std::nullopt},
         }) {
        SCOPED_TRACE(name);
        PasteRig rig(target, later);
        auto& keys = *rig.keys;
        auto& users = *rig.users;
        auto report = rig.desktop->paste("Compte rendu", "");
        EXPECT_EQ(keys.posted.size(), posted ? 1u : 0u);
        EXPECT_EQ(users.armed_for, armed_for);
        EXPECT_EQ(outcome_of(report),
                  posted ? InsertionOutcome::inserted_unverified : InsertionOutcome::refused_target_changed);
        EXPECT_EQ(report.clipboard_restored, true);
        EXPECT_EQ(users.text(), "copie de l'utilisateur");
        // The insertion log tells support which shortcut went, and none went to a window that came forward.
        EXPECT_EQ(report.paste_key, posted ? std::optional<std::string>("cmd") : std::nullopt);
    }
}

// The copy shortcut copies the selection of whatever is in front when it is posted: a window that came forward
// after the look at the target would give its selection, another patient's text perhaps, to the consultation.
TEST(SystemDesktopSelection, CopiesNothingWhenAnotherWindowCameForward) {
    struct Case {
        std::string_view name;
        desktop::Program target;
        std::optional<desktop::Program> later;
        bool copied;
    };
    for (const auto& [name, target, later, copied] : std::vector<Case>{
             {"the record window stays in front", record, record, true},
             {"another window of another program", record, gedit, false},
             {"another window of the same program", record, desktop::Program{42, "org.xfce.mousepad", 8}, false},
             {"no window in front", record, std::nullopt, false},
             {"a target whose window is not known stays in front", unknown_window, unknown_window, true},
             {"a target whose window is not known, then another program", unknown_window, gedit, false},
         }) {
        SCOPED_TRACE(name);
        PasteRig rig(target, later);
        auto& users = *rig.users;
        rig.keys->answer = [&](char letter) {
            if (letter == 'c') (void)users.copy_text("Patient : Dupont, 12 mm", std::nullopt);
        };
        auto selected = rig.desktop->selected_text();
        EXPECT_EQ(selected, copied ? std::optional<std::string>("Patient : Dupont, 12 mm") : std::nullopt);
        EXPECT_EQ(rig.keys->posted, copied ? std::vector<char>{'c'} : std::vector<char>{});
        EXPECT_EQ(users.text(), "copie de l'utilisateur");
    }
}

// Ctrl+V pastes whatever the clipboard's owner serves: when the text could not be put there, no shortcut goes.
TEST(SystemDesktopPaste, SendsNoShortcutWhenTheClipboardCouldNotBeTaken) {
    PasteRig rig(record, record);
    rig.users->refuses = true;
    auto report = rig.desktop->paste("Compte rendu", "");
    EXPECT_TRUE(rig.keys->posted.empty());
    EXPECT_EQ(report.failure, PasteReport::Failure::not_read);
    EXPECT_EQ(report.clipboard_restored, std::nullopt) << "the user's clipboard was never touched";
}

// Whatever ends the paste, a clipboard read only in part is put back as far as it was read, and never told as put
// back: the insertion log would say that the doctor has their copy again.
TEST(SystemDesktopPaste, NeverTellsAClipboardReadInPartAsPutBack) {
    struct Case {
        std::string_view name;
        std::optional<desktop::Program> later;
        bool held;
        std::size_t posted;
    };
    for (const auto& [name, later, held, posted] : std::vector<Case>{
             {"the paste goes", record, false, 1},
             {"another window came forward", gedit, false, 0},
             {"the keys stay held", record, true, 0},
         }) {
        SCOPED_TRACE(name);
        PasteRig rig(record, later);
        rig.users->read_whole = false;
        rig.keys->held = held;
        auto report = rig.desktop->paste("Compte rendu", "");
        EXPECT_EQ(rig.keys->posted.size(), posted);
        EXPECT_EQ(report.clipboard_restored, false);
        EXPECT_EQ(rig.users->text(), "copie de l'utilisateur");
    }
}

TEST(SystemDesktopPaste, IsRefusedAsNotAllowedWithoutTheAccessibilityBus) {
    TestClock clock;
    SystemDesktop desktop({.windows = std::make_unique<FakeWindows>(clock, 1, std::nullopt)}, clock, 1);
    EXPECT_EQ(desktop.paste("Bonjour", "<p>Bonjour</p>").failure, PasteReport::Failure::no_accessibility);
}

}  // namespace
}  // namespace quorvel::flow
