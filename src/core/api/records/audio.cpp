/*
 * Stamps a new recording with a random id and one clock reading that serves for both times, and
 * derives MIME types and storage keys from names alone.
 */
#include "core/api/records/audio.hpp"

#include <fmt/format.h>

#include "core/api/records/ids.hpp"

namespace quorvel::api {

AgentAudio AgentAudio::create(std::uint64_t duration_ms, const Clock& clock) {
    auto now = now_iso(clock);
    return {new_id(), now, now, duration_ms};
}

std::string mime_of(std::string_view name) { return name.ends_with(".m4a") ? "audio/mp4" : "audio/wav"; }

std::string audio_storage_path(std::string_view report_id, std::string_view audio_id) {
    return fmt::format("reports/{}/audios/{}.wav", report_id, audio_id);
}

}  // namespace quorvel::api
