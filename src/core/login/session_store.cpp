/*
 * Applies sign-in, account naming and sign-out to the settings file, each as one locked edit, and
 * can then test that the file reads back as a session. A sign-in overwrites whatever session was
 * there, while the two later changes first compare the saved token with the one the caller acted
 * on and leave the settings alone when they differ. That comparison runs inside the edit, so
 * another writer cannot swap the session between the test and the change.
 */
#include "core/login/session_store.hpp"

#include <fmt/format.h>

#include "core/config/config_file.hpp"

namespace quorvel::auth {

namespace {

// Whether the saved "apiToken" is `token`; none stands for no token at all.
bool token_is(const json::Json& settings, const std::optional<std::string_view>& token) {
    auto saved = settings.find("apiToken");
    // A missing or non-string token counts as none saved, so it matches only a caller that expects
    // none.
    if (saved == settings.end() || !saved->is_string()) return !token;
    return token && saved->get<std::string>() == *token;
}

}  // namespace

Result<void, files::IoError> save_login(const std::filesystem::path& path, const AgentConfig& before,
                                        const Login& login) {
    auto api_url = fmt::format("{}/transcribeAudioPromptFromStorage", before.api_base());
    return config::edit(path, [&](json::Json& settings) {
        settings["transcriber"] = "quorvel";
        settings["apiToken"] = login.token;
        settings["account"] = login.email;
        settings.erase("namedAccount");  // Named by the server's first answer to this session.
        settings["apiUrl"] = api_url;
        settings["textField"] = "transcript";
    });
}

Result<bool, files::IoError> save_account(const std::filesystem::path& path, std::string_view email,
                                          std::string_view token) {
    bool same_session = false;
    TRY(config::edit(path, [&](json::Json& settings) {
        same_session = token_is(settings, token);
        if (!same_session) return;
        settings["account"] = email;
        // A name already recorded for this session stays: if the first answer says A and a later
        // one B, "account" becomes B and "namedAccount" remains A.
        if (!settings.contains("namedAccount") || !settings["namedAccount"].is_string())
            settings["namedAccount"] = email;
    }));
    return same_session;
}

Result<bool, files::IoError> sign_out(const std::filesystem::path& path, const std::optional<std::string>& token) {
    bool same_session = false;
    TRY(config::edit(path, [&](json::Json& settings) {
        same_session = token_is(settings, token);
        if (!same_session) return;
        settings.erase("apiToken");
        settings.erase("account");
        settings.erase("namedAccount");
    }));
    return same_session;
}

bool has_session(const AgentConfig& config) {
    return config.transcriber == "quorvel" && config.api_token && !config.api_token->empty();
}

Result<void, std::string> check_saved_session(const std::filesystem::path& path) {
    auto name = path.filename().string();
    auto content = files::read(path);
    if (!content) return fail(fmt::format("{} n'a pas pu être relu : {}", name, content.error().message()));
    auto config = AgentConfig::parse(*content);
    if (!config)
        return fail(
            fmt::format("{} est illisible, la session n'y est pas prise en compte : {}", name, config.error().message));
    // A file can parse and still hold no session, for instance when the token is empty.
    if (!has_session(*config)) return fail(fmt::format("{} ne contient pas la session enregistrée", name));
    return {};
}

}  // namespace quorvel::auth
