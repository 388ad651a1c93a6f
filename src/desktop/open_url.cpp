/*
 * Decides which addresses and folders may be handed to an opener, and opens nothing itself.
 */
#include "desktop/open_url.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace quorvel::desktop {

bool openable(std::string_view url) {
    constexpr std::array<std::string_view, 3> schemes{"https://", "http://", "mailto:"};
    bool known = std::any_of(schemes.begin(), schemes.end(), [&](std::string_view scheme) {
        return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme;
    });
    return known && std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool folder_openable(const std::filesystem::path& folder) {
    const auto& text = folder.native();
    if (!folder.is_absolute() ||
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    std::error_code error;
    // With `error` passed, a missing or unreadable path gives false instead of throwing.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace quorvel::desktop
