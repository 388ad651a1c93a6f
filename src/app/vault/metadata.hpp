#pragma once
// What the vault's own files share and callers need not see.
#include <string_view>

namespace quorvel::vault {

// Adds "m4a": true once the encoder completed the ".m4a"; nothing happens when the metadata is unreadable.
void mark_compressed(std::string_view audio_id);

}  // namespace quorvel::vault
