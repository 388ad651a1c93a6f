#pragma once
// The audio upload of one take, which runs beside its transcription and its report writing.
#include <optional>
#include <string>
#include <variant>

#include "app/reports/reports.hpp"
#include "base/task.hpp"

namespace quorvel::reports {

class Upload {
public:
    struct Absent {};  // No client, or "keepAudio" false.
    struct Running {
        std::string path;  // Where the upload will put the audio.
        Task<std::optional<std::string>> task;
    };
    struct Done {
        std::string path;
    };

    Upload() = default;
    explicit Upload(Done done) : state_(std::move(done)) {}
    // Starts the upload task: the kept copy from disk when there is one, else a copy of the WAV.
    static Upload start(const QuorvelApi& client, const std::string& report_id, const std::string& audio_id,
                        const std::shared_ptr<vault::Recording>& copy, const std::string& wav);

    bool absent() const { return std::holds_alternative<Absent>(state_); }
    // The path the audio has or will have, without waiting.
    std::optional<std::string> current_path() const;
    // Waits for a running upload; the storage path, or none when it failed. Stays Done afterwards.
    std::optional<std::string> path();

private:
    std::variant<Absent, Running, Done> state_;
};

}  // namespace quorvel::reports
