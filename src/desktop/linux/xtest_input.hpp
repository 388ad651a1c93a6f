#pragma once
// Synthetic input through XTest. Keys are found by keysym in the active group of the current XKB layout, so
// Control+V lands on V whether the layout is US, French, Swiss or Dvorak.
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/input.hpp"
#include "desktop/linux/x11_connection.hpp"

namespace quorvel::desktop::linux {

class XTestInput final : public Input {
public:
    static Result<std::unique_ptr<XTestInput>, std::string> create(Clock& clock);

    bool trusted() override;
    void post_shortcut(char letter, PasteKey key) override;
    bool modifiers_held() override;
    void click(double x, double y) override;

private:
    XTestInput(X11Connection connection, Clock& clock) : x_(std::move(connection)), clock_(clock) {}

    std::mutex mutex_;
    X11Connection x_;
    Clock& clock_;
};

}  // namespace quorvel::desktop::linux
