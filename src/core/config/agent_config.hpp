#pragma once
// The agent's settings and session, as read from config.json. The record is never kept between pieces of work:
// each reads the file again, so a change on disk counts at the next one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

namespace quorvel {

// Where a keystroke insertion clicks or types before it writes.
struct KeysPlace {
    std::optional<std::pair<std::int32_t, std::int32_t>> click;
    std::optional<std::string> keys;
    bool paste = false;
    std::uint64_t wait_ms = 0;
    std::optional<bool> verify;
};

struct KeysCodes {
    std::optional<std::pair<std::int32_t, std::int32_t>> click;
    std::optional<std::string> keys;
    std::string each = "{ENTER}";
    std::uint64_t delay_ms = 400;
    bool focus_each = false;
};

// The keystroke-insertion profile of one desktop program.
struct KeysProfile {
    std::string exe;
    std::optional<KeysPlace> note;
    std::optional<KeysCodes> codes;
    std::optional<std::string> locate;
    std::vector<std::string> fields;
};

// Settings of the vision field locator.
struct ZezConfig;

struct AgentConfig {
    std::string transcriber = "mock";
    double mock_delay_seconds = 3.0;
    std::string mock_variant = "short";
    std::optional<std::string> api_url;
    std::optional<std::string> api_token;
    std::optional<std::string> api_base_url;
    std::optional<std::string> web_app_url;
    std::optional<std::string> environment;
    std::optional<std::string> account;
    bool keep_audio = true;
    std::optional<bool> segmented_transcription;
    std::string text_field = "text";
    bool spoken_punctuation = true;
    std::map<std::string, std::string> axenita_titles;
    std::vector<KeysProfile> keys_profiles;
    // zez: filled in with the vision locator's settings.
    std::string keys_locate = "clicks";
    bool report_card_open = false;

    // config.json in the agent's data folder; none when there is no home folder.
    static std::optional<std::filesystem::path> default_path();
    // Never fails: a missing file gives the defaults silently, an invalid one logs a warning and gives them too.
    static AgentConfig load();
    static AgentConfig load_from(const std::filesystem::path& path);

    // The base address of the server's named functions.
    std::string api_base() const;
    // The address of the web application.
    std::string web_app() const;
};

}  // namespace quorvel
