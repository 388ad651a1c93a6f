#include "app/radiology/state.hpp"

#include "app/app.hpp"
#include "app/widget/card.hpp"

namespace quorvel::chablon {

Serial::Turn::~Turn() {
    if (!serial_) return;
    std::lock_guard lock(serial_->mutex_);
    ++serial_->serving_;
    serial_->served_.notify_all();
}

Serial::Ticket Serial::take() {
    std::lock_guard lock(mutex_);
    return next_++;
}

Serial::Turn Serial::wait(Ticket ticket) {
    std::unique_lock lock(mutex_);
    served_.wait(lock, [&] { return serving_ == ticket; });
    return Turn(*this);
}

}  // namespace quorvel::chablon

namespace quorvel::radiology {

State& install(App& app) { return app.manage<State>(); }

State& state_of(App& app) { return app.state<State>(); }

Task<void> run_task(App& app, std::string name, std::function<void(std::stop_token)> work,
                    const std::function<void()>& first) {
    // Listed before it can do anything, so that whoever waits for the list never misses a task already at work.
    return state_of(app).tasks.with([&](std::vector<Task<void>>& tasks) {
        std::erase_if(tasks, [](const Task<void>& done) { return done.ready(); });
        if (first) first();
        auto task = spawn(std::move(name), std::move(work));
        tasks.push_back(task);
        return task;
    });
}

void stop(App& app) {
    if (!app.has<State>()) return;
    // Tasks may start others while they end: wait until none is left.
    for (;;) {
        auto tasks = state_of(app).tasks.with([](std::vector<Task<void>>& all) { return std::exchange(all, {}); });
        if (tasks.empty()) return;
        for (const auto& task : tasks) task.request_stop();
        for (const auto& task : tasks) (void)task.wait();
    }
}

void confirm_panel_write(App& app) {
    auto view = widget::card(app);
    if (!widget::is_free(view.card.phase) || view.retry_pending) return;
    if (const auto& written = state_of(app).hooks.written) written();
}

}  // namespace quorvel::radiology
