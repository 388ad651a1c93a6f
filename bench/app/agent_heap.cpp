// The agent's main sets up its heap before anything else runs; the benchmarks of this program measure the agent's
// memory, so they run with the same heap. Without it a streamed hour keeps its freed segments resident.
#include <malloc.h>

#include "base/memory.hpp"

namespace {

const bool heap_set_up = [] {
    (void)mallopt(M_ARENA_MAX, 2);  // As the agent bounds its arenas.
    quorvel::memory::return_large_blocks();
    return true;
}();

}  // namespace
