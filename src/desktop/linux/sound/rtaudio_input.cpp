#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "desktop/linux/sound/parts.hpp"

namespace quorvel::desktop::linux::sound {

namespace {

// Rates that RtAudio's PulseAudio backend opens; the source's own rate is used when it is one of them.
constexpr std::array<std::uint32_t, 7> pulse_rates{8000, 16000, 22050, 32000, 44100, 48000, 96000};
// Small device buffers make the first samples arrive within milliseconds of the start.
constexpr std::uint32_t buffers_per_second = 100;

// RtAudio reports to a plain function: the host that the module's entry point was given.
const Host* reporting_host = nullptr;

void warn(const std::string& text) {
    if (reporting_host) reporting_host->warn("microphone stream: " + text);
}

// Returned by the input callback, it makes RtAudio stop calling it at once.
constexpr int abort_stream = 2;

// Once a read has failed (the source went away with no other to fall back on, the sound server ended) the stream
// is dead for good, yet RtAudio goes on calling back without pause, each time with its last buffer again, and
// would fill the take with that stale sound as fast as the processor goes. It reports the failure on the stream's
// own thread, just before that next call, through a callback that does not say which stream: so the mark lives
// with the thread, which RtAudio starts for one stream and joins when it closes.
thread_local bool read_failed = false;

// Errors that the stream reports while it runs, among them the device going away. The take goes on silently,
// with what it had.
void on_stream_error(RtAudioError::Type, const std::string& text) {
    read_failed = true;
    warn(text);
}

class RtInput final : public InputStream {
public:
    RtInput(FrameSink sink, std::string client_name)
        : audio_(RtAudio::LINUX_PULSE), sink_(std::move(sink)), client_name_(std::move(client_name)) {}
    ~RtInput() override {
        try {
            if (audio_.isStreamRunning()) audio_.stopStream();  // Waits for the callback thread.
            if (audio_.isStreamOpen()) audio_.closeStream();
        } catch (const RtAudioError& error) {
            warn(error.getMessage());
        }
    }

    Result<std::uint32_t, MicrophoneError> start(const DefaultSource& source) {
        try {
            if (audio_.getDeviceCount() == 0) return fail(MicrophoneError{MicrophoneError::Kind::no_device, {}});
            RtAudio::StreamParameters input;
            input.deviceId = audio_.getDefaultInputDevice();
            channels_ = std::clamp<std::uint32_t>(source.channels, 1, 2);
            input.nChannels = channels_;
            auto rate = std::find(pulse_rates.begin(), pulse_rates.end(), source.rate) != pulse_rates.end()
                            ? source.rate
                            : 48000u;
            unsigned frames = rate / buffers_per_second;
            RtAudio::StreamOptions options;
            options.streamName = client_name_;  // The server's name for the stream's client.
            audio_.openStream(nullptr, &input, RTAUDIO_FLOAT32, rate, &frames, &RtInput::on_input, this, &options,
                              &on_stream_error);
            watch_ = watch_stream(client_name_);
            audio_.startStream();
            return rate;
        } catch (const RtAudioError& error) {
            return fail(MicrophoneError{MicrophoneError::Kind::refused, error.getMessage()});
        }
    }

    bool lost() const override { return lost_.load() || (watch_ && watch_->on_monitor()); }

private:
    // A stream moved onto a monitor hears the speakers: it is as lost as a dead one, and none of it reaches the take.
    static int on_input(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* self_pointer) {
        auto& self = *static_cast<RtInput*>(self_pointer);
        if (read_failed || self.watch_->on_monitor()) {
            self.lost_ = true;
            return abort_stream;
        }
        if (input)
            self.sink_(std::span(static_cast<const float*>(input), std::size_t(frames) * self.channels_),
                       self.channels_);
        return 0;
    }

    RtAudio audio_;
    FrameSink sink_;
    std::string client_name_;
    std::unique_ptr<StreamWatch> watch_;  // Set before the stream starts calling back; goes after it has stopped.
    std::uint32_t channels_ = 1;
    std::atomic<bool> lost_{false};
};

}  // namespace

void report_to(const Host& host) { reporting_host = &host; }

Result<OpenedInput, MicrophoneError> start_rtaudio_input(FrameSink sink, const DefaultSource& source,
                                                         std::string client_name) {
    auto input = std::make_unique<RtInput>(std::move(sink), std::move(client_name));
    auto rate = TRY(input->start(source));
    return OpenedInput{std::move(input), rate};
}

}  // namespace quorvel::desktop::linux::sound
