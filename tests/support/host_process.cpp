/*
 * Starts a program on three pipes and plays the browser's side of them: frames go to its standard
 * input and come back from its standard output, while standard error is collected as text. The
 * parent closes the child's pipe ends after the spawn, so that the end of each stream can be seen
 * on either side. The exit status is kept once the process is reaped, and the destructor uses it
 * to tell whether there is still a process to kill.
 */
#include "support/host_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "support/scripted_browser.hpp"

namespace quorvel::testing {

HostProcess::HostProcess(const std::filesystem::path& program, const std::filesystem::path& config_home) {
    std::signal(SIGPIPE, SIG_IGN);  // A host that ended must fail a write, not end the test.
    int in[2], out[2], err[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 0, 1 and 2 survive the exec; the original pipe ends, marked close-on-exec, do
    // not. Otherwise the host would hold the write end of its own input and never see it end.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string config = "XDG_CONFIG_HOME=" + config_home.string();
    std::string home = "HOME=" + config_home.string();
    // The whole environment of the host: nothing else is inherited, so the user's own settings
    // cannot reach it.
    std::vector<char*> environment{config.data(), home.data(), nullptr};
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>("chrome-extension://test/"), nullptr};
    posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
}

HostProcess::~HostProcess() {
    // Negative means not reaped yet. After wait() the system may give the id to another process,
    // which must not be killed.
    if (status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {input_, output_, errors_})
        if (fd >= 0) ::close(fd);
}

void HostProcess::send_frame(std::string_view body) const {
    auto bytes = frame_bytes(body);
    std::string_view left = bytes;
    // A pipe may take part of the bytes at a time; the rest is sent in the next round.
    while (!left.empty()) {
        ssize_t written = ::write(input_, left.data(), left.size());
        if (written <= 0) return;
        left.remove_prefix(static_cast<std::size_t>(written));
    }
}

void HostProcess::close_input() {
    ::close(input_);
    // Keeps the destructor from closing a number that may since belong to another file.
    input_ = -1;
}

void HostProcess::close_output() {
    ::close(output_);
    output_ = -1;
}

std::optional<std::string> HostProcess::read_frame(std::chrono::milliseconds limit) const {
    return read_frame_within(output_, limit);
}

bool HostProcess::output_ends(std::chrono::milliseconds limit) const {
    pollfd entry{output_, POLLIN, 0};
    char byte;
    // poll() wakes for data as well as for the end; only a read of 0 bytes is the end. If data was
    // waiting, the answer is false and one byte of it is consumed.
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && ::read(output_, &byte, 1) == 0;
}

int HostProcess::wait() {
    // A child can be reaped once, so later calls answer from the stored status.
    if (status_ >= 0) return status_;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    // As a shell reports it: exit 3 gives 3, death by SIGKILL (9) gives 137. Neither is negative,
    // so the "not reaped" mark stays distinct.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::string HostProcess::error_text() const {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(errors_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace quorvel::testing
