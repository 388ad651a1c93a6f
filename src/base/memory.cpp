#include "base/memory.hpp"

#include <malloc.h>

namespace quorvel::memory {

void return_large_blocks() {
    constexpr int large_block = 1 << 20;
    // Setting the limit also ends its adjustment; a refusal only leaves the default.
    (void)mallopt(M_MMAP_THRESHOLD, large_block);
}

}  // namespace quorvel::memory
