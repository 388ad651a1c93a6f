/*
 * Keeps to one answer per call by emptying `send_` on use: while it is set, destruction or
 * overwriting rejects the call.
 */
#include "shell/shell.hpp"

namespace quorvel::shell {

Responder::Responder(Send send) : send_(std::move(send)) {}
// Moving alone leaves a std::function unspecified; the null stops the moved-from object from
// rejecting.
Responder::Responder(Responder&& other) noexcept : send_(std::exchange(other.send_, nullptr)) {}
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (send_) send_(Rejection{"the command was dropped without an answer"});
        send_ = std::exchange(other.send_, nullptr);
    }
    return *this;
}
Responder::~Responder() {
    if (send_) send_(Rejection{"the command was dropped without an answer"});
}

void Responder::operator()(Reply reply) {
    if (auto send = std::exchange(send_, nullptr)) send(std::move(reply));
}

}  // namespace quorvel::shell
