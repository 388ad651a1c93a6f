#pragma once
// Waits in real time, at most `limit`, until `holds()` is true: for what another thread does next. No outcome
// depends on how long that takes; the limit only keeps a broken test from hanging.
#include <chrono>
#include <thread>

namespace quorvel::testing {

template <class Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quorvel::testing
