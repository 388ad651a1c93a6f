#pragma once
// One agent a user. The first launch listens on a per-user socket; a later launch hands its URL (a deep link,
// or nothing) to it and leaves before it touches any file. The socket lives in the abstract namespace, so no
// file is left behind by a crash, and both ends check that the peer runs as the same user: no other account can
// receive a sign-in link or push one in.
#include "base/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::instance {

// A URL handed over by a later launch; empty when it was started without one. Called on the listener's thread;
// false when the agent can no longer act on it (it is quitting): the later launch then fails with `refused_text`
// rather than leave as if its link had been taken.
using OnHandOver = std::function<bool(std::string url)>;

// The first instance's end. Destroying it stops listening.
class Listener {
public:
    Listener(int socket, OnHandOver on_hand_over);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct HandedOver {};  // Another instance runs and has the URL: this process should leave.
using Claim = std::variant<std::unique_ptr<Listener>, HandedOver>;

// Why a later launch fails when the running agent refused its URL.
constexpr std::string_view refused_text = "the running agent is quitting and did not take the link: launch it again";

// Longest URL that is handed over; longer ones are cut off by the listener and refused.
constexpr std::size_t largest_url = 8192;

// The socket name of the current user's agent; $QUORVEL_INSTANCE replaces it when set.
std::string default_name();

// Becomes the one instance under `name`, or hands `url` to the instance that already is.
Result<Claim, std::string> claim(const std::string& name, const std::string& url, OnHandOver on_hand_over);

}  // namespace quorvel::instance
