#pragma once
// The X CLIPBOARD selection. A thread of its own owns a window on its own connection and answers every request
// for what we serve, large data in increments (INCR); snapshots are read on the caller's thread over a second
// connection, giving up on an owner that does not answer.
#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/clipboard.hpp"

namespace quorvel::desktop::linux {

class X11Clipboard final : public Clipboard {
public:
    // Tests place another program's copy, or request, at the one instant that no wait can reach.
    struct Hooks {
        // On the serving thread, each time the agent is about to take the selection, after its last look at it.
        std::function<void()> before_taking;
        // On the serving thread, each time the selection has just been taken and found ours.
        std::function<void()> after_taking;
        // On the serving thread, each time it is about to wait for the X server, after its last look at what came.
        std::function<void()> before_waiting;
        // On the serving thread, once it has been told to stop, after its last look at what came.
        std::function<void()> before_closing;
    };

    // Connects to $DISPLAY; an error text when it cannot.
    static Result<std::unique_ptr<X11Clipboard>, std::string> create(Clock& clock, Hooks hooks = {});
    ~X11Clipboard() override;

    SavedClipboard snapshot() override;
    void write(ClipboardSnapshot items) override;
    bool write_unless_changed(ClipboardSnapshot items, std::uint64_t since) override;
    std::uint64_t change_count() override;
    std::unique_ptr<Promise> promise(std::string text, std::optional<std::string> html) override;
    bool copy_text(std::string text, std::optional<std::string> html) override;
    std::optional<std::string> text() override;

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::desktop::linux
