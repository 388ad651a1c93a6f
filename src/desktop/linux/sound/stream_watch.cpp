#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "desktop/linux/sound/parts.hpp"

namespace quorvel::desktop::linux::sound {

namespace {

// Follows one recording stream of this process on a connection of its own, served by the client library's own
// thread. The stream is known by its client's name, which the stream's opener makes unique, and by this process.
class PulseStreamWatch final : public StreamWatch {
public:
    explicit PulseStreamWatch(std::string client_name)
        : client_name_(std::move(client_name)), pid_(std::to_string(::getpid())), loop_(pa_threaded_mainloop_new()) {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorvel Agent");
        pa_context_set_state_callback(context_, &PulseStreamWatch::on_state, this);
        pa_context_set_subscribe_callback(context_, &PulseStreamWatch::on_event, this);
        // Neither call waits for the server: the connection goes on on the library's thread.
        pa_threaded_mainloop_set_name(loop_, "sound-watch");
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
            pa_threaded_mainloop_start(loop_);
    }
    ~PulseStreamWatch() override {
        pa_threaded_mainloop_stop(loop_);  // Joins the library's thread: no callback runs after this.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }
    PulseStreamWatch(const PulseStreamWatch&) = delete;
    PulseStreamWatch& operator=(const PulseStreamWatch&) = delete;

    bool on_monitor() const override { return on_monitor_.load(std::memory_order_relaxed); }

private:
    // The callbacks below run on the library's thread, one at a time.
    static void on_state(pa_context* context, void* self) {
        if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
        // Subscribed first, listed second: a move between the two shows in the list or as an event after it.
        forget(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr));
        forget(pa_context_get_source_output_info_list(context, &PulseStreamWatch::on_stream, self));
    }

    static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_CHANGE) return;
        auto& watch = *static_cast<PulseStreamWatch*>(self);
        if (watch.stream_ != PA_INVALID_INDEX && index != watch.stream_) return;
        forget(pa_context_get_source_output_info(context, index, &PulseStreamWatch::on_stream, self));
    }

    static void on_stream(pa_context* context, const pa_source_output_info* info, int end_of_list, void* self) {
        auto& watch = *static_cast<PulseStreamWatch*>(self);
        if (end_of_list || !info || !watch.ours(*info)) return;
        watch.stream_ = info->index;
        forget(pa_context_get_source_info_by_index(context, info->source, &PulseStreamWatch::on_source, self));
    }

    // Once on a monitor the stream is done with: it is never taken back, even when it moves on.
    static void on_source(pa_context*, const pa_source_info* info, int end_of_list, void* self) {
        if (end_of_list || !info || info->monitor_of_sink == PA_INVALID_INDEX) return;
        static_cast<PulseStreamWatch*>(self)->on_monitor_.store(true, std::memory_order_relaxed);
    }

    bool ours(const pa_source_output_info& info) const {
        const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME);
        const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
        return name && pid && client_name_ == name && pid_ == pid;
    }

    static void forget(pa_operation* operation) {
        if (operation) pa_operation_unref(operation);
    }

    std::string client_name_;
    std::string pid_;
    pa_threaded_mainloop* loop_;
    pa_context* context_;
    std::uint32_t stream_ = PA_INVALID_INDEX;  // Known once the server has listed it.
    std::atomic<bool> on_monitor_{false};
};

}  // namespace

std::unique_ptr<StreamWatch> watch_stream(std::string client_name) {
    return std::make_unique<PulseStreamWatch>(std::move(client_name));
}

}  // namespace quorvel::desktop::linux::sound
