#pragma once
// The saved-state file replaced by a pipe: the next look at the saved mode waits there, and holds whoever looks in
// the middle of what it does until feed(). Once that look has begun, a real file holding `saved` takes the pipe's
// place for every later look, so that the rest of the agent goes on meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/modes/saved_state.hpp"
#include "base/files.hpp"
#include "support/eventually.hpp"

namespace quorvel::testing {

class ParkedState {
public:
    explicit ParkedState(std::string saved) : saved_(std::move(saved)) {
        // The start-up writes the state once, on a thread of its own, reading it first: the pipe comes after that.
        (void)eventually([] { return modes::saved_state("autostart").is_boolean(); });
        if (auto path = modes::state_path()) state_ = *path;
        parked_ = state_.parent_path() / "state.pipe";
        (void)made_again();
    }
    ParkedState(const ParkedState&) = delete;
    ParkedState& operator=(const ParkedState&) = delete;
    ~ParkedState() {
        feed();
        std::filesystem::remove(parked_);
    }

    // Once a look has opened the pipe (false when none came): the real file is put in its place. A write of the
    // state that lands meanwhile puts a file over the pipe: the pipe is made again.
    bool wait_for_look() {
        bool opened = eventually([&] {
            if (!made_again()) return false;
            pipe_ = ::open(state_.c_str(), O_WRONLY | O_NONBLOCK);
            if (pipe_ < 0) return false;
            struct stat found {};
            if (::fstat(pipe_, &found) == 0 && S_ISFIFO(found.st_mode)) return true;
            ::close(pipe_);
            pipe_ = -1;
            return false;
        });
        if (!opened) return false;
        std::filesystem::rename(state_, parked_);
        return files::write_atomic(state_, saved_).has_value();
    }
    // The look that waits reads `saved` and goes on.
    void feed() {
        if (pipe_ < 0) return;
        (void)::fcntl(pipe_, F_SETFL, 0);
        (void)!::write(pipe_, saved_.data(), saved_.size());
        ::close(pipe_);
        pipe_ = -1;
    }

private:
    // The pipe is in the file's place.
    bool made_again() {
        if (state_.empty()) return false;
        struct stat found {};
        if (::lstat(state_.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) return true;
        std::filesystem::remove(state_);
        return ::mkfifo(state_.c_str(), 0600) == 0;
    }

    std::string saved_;
    std::filesystem::path state_;
    std::filesystem::path parked_;
    int pipe_ = -1;
};

}  // namespace quorvel::testing
