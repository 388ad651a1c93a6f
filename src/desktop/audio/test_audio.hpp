#pragma once
// Audio files that stand in for the microphone, for testing without one: QUORVEL_AGENT_TEST_AUDIO names a folder
// or a ";"-separated list of files, and every take plays the next file in turn, in real time.
// Files are decoded in memory: nothing passes through the shared temporary folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/audio/wav.hpp"

namespace quorvel::desktop {

class TestAudio {
public:
    static constexpr std::string_view variable = "QUORVEL_AGENT_TEST_AUDIO";
    // Decodes any other audio file (AAC, MP3, float WAV ...) to mono floats at its own rate.
    using Decode = std::function<std::optional<wav::Decoded>(std::string_view bytes)>;

    TestAudio(std::string value, Decode decode);
    // From the variable, for the takes and the start-up notice alike; a variable that is unset or not valid UTF-8
    // gives no files, so the microphone is used.
    static std::shared_ptr<TestAudio> from_environment(Decode decode);

    // The files that the value names: a folder's regular files not beginning with ".", sorted; or the list.
    static std::vector<std::filesystem::path> files(std::string_view value);
    std::vector<std::filesystem::path> files() const { return files(value_); }

    // None when no test audio is configured (the microphone is used); else the next file's samples or the text
    // that fails the take.
    std::optional<Result<wav::Decoded, std::string>> next();
    // The two steps of next(): the file whose turn it is, then its samples or the text that fails the take.
    std::optional<std::filesystem::path> pick();
    Result<wav::Decoded, std::string> read(const std::filesystem::path& path) const;
    // Logs, once at start-up, that files stand in for the microphone.
    void announce() const;

private:
    std::string value_;
    Decode decode_;
    std::atomic<std::uint64_t> next_{0};
};

}  // namespace quorvel::desktop
