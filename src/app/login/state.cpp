#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"
#include "base/log.hpp"

namespace quorvel::login {

AgentConfig State::load_config() const { return config_path ? AgentConfig::load_from(*config_path) : AgentConfig{}; }

void trace(std::string_view message) { log::info(log_target, "sign-in: {}", message); }

void run_task(App& app, std::string name, std::function<void(std::stop_token)> work) {
    (void)app.state<State>().workers.spawn(std::move(name), std::move(work));
}

// A worker that ends may start one last task (the exchange, the message's end): it is stopped and waited for too.
void stop(App& app) { app.state<State>().workers.stop(); }

}  // namespace quorvel::login
