#include "desktop/audio/recorder.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "core/audio/resampler.hpp"
#include "core/audio/segments.hpp"
#include "core/audio/wav.hpp"

namespace quorvel::recorder {

namespace {
constexpr std::string_view target = "quorvel_agent::recorder";
// Test audio is appended in tenths of a second, as a device would deliver it.
constexpr auto play_every = 100ms;
}  // namespace

// What the caller and the capture thread share. Everything but `paused` is read and written under `mutex`.
struct Control {
    enum class Order { none, stop, cancel };

    std::mutex mutex;
    std::condition_variable_any changed;
    Order order = Order::none;
    std::optional<Result<void, std::string>> started;
    bool abandoned = false;     // The start waited too long: the thread closes whatever it opens and ends.
    bool reading_file = false;  // Test audio stands in: the start waits for the file, not for the sound server.
    std::optional<std::string> take;
    bool ended = false;
    std::atomic<bool> paused{false};
    std::atomic<bool> over{false};  // The take has what it will get; the device's late samples are dropped.
};

namespace {

using SampleBuffer = Guarded<std::vector<float>>;

// Feeds test audio into a buffer in real time, on a thread of its own, until the samples run out or the player
// goes. Going waits for that thread: it sleeps on the take's clock, which may go once the take is handed over.
class Player {
public:
    Player(std::shared_ptr<SampleBuffer> buffer, std::vector<float> samples, std::uint32_t rate, Clock& clock)
        : task_(spawn("test-audio", [buffer = std::move(buffer), samples = std::move(samples), rate,
                                     &clock](std::stop_token stop) {
              std::size_t step = std::max<std::size_t>(rate / 10, 1);
              for (std::size_t at = 0; at < samples.size(); at += step) {
                  if (!clock.sleep_for(play_every, stop)) return;
                  auto end = samples.begin() + std::ptrdiff_t(std::min(at + step, samples.size()));
                  buffer->with([&](auto& out) { out.insert(out.end(), samples.begin() + std::ptrdiff_t(at), end); });
              }
          })) {}
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        task_.request_stop();
        (void)task_.wait();
    }

private:
    Task<void> task_;
};

struct Source {
    std::shared_ptr<SampleBuffer> buffer;
    std::uint32_t rate = 0;
    std::unique_ptr<desktop::InputStream> stream;  // None for test audio.
    std::unique_ptr<Player> player;                // Test audio only.
};

std::string start_text(const desktop::MicrophoneError& error) {
    using Kind = desktop::MicrophoneError::Kind;
    switch (error.kind) {
        case Kind::no_device: return "Aucun micro disponible";
        case Kind::unreachable:
            return error.detail.empty() ? "Micro indisponible" : fmt::format("Micro indisponible : {}", error.detail);
        case Kind::refused: return fmt::format("Micro non autorisé ou indisponible : {}", error.detail);
    }
    return "Micro indisponible";
}

// Opens the default input into `buffer`. The device's thread only mixes to mono and appends; everything else waits
// for the drain.
Result<desktop::OpenedInput, desktop::MicrophoneError> listen(desktop::Microphone& microphone,
                                                              const std::shared_ptr<SampleBuffer>& buffer,
                                                              const std::shared_ptr<Control>& control) {
    auto sink = [buffer, control](std::span<const float> samples, std::uint32_t channels) {
        if (control->paused.load(std::memory_order_relaxed) || control->over.load(std::memory_order_relaxed)) return;
        buffer->with([&](auto& out) { wav::append_mono(out, samples, channels); });
    };
    auto opened = TRY(microphone.open(std::move(sink)));
    buffer->with([&](auto& out) { out.reserve(opened.rate); });  // Room for one second between drains.
    return opened;
}

Result<Source, std::string> open_microphone(desktop::Microphone& microphone, const std::shared_ptr<Control>& control) {
    auto buffer = std::make_shared<SampleBuffer>();
    auto opened = listen(microphone, buffer, control);
    if (!opened) return fail(start_text(opened.error()));
    return Source{std::move(buffer), opened->rate, std::move(opened->stream)};
}

Result<Source, std::string> open_source(const Sources& sources, const std::shared_ptr<Control>& control) {
    if (auto path = sources.test_audio ? sources.test_audio->pick() : std::nullopt) {
        {
            std::lock_guard lock(control->mutex);
            control->reading_file = true;
            control->changed.notify_all();
        }
        auto file = TRY(sources.test_audio->read(*path));
        auto buffer = std::make_shared<SampleBuffer>();
        auto player = std::make_unique<Player>(buffer, std::move(file.samples), file.rate, *sources.clock);
        return Source{std::move(buffer), file.rate, nullptr, std::move(player)};
    }
    if (!sources.microphone) return fail(std::string("Aucun micro disponible"));
    return open_microphone(*sources.microphone, control);
}

// The capture thread of one take.
class Capture {
public:
    Capture(std::shared_ptr<Control> control, ChunkCallback on_chunk, bool keep_whole)
        : control_(std::move(control)), on_chunk_(std::move(on_chunk)), keep_whole_(keep_whole) {}

    void run(const Sources& sources) {
        auto source = open_source(sources, control_);
        if (!report_start(source)) return;
        source_ = std::move(*source);
        resampler_.emplace(source_.rate, wav::take_rate);
        auto order = tick_until_ordered(sources);
        control_->over.store(true);
        source_.player.reset();  // Before the take is handed over, and with it the clock.
        std::optional<std::string> take;
        if (order == Control::Order::stop) {
            drain(true);
            take = keep_whole_ ? segments::wav_header(whole_.size()) + whole_ : std::string();
        }
        end(std::move(take));
        // Only now, once the take is handed over: closing waits for the sound server, at times for hundreds of
        // milliseconds that the doctor would otherwise wait for the text.
        source_.stream.reset();
    }

    // Ends the take in any case, an escaping exception included, so that stop never waits for a dead thread.
    ~Capture() { end(std::nullopt); }

private:
    bool report_start(Result<Source, std::string>& source) {
        std::lock_guard lock(control_->mutex);
        if (control_->abandoned) return false;  // `source` closes as it goes out of scope.
        control_->started = source ? Result<void, std::string>{} : fail(source.error());
        control_->changed.notify_all();
        return source.has_value();
    }

    Control::Order tick_until_ordered(const Sources& sources) {
        std::unique_lock lock(control_->mutex);
        auto ordered = [&] { return control_->order != Control::Order::none; };
        while (!sources.clock->wait_for(lock, control_->changed, drain_every, {}, ordered)) {
            lock.unlock();
            drain(false);
            follow_the_input(sources);
            lock.lock();
        }
        return control_->order;
    }

    // A sound server that ended (restarted, crashed) leaves the take's stream dead for good, while the doctor goes
    // on dictating; so does a microphone pulled out that leaves only the speakers' monitor. The take keeps what it had
    // and opens the default input anew at every drain until one answers, so that what is said once the server is back
    // belongs to the take.
    void follow_the_input(const Sources& sources) {
        if (!input_lost_ && source_.stream && source_.stream->lost()) {
            log::warn(target, "microphone: input lost during the take, opening it again");
            drain(true);  // The last of the dead stream, through its own rate.
            resampler_.emplace(source_.rate, wav::take_rate);
            source_.stream.reset();
            input_lost_ = true;
        }
        if (!input_lost_ || !sources.microphone) return;
        auto opened = listen(*sources.microphone, source_.buffer, control_);
        if (!opened) return;
        log::info(target, "microphone: input open again at {} Hz, the take goes on", opened->rate);
        source_.stream = std::move(opened->stream);
        if (opened->rate != source_.rate) resampler_.emplace(opened->rate, wav::take_rate);
        source_.rate = opened->rate;
        input_lost_ = false;
    }

    void drain(bool last) {
        drained_.clear();
        source_.buffer->with([&](auto& samples) { std::swap(samples, drained_); });  // Keeps both capacities.
        resampler_->push(drained_, resampled_);
        if (last) resampler_->finish(resampled_);
        if (resampled_.empty()) return;
        auto bytes = wav::pcm16(resampled_);
        resampled_.clear();
        if (keep_whole_) whole_ += bytes;
        if (on_chunk_) on_chunk_(std::move(bytes));
    }

    void end(std::optional<std::string> take) {
        std::lock_guard lock(control_->mutex);
        if (control_->ended) return;
        if (!control_->started) control_->started = fail(std::string("Micro indisponible"));
        control_->take = std::move(take);
        control_->ended = true;
        control_->changed.notify_all();
    }

    std::shared_ptr<Control> control_;
    ChunkCallback on_chunk_;
    bool keep_whole_;
    Source source_;
    std::optional<wav::Resampler> resampler_;
    std::vector<float> drained_;
    std::vector<float> resampled_;
    std::string whole_;
    bool input_lost_ = false;  // The stream died and no new one has opened yet.
};

void order(Control& control, Control::Order order) {
    std::lock_guard lock(control.mutex);
    if (control.order == Control::Order::none) control.order = order;
    control.changed.notify_all();
}

}  // namespace

Recording::Recording(std::shared_ptr<Control> control) : control_(std::move(control)) {}
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&& other) noexcept {
    if (this != &other) {
        if (control_) order(*control_, Control::Order::cancel);
        control_ = std::move(other.control_);
    }
    return *this;
}
Recording::~Recording() {
    if (control_) order(*control_, Control::Order::cancel);
}

Result<std::string, std::string> Recording::stop() && {
    auto control = std::move(control_);
    order(*control, Control::Order::stop);
    std::unique_lock lock(control->mutex);
    control->changed.wait(lock, [&] { return control->ended; });
    if (!control->take) return fail(std::string("enregistrement interrompu"));
    return std::move(*control->take);
}

void Recording::cancel() && {
    auto control = std::move(control_);
    order(*control, Control::Order::cancel);
}

void Recording::set_paused(bool paused) { control_->paused.store(paused); }
bool Recording::paused() const { return control_->paused.load(); }

Result<Recording, std::string> start_with(const Sources& sources, ChunkCallback on_chunk, bool keep_whole) {
    auto control = std::make_shared<Control>();
    spawn("capture", [control, sources, on_chunk = std::move(on_chunk), keep_whole](std::stop_token) mutable {
        Capture(control, std::move(on_chunk), keep_whole).run(sources);
    });
    std::unique_lock lock(control->mutex);
    auto answered = [&] { return control->started.has_value(); };
    auto answered_or_reading = [&] { return answered() || control->reading_file; };
    if (!sources.clock->wait_for(lock, control->changed, sources.start_limit, {}, answered_or_reading)) {
        control->abandoned = true;
        control->order = Control::Order::cancel;
        log::warn(target, "microphone: no answer from the sound server after {} ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(sources.start_limit).count());
        return fail(std::string("Micro indisponible"));
    }
    control->changed.wait(lock, answered);  // The capture thread answers in any case once the file is read.
    if (!*control->started) return fail(control->started->error());
    return Recording(std::move(control));
}

std::optional<std::string> input_name(const Sources& sources) {
    return sources.microphone ? sources.microphone->input_name() : std::nullopt;
}

}  // namespace quorvel::recorder
