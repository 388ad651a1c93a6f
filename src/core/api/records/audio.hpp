#pragma once
// Audio that the agent recorded itself and registers with the server, and the names it stores audio under.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace quorvel::api {

struct AgentAudio {
    std::string id;
    std::string createdAt;
    std::string startedAt;  // the same instant as createdAt
    std::uint64_t durationMs = 0;

    // A streaming session creates its audio with a duration of 0 and learns the length later.
    static AgentAudio create(std::uint64_t duration_ms, const Clock& clock);

    bool operator==(const AgentAudio&) const = default;
};

// "audio/mp4" for a name ending in ".m4a" (case-sensitive), else "audio/wav".
std::string mime_of(std::string_view name);

// "reports/{reportId}/audios/{audioId}.wav", whatever the audio's format.
std::string audio_storage_path(std::string_view report_id, std::string_view audio_id);

}  // namespace quorvel::api
