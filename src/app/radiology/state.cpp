/*
 * Serves block writes in ticket order, each finished Turn admitting the next ticket, and runs the
 * radiology background work through the App's one State.
 */
#include "app/radiology/state.hpp"

#include "app/app.hpp"
#include "app/widget/card.hpp"

namespace quorvel::chablon {

Serial::Turn::~Turn() {
    if (!serial_) return;
    std::lock_guard lock(serial_->mutex_);
    ++serial_->serving_;
    // Wakes every waiter, because each waits for its own number and a single wake-up could reach
    // the wrong one.
    serial_->served_.notify_all();
}

Serial::Ticket Serial::take() {
    std::lock_guard lock(mutex_);
    return next_++;
}

Serial::Turn Serial::wait(Ticket ticket) {
    std::unique_lock lock(mutex_);
    // Every ticket taken must be waited for: if ticket 0 never is, serving_ stays 0 and ticket 1
    // blocks forever.
    served_.wait(lock, [&] { return serving_ == ticket; });
    return Turn(*this);
}

}  // namespace quorvel::chablon

namespace quorvel::radiology {

State& install(App& app) { return app.manage<State>(); }

State& state_of(App& app) { return app.state<State>(); }

Task<void> run_task(App& app, std::string name, std::function<void(std::stop_token)> work,
                    const std::function<void()>& first) {
    return state_of(app).tasks.spawn(std::move(name), std::move(work), [&] {
        if (first) first();
    });
}

void stop(App& app) {
    if (app.has<State>()) state_of(app).tasks.stop();
}

void confirm_panel_write(App& app) {
    auto view = widget::card(app);
    // A pending retry keeps the confirmation away even when the phase counts as free.
    if (!widget::is_free(view.card.phase) || view.retry_pending) return;
    if (const auto& written = state_of(app).hooks.written) written();
}

}  // namespace quorvel::radiology
