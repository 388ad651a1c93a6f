#pragma once
// The one writer of config.json, for everyone who changes it (settings, sign-in, sign-out). Writers never write
// the AgentConfig record whole: each changes only its own members of the file's JSON object and keeps every
// other member, known or not. Each write is a read-modify-write under the lock of files::update, replaces the
// file atomically, leaves it 0600 without a byte-order mark, and sorts the members.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::config {

std::string_view without_byte_order_mark(std::string_view text);

// Changes the settings object of the file at `path` (created when missing, with its folders). A read error
// other than "missing" fails the write and leaves the file as it is. Content that is not a JSON object is
// first kept beside the file as "config.json.invalid-{UTC time}" (0600), then replaced by an object that
// holds only the change. The change runs under the lock: keep it short, and never call a writer from it.
using Change = std::function<void(json::Json& settings)>;
Result<void, files::IoError> edit(const std::filesystem::path& path, const Change& change);

// Sets "keysLocate" ("zez" or "clicks").
Result<void, files::IoError> save_keys_locate(const std::filesystem::path& path, std::string_view value);
// Sets "reportCardOpen".
Result<void, files::IoError> save_report_card_open(const std::filesystem::path& path, bool open);
// Removes "fields" from the profile of `exe` in "keysProfiles".
Result<void, files::IoError> forget_keys_fields(const std::filesystem::path& path, std::string_view exe);

// Applies `change` to the keystroke profile of `exe` in `settings`: the first profile whose "exe", trimmed,
// equals `exe` trimmed ignoring ASCII case (or a new one), named `exe` as passed and moved to the end of the
// list; further profiles of the same program are dropped.
void edit_profile(json::Json& settings, std::string_view exe, const std::function<void(json::Json& profile)>& change);

}  // namespace quorvel::config
