// The window behind the agent, its capture, clicks and the interactive capture share the screen's coordinates, on
// a virtual desktop of the test's own.
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "desktop/linux/atspi_accessibility.hpp"
#include "desktop/linux/ewmh_windows.hpp"
#include "desktop/linux/system_permissions.hpp"
#include "desktop/linux/x11_area_capture.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/x11_connection.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "desktop/paste/paste.hpp"
#include "support/pulse_server.hpp"
#include "support/virtual_desktop.hpp"

namespace quorvel::desktop::linux {
namespace {

using testing::VirtualDesktop;

struct Size {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The size a JPEG states in its frame header; none for anything else.
std::optional<Size> jpeg_size(const std::string& jpeg) {
    auto byte = [&](std::size_t at) { return std::uint32_t(std::uint8_t(jpeg[at])); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        if (byte(at) != 0xFF) return std::nullopt;
        auto marker = byte(at + 1);
        if (marker >= 0xC0 && marker <= 0xC3)
            return Size{byte(at + 7) << 8 | byte(at + 8), byte(at + 5) << 8 | byte(at + 6)};
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    return std::nullopt;
}

class WindowsDesktop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.failure(); }

    VirtualDesktop desktop;
};

// Runs the interactive capture on its own thread, as the agent does, and says when its overlay holds the screen.
class RubberBand {
public:
    RubberBand() {
        AreaCaptureOptions options;
        options.limit = 20s;  // Ends a test whose drag never came, instead of hanging it.
        options.on_shown = [this] {
            std::lock_guard lock(mutex_);
            shown_ = true;
            cv_.notify_all();
        };
        capture_ = X11AreaCapture::create(std::move(options)).value();
        result_ = std::async(std::launch::async, [this] { return capture_->capture_area(); });
    }
    bool await_shown() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_; });
    }
    Result<std::optional<std::string>, std::string> result() { return result_.get(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool shown_ = false;
    std::unique_ptr<X11AreaCapture> capture_;
    std::future<Result<std::optional<std::string>, std::string>> result_;
};

TEST_F(WindowsDesktop, TheInteractiveCaptureGivesTheDraggedAreaAsAJpeg) {
    desktop.start_focused({"mousepad", "--disable-server"});
    RubberBand band;
    ASSERT_TRUE(band.await_shown());
    // Dragged up and to the left: the area is the same.
    desktop.run({"xdotool", "mousemove", "320", "260", "mousedown", "1", "mousemove", "200", "200", "mousemove", "120",
                 "110", "mouseup", "1"});
    auto captured = band.result();
    ASSERT_TRUE(captured) << captured.error();
    ASSERT_TRUE(*captured);
    EXPECT_EQ(jpeg_size(**captured), (Size{200, 150}));
}

TEST_F(WindowsDesktop, TheInteractiveCaptureIsCancelledByEscapeAClickOrTheRightButton) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cancels{
        {"Escape during the drag",
         {"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "300", "key", "Escape"}},
        {"a click without a drag", {"xdotool", "mousemove", "100", "100", "click", "1"}},
        {"the right button", {"xdotool", "mousemove", "100", "100", "click", "3"}},
    };
    for (const auto& [name, gesture] : cancels) {
        SCOPED_TRACE(name);
        RubberBand band;
        ASSERT_TRUE(band.await_shown());
        desktop.run(gesture);
        auto captured = band.result();
        ASSERT_TRUE(captured) << captured.error();
        EXPECT_FALSE(*captured);
        desktop.run({"xdotool", "mouseup", "1"});
    }
}

TEST_F(WindowsDesktop, WindowBehindCaptureAccessibilityAndClicksShareOneCoordinateSpace) {
    auto editor = desktop.start_focused({"mousepad", "--disable-server"});
    desktop.run({"xdotool", "getactivewindow", "windowmove", "150", "120"});
    auto accessibility = AtspiAccessibility::create().value();
    auto clipboard = X11Clipboard::create(real_clock()).value();
    auto input = XTestInput::create(real_clock()).value();
    auto windows = EwmhWindows::create().value();
    Paster paster(*accessibility, *clipboard, *input, *windows, real_clock());
    ASSERT_FALSE(paster.insert("Foie normal.\nRate normale.\nReins normaux.", std::nullopt, PasteTiming{}).failure);

    auto behind = windows->front_window(::getpid());
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->pid, editor);
    auto capture = windows->capture(*behind, 4096);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->bounds, behind->bounds);  // Not scaled: the picture's pixels are the window's.

    // The middle of "Rate", as accessibility places it, lies in the window and takes a click there.
    auto field = accessibility->focused_element(editor);
    ASSERT_TRUE(field);
    constexpr std::int64_t rate = 13 + 2;  // After "Foie normal.\n" and "Ra".
    auto letter = accessibility->bounds_for(*field, rate, 1);
    ASSERT_TRUE(letter);
    auto inside = [&](double x, double y) {
        const auto& window = behind->bounds;
        return x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height;
    };
    ASSERT_TRUE(inside(letter->x, letter->y)) << letter->x << " " << letter->y;
    input->click(letter->x + 1, letter->y + letter->height / 2);
    std::optional<TextRange> caret;
    for (int attempt = 0; attempt < 100; ++attempt) {
        caret = accessibility->selected_range(*field);
        if (caret && caret->location == rate) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->location, rate);
}

// The window list as the test waits for it: the window manager applies a change a moment later.
pid_t front_pid_once_settled(EwmhWindows& windows, pid_t expected) {
    std::optional<WindowInfo> front;
    for (int attempt = 0; attempt < 100; ++attempt) {
        front = windows.front_window(::getpid());
        if (front && front->pid == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return front ? front->pid : 0;
}

TEST_F(WindowsDesktop, TheWindowBehindIsNeverTransparentNorTooSmall) {
    auto behind = desktop.start_focused({"mousepad", "--disable-server"});
#ifdef QUORVEL_RICH_TEXT_EDITOR
    // A Qt window can be made narrower than mousepad allows.
    auto files = desktop.folder();
    auto front =
        desktop.start_focused({QUORVEL_RICH_TEXT_EDITOR, (files / "a.html").string(), (files / "a.txt").string()});
#else
    auto front = desktop.start_focused({"mousepad", "--disable-server"});
#endif
    auto windows = EwmhWindows::create().value();
    ASSERT_EQ(front_pid_once_settled(*windows, front), front);
    // Only the agent's own process is skipped by its pid.
    EXPECT_EQ(windows->front_window(front)->pid, behind);
    auto id = desktop.run({"xdotool", "getactivewindow"});
    id = id.substr(0, id.find('\n'));

#ifdef QUORVEL_RICH_TEXT_EDITOR
    desktop.run({"xdotool", "windowsize", id, "119", "600"});
    EXPECT_EQ(front_pid_once_settled(*windows, behind), behind) << "119 points wide";
    desktop.run({"xdotool", "windowsize", id, "600", "400"});
    ASSERT_EQ(front_pid_once_settled(*windows, front), front);
#endif

    desktop.run({"xprop", "-id", id, "-f", "_NET_WM_WINDOW_OPACITY", "32c", "-set", "_NET_WM_WINDOW_OPACITY", "0"});
    EXPECT_EQ(front_pid_once_settled(*windows, behind), behind) << "fully transparent";
}

// Another program's window kept above the others (a floating tool, a chat window set on top) stays at the top of
// the stacking order whichever window the doctor works in: raising it would paste the report there.
TEST_F(WindowsDesktop, TheWindowBehindIsNeverOneKeptAboveTheOthers) {
    auto record = desktop.start_focused({"mousepad", "--disable-server"});
    auto floating = desktop.start_focused({"mousepad", "--disable-server"});
    auto windows = EwmhWindows::create().value();
    ASSERT_EQ(front_pid_once_settled(*windows, floating), floating);
    auto id = desktop.run({"xdotool", "getactivewindow"});
    auto x = X11Connection::open().value();
    XEvent above{};
    above.xclient.type = ClientMessage;
    above.xclient.window = std::stoul(id);
    above.xclient.message_type = x.atom("_NET_WM_STATE");
    above.xclient.format = 32;
    above.xclient.data.l[0] = 1;  // Add.
    above.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_ABOVE"));
    above.xclient.data.l[3] = 2;  // From a pager.
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &above);
    XFlush(x.display());
    EXPECT_EQ(front_pid_once_settled(*windows, record), record);
    auto stack = x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"));
    ASSERT_TRUE(stack && stack->data.size() >= 4);
    std::uint32_t top = 0;
    std::memcpy(&top, stack->data.data() + stack->data.size() - 4, 4);
    EXPECT_EQ(top, std::stoul(id)) << "still at the top of the stacking order";
}

// A record program's dialog (a report window opened over the patient's file) is where the doctor writes, as much as
// a main window; a floating tool palette is not. A window names its types most wanted first, and a type that is no
// standard one (a toolkit's own, put before the standard one) says nothing.
TEST_F(WindowsDesktop, TheWindowBehindMayBeADialogButNeverAToolPalette) {
    struct Case {
        std::vector<std::string> types;
        bool is_behind;
    };
    for (const auto& [types, is_behind] : std::vector<Case>{
             {{"_NET_WM_WINDOW_TYPE_DIALOG"}, true},
             {{"_NET_WM_WINDOW_TYPE_UTILITY"}, false},
             {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}, true},
             {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_UTILITY"}, false},
         }) {
        SCOPED_TRACE(types.back());
        auto record = desktop.start_focused({"mousepad", "--disable-server"});
        auto front = desktop.start_focused({"mousepad", "--disable-server"});
        auto windows = EwmhWindows::create().value();
        ASSERT_EQ(front_pid_once_settled(*windows, front), front);
        auto x = X11Connection::open().value();
        std::vector<Atom> atoms;
        for (const auto& type : types) atoms.push_back(x.atom(type));
        XChangeProperty(x.display(), std::stoul(desktop.run({"xdotool", "getactivewindow"})),
                        x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSync(x.display(), False);
        auto expected = is_behind ? front : record;
        EXPECT_EQ(front_pid_once_settled(*windows, expected), expected);
        desktop.stop(front);
        desktop.stop(record);
    }
}

// A program that does not say its pid (plain Xlib and some toolkits' windows) is still the one the doctor works in:
// skipped, it would give its place to the program behind it, which would then be raised and receive the report.
TEST_F(WindowsDesktop, AWindowThatDoesNotSayItsPidIsStillItsProgramsWindow) {
    auto behind = desktop.start_focused({"mousepad", "--disable-server"});
    auto silent = desktop.start_focused_titled({"xev"}, "Event Tester");
    ASSERT_GT(silent, 0);
    auto windows = EwmhWindows::create().value();
    EXPECT_EQ(front_pid_once_settled(*windows, silent), silent);
    auto front = windows->frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, silent);
    EXPECT_EQ(windows->front_window(silent)->pid, behind) << "only its own program is skipped";
}

TEST_F(WindowsDesktop, RightsHoldWhileTheirFacilitiesAnswer) {
    ::setenv("PULSE_SERVER", (desktop.folder() / "no-sound-server").c_str(), 1);
    auto accessibility = AtspiAccessibility::create().value();
    auto input = XTestInput::create(real_clock()).value();
    Permissions permissions(system_facilities(input.get(), [&] { return accessibility->answers(); }), real_clock());
    EXPECT_TRUE(permissions.is_trusted(false));
    EXPECT_TRUE(permissions.screen_capture_allowed(false));
    EXPECT_FALSE(permissions.microphone_authorized());

    Permissions without_bus(system_facilities(input.get(), {}), real_clock());
    EXPECT_FALSE(without_bus.is_trusted(true));

    testing::PulseServer sound;
    ASSERT_TRUE(sound.ready());
    Permissions with_sound(system_facilities(input.get(), [&] { return accessibility->answers(); }), real_clock());
    EXPECT_TRUE(with_sound.microphone_authorized());
}

}  // namespace
}  // namespace quorvel::desktop::linux
