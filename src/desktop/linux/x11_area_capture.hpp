#pragma once
// The interactive capture on X11: a picture of the whole screen is taken first, then shown in an override-redirect
// window over the screen that holds the pointer and the keyboard; the user drags a rectangle (drawn as a rubber
// band), and that area of the picture becomes the JPEG. Our own overlay never appears in the picture.
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "desktop/area_capture.hpp"
#include "desktop/linux/x11_connection.hpp"

namespace quorvel::desktop::linux {

struct AreaCaptureOptions {
    // A user who walked away: the capture gives up, as if cancelled.
    Duration limit = 2min;
    // Called once the overlay is shown and holds the pointer and the keyboard.
    std::function<void()> on_shown;
};

class X11AreaCapture final : public AreaCapture {
public:
    static Result<std::unique_ptr<X11AreaCapture>, std::string> create(AreaCaptureOptions options = {});

    // One capture at a time; a second caller waits for the first.
    Result<std::optional<std::string>, std::string> capture_area() override;

private:
    X11AreaCapture(X11Connection connection, AreaCaptureOptions options)
        : x_(std::move(connection)), options_(std::move(options)) {}

    std::mutex mutex_;
    X11Connection x_;
    AreaCaptureOptions options_;
};

}  // namespace quorvel::desktop::linux
