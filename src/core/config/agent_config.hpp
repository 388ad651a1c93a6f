#pragma once
// The agent's settings and session, as read from config.json. The record is never kept between pieces of work:
// each reads the file again, so a change on disk counts at the next one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_record.hpp"
#include "core/config/zez_config.hpp"

namespace quorvel {

// Where a keystroke insertion clicks or types before it writes.
struct KeysPlace {
    std::optional<std::pair<std::int32_t, std::int32_t>> click;
    std::optional<std::string> keys;
    bool paste = false;
    std::uint64_t wait_ms = 0;
    std::optional<bool> verify;

    bool operator==(const KeysPlace&) const = default;
};

struct KeysCodes {
    std::optional<std::pair<std::int32_t, std::int32_t>> click;
    std::optional<std::string> keys;
    std::string each = "{ENTER}";
    std::uint64_t delay_ms = 400;
    bool focus_each = false;

    bool operator==(const KeysCodes&) const = default;
};

// The keystroke-insertion profile of one desktop program.
struct KeysProfile {
    std::string exe;
    std::optional<KeysPlace> note;
    std::optional<KeysCodes> codes;
    std::optional<std::string> locate;
    std::vector<std::string> fields;

    bool operator==(const KeysProfile&) const = default;
};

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
    // The account the server first named for the session saved ("apiToken"): until it does, "account" is the
    // e-mail typed at sign-in. A sign-in or a sign-out clears it.
    std::optional<std::string> named_account;
    // E-mail domains (without "@", any case) whose accounts the server keeps reports for 720 hours, not 168.
    std::vector<std::string> extended_history_domains;
    bool keep_audio = true;
    std::optional<bool> segmented_transcription;
    std::string text_field = "text";
    bool spoken_punctuation = true;
    std::map<std::string, std::string> axenita_titles;
    std::vector<KeysProfile> keys_profiles;
    ZezConfig zez;
    std::string keys_locate = "clicks";
    bool report_card_open = false;
    // Caps the time-out of every server request, in milliseconds: tests see what a time-out does without
    // waiting for it. Absent in use.
    std::optional<std::uint64_t> request_limit_ms;

    bool operator==(const AgentConfig&) const = default;

    // config.json in the agent's data folder; none when there is no home folder.
    static std::optional<std::filesystem::path> default_path();
    // Never fails: a missing or unreadable file gives the defaults silently, an invalid one logs a warning and
    // gives them too; nothing of an invalid file is kept. Reads the file afresh at every call.
    static AgentConfig load();
    static AgentConfig load_from(const std::filesystem::path& path);
    // The record of a document's text (a leading byte-order mark skipped), or why it is not one.
    static Result<AgentConfig, json::RecordError> parse(std::string_view text);

    // The base address of the server's named functions: "apiBaseUrl" without trailing "/", else "apiUrl"
    // without its last path segment, else the build's staging or production base.
    std::string api_base() const;
    // The address of the web application: "webAppUrl" as written, else the build's staging address for a
    // staging environment or API base, else the production one.
    std::string web_app() const;
};

constexpr auto json_record(std::type_identity<KeysPlace>) {
    using json::field, json::nullable;
    return json::record("KeysPlace", field("click", &KeysPlace::click, nullable),
                        field("keys", &KeysPlace::keys, nullable), field("paste", &KeysPlace::paste),
                        field("waitMs", &KeysPlace::wait_ms), field("verify", &KeysPlace::verify, nullable));
}

constexpr auto json_record(std::type_identity<KeysCodes>) {
    using json::field, json::nullable;
    return json::record("KeysCodes", field("click", &KeysCodes::click, nullable),
                        field("keys", &KeysCodes::keys, nullable), field("each", &KeysCodes::each),
                        field("delayMs", &KeysCodes::delay_ms), field("focusEach", &KeysCodes::focus_each));
}

constexpr auto json_record(std::type_identity<KeysProfile>) {
    using json::field, json::nullable;
    return json::record("KeysProfile", field("exe", &KeysProfile::exe), field("note", &KeysProfile::note, nullable),
                        field("codes", &KeysProfile::codes, nullable), field("locate", &KeysProfile::locate, nullable),
                        field("fields", &KeysProfile::fields));
}

constexpr auto json_record(std::type_identity<AgentConfig>) {
    using json::field, json::nullable, json::lenient;
    using C = AgentConfig;
    return json::record(
        "AgentConfig", field("transcriber", &C::transcriber), field("mockDelaySeconds", &C::mock_delay_seconds),
        field("mockVariant", &C::mock_variant), field("apiUrl", &C::api_url, nullable),
        field("apiToken", &C::api_token, nullable), field("apiBaseUrl", &C::api_base_url, nullable),
        field("webAppUrl", &C::web_app_url, nullable), field("environment", &C::environment, nullable),
        field("account", &C::account, nullable), field("keepAudio", &C::keep_audio),
        field("segmentedTranscription", &C::segmented_transcription, nullable), field("textField", &C::text_field),
        field("spokenPunctuation", &C::spoken_punctuation), field("axenitaTitles", &C::axenita_titles),
        field("keysProfiles", &C::keys_profiles), field("zez", &C::zez), field("keysLocate", &C::keys_locate),
        field("reportCardOpen", &C::report_card_open),
        // Keys added later come last: the array form reads the fields by position. A value of theirs that is no
        // use here counts as absent, as an unknown member's would: a hand edit, or another version's idea of the
        // key, never costs the session and every other setting.
        field("extendedHistoryDomains", &C::extended_history_domains, lenient),
        field("requestLimitMs", &C::request_limit_ms, nullable | lenient),
        field("namedAccount", &C::named_account, nullable | lenient));
}

}  // namespace quorvel
