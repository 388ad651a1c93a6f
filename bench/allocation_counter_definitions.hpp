#pragma once
// The global operator new of a benchmark program, counting. Included by one source of each program, apart from
// the code it measures, so that the compiler never sees both an allocation and its release.
#include <cstdlib>
#include <new>

#include "allocation_counter.hpp"

namespace quorvel::bench {
std::atomic<std::size_t> allocated_bytes{0};
std::atomic<std::size_t> allocations{0};
}  // namespace quorvel::bench

void* operator new(std::size_t size) {
    quorvel::bench::allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    quorvel::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
