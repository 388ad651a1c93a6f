#include "support/virtual_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/files.hpp"

extern char** environ;

namespace quorvel::testing {

namespace {

// Reads one line that a starting server writes to a pipe (its display number or bus address), waiting at most 10 s.
std::string read_line(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char c;
        auto got = ::read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n') break;
            line += c;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::close(fd);
    return line;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

template <class Ready>
bool poll_until(Ready ready) {
    for (int attempt = 0; attempt < 600; ++attempt) {  // 30 s: a loaded machine starts a desktop slowly.
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

pid_t VirtualDesktop::spawn(const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd) const {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    auto log = (folder() / "programs.log").string();
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

VirtualDesktop::VirtualDesktop() {
    auto root = folder().string();
    ::mkdir((root + "/run").c_str(), 0700);
    // Every program started here keeps its files in the test's folder.
    for (auto [name, value] : {std::pair{"HOME", root},
                               {"XDG_RUNTIME_DIR", root + "/run"},
                               {"XDG_CONFIG_HOME", root + "/config"},
                               {"XDG_CACHE_HOME", root + "/cache"},
                               {"XDG_DATA_HOME", root + "/data"},
                               {"GSETTINGS_BACKEND", std::string("memory")}})
        ::setenv(name, value.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    if (auto problem = start_programs())
        fail(*problem);
    else
        ready_ = true;
}

// What did not come up, if anything.
std::optional<std::string> VirtualDesktop::start_programs() {
    int display_pipe[2], bus_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0 || pipe2(bus_pipe, O_CLOEXEC) != 0) return "no pipe";
    // -noreset: without it the server starts over whenever its last client leaves (an xprop polling before
    // openbox and the accessibility launcher are connected), wiping the root window's properties and dropping
    // the connections that were being set up meanwhile, which those two never retry.
    children_.push_back(
        spawn({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, -1,
              display_pipe[1]));
    ::close(display_pipe[1]);
    auto display = read_line(display_pipe[0]);
    if (display.empty()) return "Xvfb gave no display number";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    children_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, bus_pipe[1]));
    ::close(bus_pipe[1]);
    auto bus = read_line(bus_pipe[0]);
    if (bus.empty()) return "dbus-daemon gave no bus address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    children_.push_back(spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}));
    // Openbox names itself on the root window early in its start, before it handles windows: a window mapped
    // then is never managed, nor shown. What it runs once started marks the root window for us instead.
    children_.push_back(spawn({"openbox", "--sm-disable", "--startup",
                               "xprop -root -f QUORVEL_WINDOW_MANAGER 8s -set QUORVEL_WINDOW_MANAGER started"}));
    if (!poll_until([&] { return run({"xprop", "-root", "AT_SPI_BUS"}).find("unix:") != std::string::npos; }))
        return "no AT_SPI_BUS on the root window";
    if (!poll_until([&] {
            return run({"xprop", "-root", "QUORVEL_WINDOW_MANAGER"}).find("started") != std::string::npos;
        }))
        return "openbox did not finish starting";
    return std::nullopt;
}

void VirtualDesktop::fail(const std::string& what) {
    auto log = files::read(folder() / "programs.log");
    failure_ = what + "; the desktop's programs said:\n" + (log ? *log : std::string("(nothing)"));
}

VirtualDesktop::~VirtualDesktop() {
    for (auto pid = children_.rbegin(); pid != children_.rend(); ++pid) {
        ::kill(*pid, SIGCONT);
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
    }
}

std::string VirtualDesktop::run(const std::vector<std::string>& arguments, const std::string& input) const {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t pid = spawn(arguments, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    std::thread feed([&] {
        for (std::size_t sent = 0; sent < input.size();) {
            auto wrote = ::write(in[1], input.data() + sent, input.size() - sent);
            if (wrote <= 0) break;
            sent += std::size_t(wrote);
        }
        ::close(in[1]);
    });
    std::string output;
    char buffer[65536];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(got));
    ::close(out[0]);
    feed.join();
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return output;
}

pid_t VirtualDesktop::start(const std::vector<std::string>& arguments, const std::string& input) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(arguments, in[0]);
    ::close(in[0]);
    for (std::size_t sent = 0; sent < input.size();) {
        auto wrote = ::write(in[1], input.data() + sent, input.size() - sent);
        if (wrote <= 0) break;
        sent += std::size_t(wrote);
    }
    ::close(in[1]);
    if (pid > 0) children_.push_back(pid);
    return pid;
}

void VirtualDesktop::wait(pid_t pid) {
    auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) return;
    ::waitpid(pid, nullptr, 0);
    children_.erase(found);
}

void VirtualDesktop::stop(pid_t pid) {
    auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    children_.erase(found);
}

pid_t VirtualDesktop::active_pid() const {
    auto output = run({"xdotool", "getactivewindow", "getwindowpid"});
    return output.empty() ? -1 : pid_t(std::atoi(output.c_str()));
}

// Whether a new window gets focus is the manager's policy (openbox keeps it from windows it takes for focus
// thieves), so the program's window is brought forward as a user would click it.
pid_t VirtualDesktop::start_focused(const std::vector<std::string>& arguments) {
    pid_t pid = start(arguments);
    if (pid <= 0 || !poll_until([&] { return !window_of(pid).empty() || active_pid() == pid; }) || !focus(pid))
        return -1;
    return pid;
}

pid_t VirtualDesktop::start_focused_titled(const std::vector<std::string>& arguments, const std::string& title) {
    pid_t pid = start(arguments);
    auto active_title = [&] { return run({"xdotool", "getactivewindow", "getwindowname"}) == title + "\n"; };
    std::string window;
    if (pid <= 0 || !poll_until([&] {
            window = first_line(run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
            return !window.empty();
        }))
        return -1;
    if (!active_title()) run({"xdotool", "windowactivate", window});
    return poll_until(active_title) ? pid : -1;
}

std::string VirtualDesktop::window_of(pid_t pid) const {
    return first_line(run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

// No --sync: xdotool would wait without end for a window that the manager does not activate.
bool VirtualDesktop::focus(pid_t pid) {
    if (active_pid() == pid) return true;
    auto window = window_of(pid);
    if (window.empty()) return false;
    run({"xdotool", "windowactivate", window});
    return poll_until([&] { return active_pid() == pid; });
}

bool VirtualDesktop::set_layout(const std::string& layout, const std::string& variant) {
    std::vector<std::string> arguments{"setxkbmap", "-layout", layout};
    if (!variant.empty()) arguments.insert(arguments.end(), {"-variant", variant});
    run(arguments);
    return run({"setxkbmap", "-query"}).find(layout) != std::string::npos;
}

}  // namespace quorvel::testing
