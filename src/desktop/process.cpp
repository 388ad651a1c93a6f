#include "desktop/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"

extern char** environ;

namespace quorvel::desktop {

namespace {

std::vector<char*> argv_of(std::string& program, std::vector<std::string>& arguments) {
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

Result<void, std::string> run_program(const std::string& program, const std::vector<std::string>& arguments) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return fail(fmt::format("{} : {}", program, std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto name = program;
    auto args = arguments;
    auto argv = argv_of(name, args);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(errors[0]);
        return fail(fmt::format("{} : {}", program, std::strerror(spawned)));
    }
    auto error_text = read_all(errors[0]);
    ::close(errors[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return fail(fmt::format("{} : {}", program, std::strerror(errno)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(fmt::format("{} : {}", program, text::trim(text::make_valid_utf8(error_text))));
}

Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    auto name = program;
    auto args = arguments;
    auto argv = argv_of(name, args);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(fmt::format("{} : {}", program, std::strerror(spawned)));
    return {};
}

namespace {

// The child starts with default signal handling and nothing blocked, whatever the agent's threads have changed.
struct CleanSignals {
    posix_spawnattr_t attributes;
    CleanSignals() {
        posix_spawnattr_init(&attributes);
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &pipe);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CleanSignals() { posix_spawnattr_destroy(&attributes); }
};

int poll_timeout_ms(LineProcess::Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

Result<std::unique_ptr<LineProcess>, std::string> LineProcess::start(const std::string& program,
                                                                     const std::vector<std::string>& arguments) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(fmt::format("{} : {}", program, std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    CleanSignals signals;
    auto name = program;
    auto args = arguments;
    auto argv = argv_of(name, args);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &signals.attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return fail(fmt::format("{} : {}", program, std::strerror(spawned)));
    }
    return std::unique_ptr<LineProcess>(new LineProcess(pid, ends[0]));
}

LineProcess::~LineProcess() {
    ::close(socket_);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool LineProcess::ready(short events, Deadline deadline) const {
    for (;;) {
        pollfd watched{socket_, events, 0};
        int count = ::poll(&watched, 1, poll_timeout_ms(deadline));
        if (count > 0) return true;  // Readable, or closed: the next call on the socket tells which.
        if (count == 0 || errno != EINTR) return false;
    }
}

bool LineProcess::write_line(std::string_view line, Deadline deadline) {
    std::string data(line);
    data += '\n';
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(socket_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN || !ready(POLLOUT, deadline)) return false;
    }
    return true;
}

Result<std::string, LineProcess::NoLine> LineProcess::read_line(Deadline deadline) {
    for (std::size_t searched = 0;;) {  // What was searched is not searched again: a long line costs its length.
        if (auto end = buffer_.find('\n', searched); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        searched = buffer_.size();
        if (buffer_.size() > longest_line) return fail(NoLine::too_long);
        if (!ready(POLLIN, deadline)) return fail(NoLine::late);
        char chunk[65536];
        ssize_t n = ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return fail(NoLine::closed);
        }
    }
}

}  // namespace quorvel::desktop
