#include "core/config/config_file.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/utc_time.hpp"

namespace quorvel::config {
namespace {

namespace fs = std::filesystem;
using files::IoError;
using json::Json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A name beside the file that no earlier set-aside copy holds: "config.json.invalid-20250106T083000Z".
fs::path set_aside_name(const fs::path& path) {
    auto stamp = utc_seconds(real_clock().wall_now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    auto base = path.filename().string() + ".invalid-" + stamp;
    auto candidate = path.parent_path() / base;
    for (int n = 2; fs::exists(candidate); ++n) candidate = path.parent_path() / (base + "-" + std::to_string(n));
    return candidate;
}

// The settings object of the current content. Content that is not an object is kept beside the file first,
// so that replacing it never loses what the user (or a damaged write) put there.
Result<Json, IoError> settings_of(const fs::path& path, const std::optional<std::string>& current) {
    if (!current) return Json::object();
    auto text = without_byte_order_mark(*current);
    if (auto value = json::parse(text); value && value->is_object()) return std::move(*value);
    if (!text::trim(text).empty()) TRY(files::write_atomic(set_aside_name(path), *current, files::private_file));
    return Json::object();
}

bool same_program(const Json& profile, std::string_view exe) {
    auto name = json::string_at(profile, "exe");
    return name && text::equals_ignoring_ascii_case(text::trim(*name), text::trim(exe));
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return text;
}

Result<void, IoError> edit(const fs::path& path, const Change& change) {
    return files::update(
        path,
        [&](const std::optional<std::string>& current) -> Result<std::string, IoError> {
            auto settings = TRY(settings_of(path, current));
            change(settings);
            return json::dump_pretty(settings);
        },
        files::private_file);
}

Result<void, IoError> save_keys_locate(const fs::path& path, std::string_view value) {
    return edit(path, [&](Json& settings) { settings["keysLocate"] = std::string(value); });
}

Result<void, IoError> save_report_card_open(const fs::path& path, bool open) {
    return edit(path, [&](Json& settings) { settings["reportCardOpen"] = open; });
}

Result<void, IoError> forget_keys_fields(const fs::path& path, std::string_view exe) {
    return edit(path,
                [&](Json& settings) { edit_profile(settings, exe, [](Json& profile) { profile.erase("fields"); }); });
}

void edit_profile(Json& settings, std::string_view exe, const std::function<void(Json& profile)>& change) {
    const Json* old_list = json::array_at(settings, "keysProfiles");
    Json profiles = Json::array();
    Json edited = Json::object();
    bool found = false;
    for (const Json& profile : old_list ? *old_list : Json::array()) {
        if (!same_program(profile, exe)) {
            profiles.push_back(profile);
        } else if (!found) {
            edited = profile;
            found = true;
        }
    }
    edited["exe"] = std::string(exe);
    change(edited);
    profiles.push_back(std::move(edited));
    settings["keysProfiles"] = std::move(profiles);
}

}  // namespace quorvel::config
