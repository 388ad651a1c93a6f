#pragma once
// A microphone that delivers what the test gives it, on the test's thread, or fails to open as told.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/audio/microphone.hpp"

namespace quorvel::testing {

class FakeMicrophone final : public desktop::Microphone {
public:
    FakeMicrophone(std::uint32_t rate, std::uint32_t channels) : rate_(rate), channels_(channels) {}

    // The next open fails with this error.
    void fail_with(desktop::MicrophoneError error) { failure_ = std::move(error); }

    Result<desktop::OpenedInput, desktop::MicrophoneError> open(desktop::FrameSink sink) override {
        if (failure_) return fail(*failure_);
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        return desktop::OpenedInput{std::make_unique<Stream>(*this, ++opened_), rate_};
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
        FakeMicrophone& owner;
        int number;
    };

    std::uint32_t rate_;
    std::uint32_t channels_;
    std::optional<desktop::MicrophoneError> failure_;
    std::mutex mutex_;
    desktop::FrameSink sink_;
    int opened_ = 0;  // Streams opened so far; the last one owns sink_.
    bool close_held_ = false;
    std::condition_variable close_released_;
};

}  // namespace quorvel::testing
