#pragma once
// A desktop of the test's own: Xvfb on a free display, its own D-Bus session bus with the accessibility bus,
// openbox, and the programs the test starts. This process is pointed at it (DISPLAY, DBUS_SESSION_BUS_ADDRESS),
// so the user's own display and buses are never touched. One a test process: libatspi keeps its first bus.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace quorvel::testing {

class VirtualDesktop {
public:
    VirtualDesktop();
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool ready() const { return ready_; }
    // Why the desktop is not ready, with what its programs wrote: for the failing test's output.
    const std::string& failure() const { return failure_; }
    // Starts a program on the desktop and waits (at most 10 s) until one of its windows is active; its pid.
    pid_t start_focused(const std::vector<std::string>& arguments);
    // The same for a program that does not say its pid (plain Xlib programs): waits for its window's title.
    pid_t start_focused_titled(const std::vector<std::string>& arguments, const std::string& title);
    // Brings `pid`'s window forward and waits until it is active.
    bool focus(pid_t pid);
    // The keyboard layout, as setxkbmap takes it ("fr", "ch" with "fr", "us" with "dvorak").
    bool set_layout(const std::string& layout, const std::string& variant = "");
    // Runs a program on the desktop with `input` on its standard input; its standard output.
    std::string run(const std::vector<std::string>& arguments, const std::string& input = "") const;
    // Starts a program that keeps running (xclip serving a copy); stopped with the desktop or by stop().
    pid_t start(const std::vector<std::string>& arguments, const std::string& input = "");
    void stop(pid_t pid);
    // Waits for a program started by start() to end by itself.
    void wait(pid_t pid);
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    pid_t spawn(const std::vector<std::string>& arguments, int stdin_fd = -1, int stdout_fd = -1) const;
    pid_t active_pid() const;
    std::string window_of(pid_t pid) const;
    std::optional<std::string> start_programs();
    void fail(const std::string& what);

    TempFolder folder_;
    std::vector<pid_t> children_;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace quorvel::testing
