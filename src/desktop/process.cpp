#include "desktop/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace quorvel::desktop
