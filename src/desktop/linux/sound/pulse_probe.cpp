#include "desktop/linux/sound/parts.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvel::desktop::linux::sound {

namespace {

// One question to the server on a private main loop, dispatched by hand until it is answered or time runs out.
class Probe {
public:
    Probe() : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorvel Agent");
        pa_context_set_state_callback(context_, &Probe::on_state, this);
    }
    ~Probe() {
        if (operation_) pa_operation_unref(operation_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    SourceProbe run(Duration limit) {
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return failure();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!answer_) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ServerUnreachable{};
            if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return failure();
        }
        return *answer_;
    }

private:
    ServerUnreachable failure() const { return {pa_strerror(pa_context_errno(context_))}; }

    static void on_state(pa_context* context, void* self_pointer) {
        auto& self = *static_cast<Probe*>(self_pointer);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                self.operation_ = pa_context_get_server_info(context, &Probe::on_server, self_pointer);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                if (!self.answer_) self.answer_ = self.failure();
                break;
            default: break;
        }
    }

    static void on_server(pa_context* context, const pa_server_info* info, void* self_pointer) {
        auto& self = *static_cast<Probe*>(self_pointer);
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self.answer_ = NoSource{};
            return;
        }
        pa_operation_unref(self.operation_);
        self.operation_ =
            pa_context_get_source_info_by_name(context, info->default_source_name, &Probe::on_source, self_pointer);
    }

    // Called once with the source, then once more at the end of the list; a name that names nothing ends at once.
    // A server without any capture device names the monitor of its output instead: that records what the speakers
    // play, never the doctor's voice, so it counts as no microphone.
    static void on_source(pa_context*, const pa_source_info* info, int end_of_list, void* self_pointer) {
        auto& self = *static_cast<Probe*>(self_pointer);
        if (self.answer_) return;
        if (end_of_list || !info || info->monitor_of_sink != PA_INVALID_INDEX) {
            self.answer_ = NoSource{};
            return;
        }
        self.answer_ = DefaultSource{info->name, info->description ? info->description : info->name,
                                     info->sample_spec.rate, info->sample_spec.channels};
    }

    pa_mainloop* loop_;
    pa_context* context_;
    pa_operation* operation_ = nullptr;
    std::optional<SourceProbe> answer_;
};

}  // namespace

SourceProbe ask_default_source(Duration limit) { return Probe().run(limit); }

}  // namespace quorvel::desktop::linux::sound
