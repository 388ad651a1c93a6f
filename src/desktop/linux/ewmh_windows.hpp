#pragma once
// Programs and windows through the window manager's EWMH properties; captures through XGetImage, encoded as PNG
// in memory.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/linux/x11_connection.hpp"
#include "desktop/windows.hpp"

namespace quorvel::desktop::linux {

// The application identifier the logic compares, from a window's WM_CLASS class: the one table of them.
std::string app_id_for_class(std::string_view window_class);

class EwmhWindows final : public Windows {
public:
    static Result<std::unique_ptr<EwmhWindows>, std::string> create();

    std::optional<Program> frontmost() override;
    std::optional<WindowInfo> front_window(std::int32_t own_pid) override;
    void activate(const WindowInfo& window) override;
    Result<Capture, std::string> capture(const WindowInfo& window, std::uint32_t max_size) override;

private:
    explicit EwmhWindows(X11Connection connection) : x_(std::move(connection)) {}
    std::optional<std::int32_t> pid_of(Window window);
    std::optional<Rect> bounds_of(Window window);
    bool ordinary_type(Window window);
    bool floats_or_hidden(Window window);

    std::mutex mutex_;
    X11Connection x_;
};

}  // namespace quorvel::desktop::linux
