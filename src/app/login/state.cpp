#include <algorithm>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"
#include "base/log.hpp"

namespace quorvel::login {

AgentConfig State::load_config() const { return config_path ? AgentConfig::load_from(*config_path) : AgentConfig{}; }

void trace(std::string_view message) { log::info(log_target, "sign-in: {}", message); }

void run_task(App& app, std::string name, std::function<void(std::stop_token)> work) {
    auto task = spawn(std::move(name), std::move(work));
    app.state<State>().workers.with([&](auto& workers) {
        std::erase_if(workers, [](const Task<void>& done) { return done.ready(); });
        workers.push_back(std::move(task));
    });
}

void stop(App& app) {
    // Taken out one batch at a time: a worker that ends may start one last task (the exchange, the message's end).
    while (true) {
        auto workers = app.state<State>().workers.take();
        if (workers.empty()) return;
        for (const auto& task : workers) task.request_stop();
        for (const auto& task : workers) task.wait();
    }
}

}  // namespace quorvel::login
