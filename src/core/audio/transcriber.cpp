/*
 * Cuts a take where wav::split_points says, sends the parts in order through the injected
 * send_part_ and joins their texts with spaces.
 */
#include "core/audio/transcriber.hpp"

#include "core/audio/wav.hpp"

namespace quorvel {

Transcriber::Transcriber(SendPart send_part, SendStored send_stored)
    : send_part_(std::move(send_part)), send_stored_(std::move(send_stored)) {}

bool is_empty_transcription(const AgentError& error) {
    auto other = error.as<AgentError::Other>();
    return other && other->text == Transcriber::empty_text;
}

ApiResult<std::string> Transcriber::transcribe(std::string wav) const {
    // The view points into `wav`, so `wav` is moved away only on the branch that no longer reads
    // the view.
    auto view = wav::parse(wav);
    auto points = view ? wav::split_points(*view, max_part_seconds) : std::vector<wav::Range>{};
    if (points.size() <= 1) return send_part_(std::move(wav));  // Sent as it stands, a file we cannot read included.
    std::string joined;
    bool any_text = false;
    for (auto range : points) {
        auto text = send_part_(wav::part_wav(*view, range));  // One part in memory at a time.
        if (!text && is_empty_transcription(text.error())) continue;
        if (!text) return fail(text.error());
        joined += any_text ? " " : "";
        joined += *text;
        any_text = true;
    }
    // Silence in every part ends in the error that is_empty_transcription recognises, not in an
    // empty text.
    if (!any_text) return fail(AgentError::other(std::string(empty_text)));
    return joined;
}

}  // namespace quorvel
