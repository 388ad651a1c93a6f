#pragma once
// Global shortcuts through X key grabs. One thread owns a connection of its own to the display and waits on it;
// registering from another thread hands the request to that thread and waits for its answer.
#include "desktop/shortcuts.hpp"

#include <memory>

namespace quorvel::desktop::x11 {

class X11Shortcuts final : public Shortcuts {
public:
    // `display`: the X display name; empty means $DISPLAY.
    static Result<std::unique_ptr<X11Shortcuts>, ShortcutError> create(const std::string& display = {});
    ~X11Shortcuts() override;

    Result<ShortcutId, ShortcutError> add(const Shortcut& shortcut, OnPress on_press) override;
    void remove(ShortcutId id) override;

    struct Impl;

private:
    explicit X11Shortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::desktop::x11
