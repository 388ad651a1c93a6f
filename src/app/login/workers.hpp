#pragma once
// The threads that sign-in starts (listener, poller, exchange, the signed-in message's end) are kept, so that
// login::stop can end them before the App goes away.
#include <functional>
#include <stop_token>
#include <string>

namespace quorvel {
class App;
}

namespace quorvel::login {

void run_task(App& app, std::string name, std::function<void(std::stop_token)> work);

}  // namespace quorvel::login
