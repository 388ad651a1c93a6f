#pragma once
// A microphone that delivers what the test gives it, on the test's thread, or fails to open as told.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/audio/microphone.hpp"

namespace quorvel::testing {

class FakeMicrophone final : public desktop::Microphone {
public:
    FakeMicrophone(std::uint32_t rate, std::uint32_t channels) : rate_(rate), channels_(channels) {}

    // Every open from now on fails with this error, until answer_again().
    void fail_with(desktop::MicrophoneError error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    // Opens succeed again, delivering at this rate.
    void answer_again(std::uint32_t rate) {
        std::lock_guard lock(mutex_);
        failure_.reset();
        rate_ = rate;
    }

    // Runs on the opening thread at the start of every open, as long as a sound server takes to answer.
    void while_opening(std::function<void()> act) {
        std::lock_guard lock(mutex_);
        while_opening_ = std::move(act);
    }

    Result<desktop::OpenedInput, desktop::MicrophoneError> open(desktop::FrameSink sink) override {
        std::function<void()> act;
        {
            std::lock_guard lock(mutex_);
            act = while_opening_;
        }
        if (act) act();
        std::lock_guard lock(mutex_);
        if (failure_) return fail(*failure_);
        sink_ = std::move(sink);
        return desktop::OpenedInput{std::make_unique<Stream>(*this, ++opened_), rate_};
    }
    // The open stream dies as when its sound server ends: it delivers nothing more and says it is lost.
    void lose_stream() {
        std::lock_guard lock(mutex_);
        lost_ = opened_;
        sink_ = nullptr;
    }
    int opens() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::optional<std::string> input_name() override { return "Fake input"; }

    // Delivers interleaved frames as the device would; nothing once the stream is closed.
    void deliver(const std::vector<float>& interleaved) {
        std::lock_guard lock(mutex_);
        if (sink_) sink_(interleaved, channels_);
    }
    // Closing the stream waits until release_close(), as a sound server that takes its time.
    void hold_close() {
        std::lock_guard lock(mutex_);
        close_held_ = true;
    }
    void release_close() {
        {
            std::lock_guard lock(mutex_);
            close_held_ = false;
        }
        close_released_.notify_all();
    }
    bool open_now() {
        std::lock_guard lock(mutex_);
        return bool(sink_);
    }

private:
    struct Stream final : desktop::InputStream {
        Stream(FakeMicrophone& owner, int number) : owner(owner), number(number) {}
        // A take's thread closes its stream after handing the take over, at times once the next take has opened
        // its own: only this stream's sink goes.
        ~Stream() override {
            std::unique_lock lock(owner.mutex_);
            owner.close_released_.wait(lock, [this] { return !owner.close_held_; });
            if (owner.opened_ == number) owner.sink_ = nullptr;
        }
        bool lost() const override {
            std::lock_guard lock(owner.mutex_);
            return owner.lost_ == number;
        }
        FakeMicrophone& owner;
        int number;
    };

    std::uint32_t rate_;
    std::uint32_t channels_;
    std::optional<desktop::MicrophoneError> failure_;
    std::function<void()> while_opening_;
    std::mutex mutex_;
    desktop::FrameSink sink_;
    int opened_ = 0;  // Streams opened so far; the last one owns sink_.
    int lost_ = 0;    // The stream that died, by its number.
    bool close_held_ = false;
    std::condition_variable close_released_;
};

}  // namespace quorvel::testing
