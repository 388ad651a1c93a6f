#pragma once
// What the vault's own files share and callers need not see.
#include <cstdint>
#include <string_view>

namespace quorvel::vault {

// Adds "m4a": true once the encoder completed the ".m4a", with "pcmBytes", the length of the whole take that it
// holds: a ".pcm" cut short by a full disk is then never taken for the whole take. Nothing happens when the
// metadata is unreadable.
void mark_compressed(std::string_view audio_id, std::uint64_t pcm_bytes);

}  // namespace quorvel::vault
