#pragma once
// Counts what the program allocates, so that a benchmark can show that a path copies nothing.
#include <atomic>
#include <cstddef>

namespace quorvel::bench {
extern std::atomic<std::size_t> allocated_bytes;
extern std::atomic<std::size_t> allocations;
}  // namespace quorvel::bench
