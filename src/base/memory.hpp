#pragma once
// How the process's heap treats large blocks.

namespace quorvel::memory {

// Blocks of a mebibyte or more are mapped on their own and unmapped when freed. The heap's default raises that
// limit to the largest block freed so far, after which freed blocks of a take (its segments, about 10 MB each,
// freed on threads of their own) stay resident in one heap a thread: memory that grows with the take's length.
void return_large_blocks();

}  // namespace quorvel::memory
