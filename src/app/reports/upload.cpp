/*
 * Sends the audio of a take to storage on a background task and keeps track of where it ends up.
 * Upload::start works out the expected storage path and spawns the task, so the path can be used
 * before the transfer ends; path() later waits for the outcome and replaces the expectation with
 * the path the upload returned, or with nothing if it failed.
 */
#include "app/reports/upload.hpp"

#include <fmt/format.h>

#include "app/vault/vault.hpp"
#include "base/log.hpp"
#include "core/api/audio_functions.hpp"

namespace quorvel::reports {

ApiResult<std::string> upload_take(const QuorvelApi& client, const std::string& report_id, const std::string& audio_id,
                                   const std::shared_ptr<vault::Recording>& copy, const std::string& wav) {
    if (copy) return vault::upload(client, *copy, report_id);
    return api::upload_audio(client, report_id, audio_id, wav);
}

Upload Upload::start(const QuorvelApi& client, const std::string& report_id, const std::string& audio_id,
                     const std::shared_ptr<vault::Recording>& copy, const std::string& wav) {
    // A compressed take is stored under another extension, so report R with audio A gives
    // "reports/R/audios/A.m4a"; otherwise the API's own naming applies.
    auto path = vault::compressed(audio_id) ? fmt::format("reports/{}/audios/{}.m4a", report_id, audio_id)
                                            : api::audio_storage_path(report_id, audio_id);
    // With a kept copy the audio goes from the disk: no second copy of a long take is held in memory.
    auto task = spawn("audio-upload",
                      [client, report_id, audio_id, copy,
                       wav = copy ? std::string() : wav](std::stop_token) -> std::optional<std::string> {
                          auto uploaded = upload_take(client, report_id, audio_id, copy, wav);
                          // An error is logged here and reduced to an empty result, which is all
                          // path() needs to see.
                          if (uploaded) return std::move(*uploaded);
                          log::warn(log_target, "audio upload: {}", uploaded.error().text());
                          return std::nullopt;
                      });
    Upload upload;
    upload.state_ = Running{std::move(path), std::move(task)};
    return upload;
}

std::optional<std::string> Upload::current_path() const {
    if (const auto* running = std::get_if<Running>(&state_)) return running->path;
    if (const auto* done = std::get_if<Done>(&state_)) return done->path;
    return std::nullopt;
}

std::optional<std::string> Upload::path() {
    if (auto* running = std::get_if<Running>(&state_)) {
        auto outcome = running->task.wait();
        // Two layers can be empty: the task gave no outcome, or its outcome holds no path because
        // the upload failed.
        if (!outcome || !*outcome) {
            state_ = Absent{};
            return std::nullopt;
        }
        state_ = Done{**outcome};
    }
    if (const auto* done = std::get_if<Done>(&state_)) return done->path;
    return std::nullopt;
}

}  // namespace quorvel::reports
