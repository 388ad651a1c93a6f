#pragma once
// The session in config.json: "transcriber", "apiToken", "account", "apiUrl" and "textField". Every change goes
// through config::edit, so it keeps every other key, is locked against the other writers, and replaces the file
// atomically with mode 0600.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/sign_in_calls.hpp"

namespace quorvel::auth {

// Writes the session of `login`; "apiUrl" is built on the API base of `before`, the configuration in force
// before the sign-in.
Result<void, files::IoError> save_login(const std::filesystem::path& path, const AgentConfig& before,
                                        const Login& login);
// The account the doctor now works on, as the server names it: "account", and "namedAccount" when the session has
// none yet. Written only while "apiToken" still is `token`, the session that the server answered: false when
// another session, or none, is saved by then.
Result<bool, files::IoError> save_account(const std::filesystem::path& path, std::string_view email,
                                          std::string_view token);
// Removes "apiToken", "account" and "namedAccount"; the file is written even when none was there. Only while
// "apiToken" still is `token` (none: no token saved), the session that the doctor chose to end: false, and the
// session kept, when another one, or none, is saved by then.
Result<bool, files::IoError> sign_out(const std::filesystem::path& path, const std::optional<std::string>& token);

// Whether a configuration holds a session: transcriber "quorvel" and a non-empty "apiToken".
bool has_session(const AgentConfig& config);

// Reads the file back after a save: success only when the agent, reading it as it will at the next piece of work,
// finds a session. Otherwise the French reason, naming the file (a key of the wrong type elsewhere in it makes
// the whole file unreadable, and the doctor would stay signed out with no word of why).
Result<void, std::string> check_saved_session(const std::filesystem::path& path);

}  // namespace quorvel::auth
