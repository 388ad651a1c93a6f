#include "app/widget/frame_sender.hpp"

#include "app/app.hpp"
#include "app/widget/refresh.hpp"
#include "base/channel.hpp"
#include "base/task.hpp"

namespace quorvel::widget {

namespace {

struct Moved {};

// The App's hold on the frame thread, which ends before the bridge and the App do.
struct FrameSender {
    explicit FrameSender(Sender<Moved> moves) : moves(std::move(moves)) {}

    const Sender<Moved> moves;
    Task<void> task;

    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;
    ~FrameSender() { stop(); }

    void stop() const {
        if (!task.valid()) return;
        task.request_stop();
        (void)task.wait();
    }
};

// The frame is read only once every queued move is taken, so that the one send carries the latest frame.
void send_latest(App& app, Receiver<Moved>& moves, const BridgeSource& bridge, const std::stop_token& stop) {
    while (moves.receive(stop)) {
        while (moves.try_receive()) {
        }
        auto handle = bridge ? bridge() : std::nullopt;
        if (handle && handle->connected()) send_frame(app, *handle);
    }
}

}  // namespace

void send_frame(App& app, const web_bridge::BridgeHandle& bridge) {
    auto pill = pill_frame(app);
    std::optional<web_bridge::ScreenRect> frame;
    if (pill) frame = web_bridge::ScreenRect{pill->x, pill->y, pill->width, pill->height};
    bridge.widget_frame(frame);
}

void send_frames(App& app, BridgeSource bridge) {
    auto [moves, woken] = channel<Moved>();
    auto& sender = app.manage<FrameSender>(std::move(moves));
    sender.task = spawn("widget frame", [&app, woken = std::move(woken), bridge = std::move(bridge)](
                                            std::stop_token stop) mutable { send_latest(app, woken, bridge, stop); });
}

void frame_moved(App& app) {
    if (app.has<FrameSender>()) (void)app.state<FrameSender>().moves.send(Moved{});
}

void stop_frames(App& app) {
    if (app.has<FrameSender>()) app.state<FrameSender>().stop();
}

}  // namespace quorvel::widget
