/*
 * Uploads audio, registers it with a report and has it transcribed, all through the QuorvelApi
 * that the caller passes in. The upload functions return a storage path, which the caller then
 * hands to register_audio(), register_server_audio() or transcribe_stored(), so the bytes go up
 * before their path is used. send_segment() does both halves itself. Nothing is kept here between
 * calls, and the first step that fails ends its function with that step's error.
 */
#include "core/api/audio_functions.hpp"

#include "core/audio/segments.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <memory>
#include <system_error>

#include "core/api/records/ids.hpp"
#include "core/api/report_requests.hpp"
#include "net/http_client.hpp"

namespace quorvel::api {
namespace {

ApiResult<std::uint32_t> pcm_length(const std::filesystem::path& file) {
    std::error_code error;
    // The overload with an error_code makes a missing file an ordinary Other error instead of an
    // exception.
    auto size = std::filesystem::file_size(file, error);
    if (error) return fail(AgentError::other(fmt::format("{} : {}", file.string(), error.message())));
    // The WAV header counts data bytes in 32 bits; a longer file (37 h of speech) would be announced wrong.
    if (size > std::numeric_limits<std::uint32_t>::max() - 36)
        return fail(AgentError::other(fmt::format("{} : enregistrement trop long pour un fichier WAV", file.string())));
    // The largest size that gets here is 4,294,967,295 - 36 = 4,294,967,259 bytes. The cast
    // therefore loses nothing, and the RIFF length, which counts 36 header bytes besides the data,
    // still fits in 32 bits.
    return static_cast<std::uint32_t>(size);
}

// The bytes of `bytes` as a request body read in place, so that a retry can send them again without a copy. The
// bytes must outlive the request.
net::StreamBody body_over(std::string_view bytes) {
    // Shared, so that copies of the callable go on from one position. It never goes back: each
    // sending needs a new body_over().
    auto sent = std::make_shared<std::size_t>(0);
    return {bytes.size(), [bytes, sent](std::span<char> buffer) -> Result<std::size_t, std::string> {
                // At the end the part is empty and the 0 returned ends the body: 10 bytes read
                // through a 4-byte buffer come as 4, 4, 2, 0.
                auto part = bytes.substr(*sent, buffer.size());
                std::copy(part.begin(), part.end(), buffer.begin());
                *sent += part.size();
                return part.size();
            }};
}

}  // namespace

ApiResult<void> register_audio(const QuorvelApi& client, std::string_view report_id, const AgentAudio& audio,
                               std::string_view storage_path, std::string_view transcript, std::string_view language,
                               const Clock& clock) {
    auto body = register_audio_body(report_id, audio, storage_path, transcript, language, now_iso(clock));
    // The reply is dropped, so a 2xx answer is enough to count as registered.
    TRY(client.call_with_timeout("setReportAudio", body, register_audio_timeout));
    return {};
}

ApiResult<void> register_server_audio(const QuorvelApi& client, Duration timeout, std::string_view report_id,
                                      const AgentAudio& audio, std::string_view storage_path, std::string_view language,
                                      std::uint64_t segments) {
    auto body = register_server_audio_body(report_id, audio, storage_path, language, segments);
    TRY(client.call_with_timeout("setReportAudio", body, timeout));
    return {};
}

ApiResult<void> send_segment(const QuorvelApi& client, std::string_view account, std::string_view report_id,
                             std::string_view audio_id, std::uint64_t index, std::string_view wav, bool is_final) {
    auto storage_path = segments::segment_storage_path(account, report_id, audio_id, index);
    auto url = TRY(client.signed_upload_url(storage_path, fmt::format("{}.wav", index), "audio/wav"));
    // The PUT must finish before the call below, which names this storage path to the server. It
    // also blocks until the bytes are sent, which keeps the caller's `wav` valid for as long as
    // the body reads it.
    TRY(client.put(url, body_over(wav), "audio/wav", timeouts::put_bytes));
    auto body = segment_body(report_id, audio_id, index, storage_path, is_final);
    // A 2xx answer alone does not settle the segment: segment_outcome() draws the result from the
    // reply.
    return segment_outcome(TRY(client.call_with_timeout("transcribeAudioSegment", body, segment_timeout)), index);
}

ApiResult<std::string> upload_audio(const QuorvelApi& client, std::string_view report_id, std::string_view audio_id,
                                    std::string wav) {
    auto storage_path = audio_storage_path(report_id, audio_id);
    TRY(client.upload(std::move(wav), storage_path, fmt::format("{}.wav", audio_id), "audio/wav"));
    return storage_path;
}

ApiResult<std::string> upload_m4a_file(const QuorvelApi& client, const std::filesystem::path& file,
                                       std::string_view report_id, std::string_view audio_id) {
    auto storage_path = fmt::format("reports/{}/audios/{}.m4a", report_id, audio_id);
    // M4A is an MP4 container, hence the content type audio/mp4.
    TRY(client.upload_file(file, storage_path, fmt::format("{}.m4a", audio_id), "audio/mp4"));
    return storage_path;
}

ApiResult<std::string> upload_wav_file(const QuorvelApi& client, const std::filesystem::path& pcm_file,
                                       std::string_view report_id, std::string_view audio_id) {
    // The header states the length measured now and goes out ahead of the file, so the recording
    // must be finished: bytes added during the upload would not match it.
    auto header = segments::wav_header(TRY(pcm_length(pcm_file)));
    auto storage_path = audio_storage_path(report_id, audio_id);
    TRY(client.upload_file(pcm_file, storage_path, fmt::format("{}.wav", audio_id), "audio/wav", std::move(header)));
    return storage_path;
}

ApiResult<std::string> transcribe_part(const QuorvelApi& client, std::string_view wav) {
    // A body that cannot be built ends the call before anything is sent.
    auto body = TRY(direct_transcription_body(wav, client.spoken_punctuation()));
    auto reply = TRY(client.post(client.api_url(), "transcription", body, direct_transcription_timeout));
    return client.transcript_of(reply);
}

ApiResult<std::string> transcribe_stored(const QuorvelApi& client, std::string_view storage_path) {
    json::Json body = {{"storagePath", storage_path}, {"spokenPunctuation", client.spoken_punctuation()}};
    return client.transcript_of(
        TRY(client.post(client.api_url(), "transcription", body, stored_transcription_timeout)));
}

ApiResult<std::string> download_audio(const QuorvelApi& client, const std::string& url) {
    // This request bypasses post(), so the client's shorter wait and its stop token have to be
    // passed by hand.
    net::Request request{net::Method::get, url, {}, {}, client.wait_for(download_timeout), client.stop()};
    auto response = client.http()->send(request);
    // A refusal whose body broke off is still that refusal, not a network failure.
    auto refused = response ? std::optional<long>() : response.error().status;
    if (!response && !(refused && *refused >= 400)) return fail(from_http_error(response.error(), download_timeout));
    // A 404 whose body broke off gives Http 404 here, while a 200 cut short has already left above
    // as a failed request.
    auto status = response ? response->status : *refused;
    if (status < 200 || status > 299)
        return fail(AgentError::Http{"download", static_cast<std::uint16_t>(status), std::nullopt});
    // `response` holds a value here: a status taken from the error is at least 400 and has
    // returned above.
    return std::move(response->body);
}

}  // namespace quorvel::api
