#pragma once
// The server functions that store, register and transcribe audio. Every function blocks its thread until the
// server answers or the call's time-out passes: never call one on the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/audio.hpp"

namespace quorvel::api {

constexpr Duration register_audio_timeout = std::chrono::seconds(60);
constexpr Duration segment_timeout = std::chrono::seconds(120);
constexpr Duration direct_transcription_timeout = std::chrono::seconds(60);
constexpr Duration stored_transcription_timeout = std::chrono::seconds(180);
constexpr Duration download_timeout = std::chrono::seconds(60);
// Longer takes are cut into parts of at most this length before direct transcription.
constexpr std::uint32_t transcription_part_seconds = 180;

// A take that the agent transcribed itself.
ApiResult<void> register_audio(const QuorvelApi& client, std::string_view report_id, const AgentAudio& audio,
                               std::string_view storage_path, std::string_view transcript, std::string_view language,
                               const Clock& clock);
// An audio that the server transcribes, from `segments` streamed segments (0: the whole file).
ApiResult<void> register_server_audio(const QuorvelApi& client, Duration timeout, std::string_view report_id,
                                      const AgentAudio& audio, std::string_view storage_path, std::string_view language,
                                      std::uint64_t segments);

// Uploads one streamed segment, read where it lies, and has the server transcribe it.
ApiResult<void> send_segment(const QuorvelApi& client, std::string_view account, std::string_view report_id,
                             std::string_view audio_id, std::uint64_t index, std::string_view wav, bool is_final);

// Each returns the storage path.
ApiResult<std::string> upload_audio(const QuorvelApi& client, std::string_view report_id, std::string_view audio_id,
                                    std::string wav);
ApiResult<std::string> upload_m4a_file(const QuorvelApi& client, const std::filesystem::path& file,
                                       std::string_view report_id, std::string_view audio_id);
// A kept raw PCM file (16 kHz mono 16-bit), sent behind the WAV header that it lacks.
ApiResult<std::string> upload_wav_file(const QuorvelApi& client, const std::filesystem::path& pcm_file,
                                       std::string_view report_id, std::string_view audio_id);

// One WAV sent inline to the transcription address.
ApiResult<std::string> transcribe_part(const QuorvelApi& client, std::string_view wav);
// The server fetches the audio from its storage path itself.
ApiResult<std::string> transcribe_stored(const QuorvelApi& client, std::string_view storage_path);

// The bytes at an audio address (a signed address: no bearer token is sent).
ApiResult<std::string> download_audio(const QuorvelApi& client, const std::string& url);

}  // namespace quorvel::api
