#pragma once
// The rules of kept recordings that need no disk: the metadata object, when a copy is worth sending or too young,
// old enough to give up on, whose it is, and which answers to its registration mean that the server has it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "core/api/agent_error.hpp"

namespace quorvel::vault {

// A ".pcm" holds 16 kHz mono 16-bit samples: 32,000 bytes a second.
constexpr std::uint64_t pcm_bytes_per_second = 32'000;
// Less than a second of audio is not worth sending.
constexpr std::uint64_t shortest_sent = pcm_bytes_per_second;
// A copy that could not be delivered for longer than this is deleted.
constexpr auto give_up_after = std::chrono::seconds(604'800);
// The first sweep comes soon after start; later ones leave alone what changed within the last half hour.
constexpr auto first_sweep_after = std::chrono::seconds(15);
constexpr auto sweep_pause = std::chrono::seconds(900);
constexpr auto later_sweep_min_age = std::chrono::seconds(1'800);
constexpr auto register_limit = std::chrono::seconds(60);

// The ".json" of a new take: {"account","audioId","createdAt","reportId"}, null for an absent account or report,
// and "title", its consultation's, unless that is blank.
json::Json new_metadata(std::string_view audio_id, std::optional<std::string_view> report_id,
                        std::optional<std::string_view> account, std::string_view created_at,
                        std::string_view title = {});
// Compact and in key order, as every writer of the file writes it.
std::string metadata_text(const json::Json& metadata);

// What a ".json" named `stem` says: its audio id, or why it cannot be trusted with the files beside it.
struct Readable {
    std::string audio_id;
};
struct Unreadable {};  // Not JSON, torn, or an audio id that is not the file's name.
struct NoAudioId {};   // A JSON object without a text "audioId".
using MetadataState = std::variant<Readable, Unreadable, NoAudioId>;
MetadataState classify(const std::optional<json::Json>& parsed, std::string_view stem);

// The smallest time since either modification, counting only times that lie in the past; none without one.
std::optional<Duration> age_of(std::optional<WallTime> metadata_changed, std::optional<WallTime> pcm_changed,
                               WallTime now);
// Whether a later sweep leaves the copy for now.
bool too_young(std::optional<Duration> age, std::optional<Duration> min_age);
// Strictly more than seven days.
bool past_giving_up(std::optional<Duration> age);
// Whether a failed delivery says nothing against the copy: nobody signed in or the session expired, no network, no
// answer, or a server that is down or behind a gateway that gave up. However old the copy, it waits for the next
// sweep; only a copy that the server or its account refused is given up after seven days.
bool no_reason_to_give_up(const AgentError& error);

// size × 1000 / 32000, rounded down.
std::uint64_t duration_ms(std::uint64_t pcm_bytes);

// Whether the configured account may send a copy recorded under `recorded_for`: a copy without an account goes
// with any, one with an account only with the same e-mail (ASCII case ignored).
bool same_account(const std::optional<std::string>& recorded_for, const std::optional<std::string>& configured);

// A registration that timed out or met a gateway's 502 or 524 reached the server with the upload done, so the
// copy counts as delivered. A lost connection proves nothing: the copy is kept for the next sweep.
bool registered_anyway(const AgentError& error);

}  // namespace quorvel::vault
