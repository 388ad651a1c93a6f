#include "app/widget/pointer.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "app/widget/widget.hpp"
#include "base/task.hpp"

namespace quorvel::widget {

namespace {

constexpr Duration interval = 100ms;
// Once a sample found the pointer away from the widget, the window's report of its coming back wakes the watcher;
// this slower beat only covers a report that never came.
constexpr Duration away_interval = 2s;

// Lives on while a posted sample still names it. The tracker is read and written on the main thread only.
struct Sampler {
    explicit Sampler(shell::Shell& shell) : shell(shell) {}

    shell::Shell& shell;
    PointerTracker tracker;
    // A sample waits in the main thread's queue: a busy main thread gets one, not a pile of them.
    std::atomic<bool> queued{false};
    std::mutex mutex;
    std::condition_variable_any woken;
    bool near = true;  // Under `mutex`: the pointer may be over the widget, so it is sampled at the full beat.

    void run() {
        queued = false;
        if (!shell.has_window(window_label)) return;
        auto cursor = shell.cursor_position();
        auto content = shell.frame(window_label);
        // A read that fails skips the sample and leaves what the page was told as it was.
        if (!cursor || !content) return;
        if (auto payload = tracker.sample(*cursor, *content))
            shell.emit(window_label, "pointer", shell::as_text(*payload));
        std::lock_guard lock(mutex);
        near = tracker.inside();
    }

    void wake() {
        std::lock_guard lock(mutex);
        near = true;
        woken.notify_all();
    }

    // Waits for the next beat, which comes late while the pointer is away; false once the watcher is stopped.
    // The away wait starts after a full beat, so that the sample that found the pointer away has run.
    bool rest(Clock& clock, const std::stop_token& stop) {
        if (!clock.sleep_for(interval, stop)) return false;
        std::unique_lock lock(mutex);
        if (near) return true;
        (void)clock.wait_for(lock, woken, away_interval, stop, [&] { return near; });
        return !stop.stop_requested();
    }
};

// The shell is asked on the main thread only, so this thread only keeps the beat.
void keep_time(Clock& clock, const std::shared_ptr<Sampler>& sampler, std::stop_token stop) {
    while (sampler->rest(clock, stop)) {
        if (sampler->queued.exchange(true)) continue;
        if (!sampler->shell.post([sampler] { sampler->run(); })) return;  // The event loop has ended.
    }
}

// The App's hold on the watcher's thread, which is stopped and awaited before the App's clock and shell go.
struct PointerWatcher {
    Task<void> task;
    std::shared_ptr<Sampler> sampler;

    PointerWatcher() = default;
    PointerWatcher(const PointerWatcher&) = delete;
    PointerWatcher& operator=(const PointerWatcher&) = delete;
    ~PointerWatcher() {
        if (!task.valid()) return;
        task.request_stop();
        (void)task.wait();
    }
};

double whole(double points) { return std::round(points); }  // Halves away from zero.

}  // namespace

std::optional<json::Json> PointerTracker::sample(const shell::Point& cursor, const shell::Rect& content) {
    const double rx = cursor.x - content.x;
    const double ry = cursor.y - content.y;
    const bool inside = rx >= 0 && rx < content.width && ry >= 0 && ry < content.height;
    if (!inside) {
        if (!std::exchange(inside_, false)) return std::nullopt;
        return json::Json(nullptr);
    }
    shell::Point point{whole(rx), whole(ry)};
    const bool news = !inside_ || point != last_;
    inside_ = true;
    last_ = point;
    if (!news) return std::nullopt;
    return json::Json{{"x", point.x}, {"y", point.y}};
}

void pointer_entered(App& app) {
    if (app.has<PointerWatcher>()) app.state<PointerWatcher>().sampler->wake();
}

void watch_pointer(App& app) {
    auto sampler = std::make_shared<Sampler>(app.state<Widget>().shell);
    auto& watcher = app.manage<PointerWatcher>();
    watcher.sampler = sampler;
    watcher.task = spawn("pointer watcher", [&clock = app.clock(), sampler](std::stop_token stop) {
        keep_time(clock, sampler, std::move(stop));
    });
}

}  // namespace quorvel::widget
