/*
 * Runs a program with its standard output on a pipe and turns that output into a queue of lines,
 * each with the moment it was read. The constructor spawns the child and then starts the reader
 * thread, which fills the queue under the mutex and signals each arrival; callers take lines from
 * the same queue. Teardown relies on order: ending the child closes its end of the pipe, which
 * lets the reader finish and be joined.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace quorvel::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    int fds[2];
    // Both ends close by themselves in any program this process executes. The copy that adddup2
    // makes at descriptor 1 loses that flag, so the child keeps just its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for " + arguments.at(0));
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    out_ = fds[0];
    // Last, since the thread reads from out_ as soon as it runs.
    reader_ = std::thread([this] { read_lines(); });
}

ChildProcess::~ChildProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The descriptor stays open until the reader has left its loop.
    reader_.join();
    ::close(out_);
}

std::optional<std::pair<std::string, ChildProcess::Moment>> ChildProcess::next(
    const std::string& part, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines that do not match are consumed too: with "a", "ready", "b" queued, next("ready")
        // drops "a", returns "ready" and leaves "b".
        while (!lines_.empty()) {
            auto line = std::move(lines_.front());
            lines_.pop_front();
            if (line.first.find(part) != std::string::npos) return line;
        }
        // Looked at once the queue is empty, so lines read before the output ended are still
        // found. The deadline is fixed before the loop, so arrivals of other lines do not extend
        // the wait.
        if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

void ChildProcess::forget() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void ChildProcess::read_lines() {
    std::string pending;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out_, buffer, sizeof buffer)) > 0) {
        // Taken before the lock, so that a wait for the mutex does not make the lines look later
        // than they were.
        auto now = std::chrono::steady_clock::now();
        pending.append(buffer, std::size_t(got));
        std::lock_guard lock(mutex_);
        // A chunk may stop mid-line: "ab\ncd" queues "ab" and keeps "cd" until its newline
        // arrives.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines_.emplace_back(pending.substr(0, end), now);
            pending.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

}  // namespace quorvel::testing
