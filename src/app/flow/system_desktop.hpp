#pragma once
// The dictation road's view of the real desktop: the program in front, its name, the clipboard paste with its
// verification, and raising the window behind the widget, over the desktop layer's interfaces. Start-up builds the
// platform's implementations of those interfaces and hands them over; this owns them for the life of the App.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/flow/platform.hpp"
#include "base/clock.hpp"
#include "desktop/accessibility.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/input.hpp"
#include "desktop/paste/paste.hpp"
#include "desktop/windows.hpp"

namespace quorvel::flow {

// The systems a paste goes through. Without accessibility (no AT-SPI bus) every paste is refused as not allowed,
// which is what the doctor must be told; the others are required.
struct DesktopSystems {
    std::unique_ptr<desktop::Accessibility> accessibility;
    std::unique_ptr<desktop::Clipboard> clipboard;
    std::unique_ptr<desktop::Input> input;
    std::unique_ptr<desktop::Windows> windows;
};

// How long raising the window behind waits for the window manager, and how it polls.
struct RaiseTiming {
    Duration limit = 800ms;
    Duration poll = 40ms;
    Duration settle = 120ms;            // After the window came forward, so that its focus has followed.
    Duration ask_again_before = 500ms;  // Asked once more when less than this is left.
};

class SystemDesktop final : public DesktopPaste {
public:
    // `own_pid` is the agent's process, whose windows are never "the window behind".
    SystemDesktop(DesktopSystems systems, Clock& clock, std::int32_t own_pid, RaiseTiming raise = {});

    std::optional<std::string> front_app() override;
    std::optional<std::int32_t> front_pid() override;
    std::optional<std::string> app_name(std::string_view app_id) override;
    PasteReport paste(std::string_view text, std::string_view html) override;
    std::optional<std::string> raise_window_behind() override;
    std::optional<std::string> selected_text() override;
    std::optional<std::string> selected_text_passive() override;
    std::optional<std::string> clipboard_text() override;
    std::optional<CaretText> caret_context(std::int64_t before, std::int64_t after) override;
    bool allowed() override;
    Result<desktop::Capture, std::string> capture_window_behind(std::uint32_t max_side) override;
    std::optional<desktop::WindowInfo> window_behind() override;
    bool click(double x, double y) override;

private:
    std::optional<desktop::Program> front_of(std::int32_t pid);

    DesktopSystems systems_;
    Clock& clock_;
    std::int32_t own_pid_;
    RaiseTiming raise_;
    std::optional<desktop::Paster> paster_;
};

// The paste layer's report in the road's terms.
PasteReport report_of(const desktop::PasteReport& report);
// The name the widget shows for a program: "Mousepad" for "org.xfce.mousepad"; a program outside the window-class
// table is known by its class, which is its name; none for an identifier that names nothing one could show.
std::optional<std::string> display_name(std::string_view app_id);

}  // namespace quorvel::flow
