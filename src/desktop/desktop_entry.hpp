#pragma once
// The agent's place in the desktop, through freedesktop desktop entries: the entry that makes the desktop open
// "quorvel-agent:" addresses with the agent, and the autostart entry that starts it with the session. Both name
// the program by its path as it is now, so that they follow the bundle when it moves; a path with blanks or quotes
// is quoted as the freedesktop format of desktop entries asks.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace quorvel::desktop {

inline constexpr std::string_view url_scheme = "quorvel-agent";
inline constexpr std::string_view entry_name = "quorvel-agent.desktop";

// The Exec value that starts `program`, with `arguments` (field codes such as "%u") after it.
std::string exec_line(const std::filesystem::path& program, std::string_view arguments = {});

// Writes the application entry with the URL scheme and makes the agent the scheme's default handler.
Result<void, std::string> register_url_scheme(const std::filesystem::path& program);

// The login item: the autostart entry of the session.
class LoginItem {
public:
    static std::filesystem::path default_place();  // Empty when there is no home.
    explicit LoginItem(std::filesystem::path entry = default_place()) : entry_(std::move(entry)) {}

    Result<bool, std::string> enabled() const;
    Result<void, std::string> enable(const std::filesystem::path& program) const;
    Result<void, std::string> disable() const;

private:
    std::filesystem::path entry_;
};

}  // namespace quorvel::desktop
