/*
 * Runs sign-in, account change and sign-out against a real config file in a temporary folder, then
 * parses the file again to see what was kept. Each operation rewrites its own keys and leaves the
 * others alone. The saved token ties them together: save_account and sign_out act when the token
 * they are given is the one in the file. Their result has two levels, an error when the work
 * failed and false when the file was left as it was because the session did not match.
 */
#include "core/login/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::auth {
namespace {

class SessionStore : public ::testing::Test {
protected:
    // Reads the disk on each call, so it shows the state of that moment. The file must exist and
    // hold valid JSON.
    json::Json saved() const { return *json::parse(files::read(path).value()); }
    mode_t mode() const {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Keeps the nine permission bits and drops the file type that st_mode also holds.
        return info.st_mode & 0777;
    }
    // Written readable by everyone, so a later 0600 proves that the store itself tightened the
    // mode.
    void write(std::string_view text) { ASSERT_TRUE(files::write_atomic(path, text, 0644)); }

    // Must stay declared before `path`, whose initialiser uses it.
    testing::TempFolder folder;
    std::filesystem::path path = folder.path() / "config.json";
    Login login{"session-token", "dr.martin@quorvel.example"};
};

TEST_F(SessionStore, SignInWritesItsKeysAndKeepsEveryOther) {
    // The text starts with a UTF-8 byte order mark, which the store has to skip to find the
    // existing keys. Taken for invalid content, the file would be replaced and those keys lost.
    write("\xEF\xBB\xBF{\"keepAudio\": false, \"unknown\": [1], \"apiBaseUrl\": \"https://api.example/\"}");
    AgentConfig before;
    // The base ends in a slash, and the apiUrl expected below still has a single one before the
    // function's name.
    before.api_base_url = "https://api.example/";
    ASSERT_TRUE(save_login(path, before, login));
    EXPECT_EQ(saved(), json::Json({{"keepAudio", false},
                                   {"unknown", {1}},
                                   {"apiBaseUrl", "https://api.example/"},
                                   {"transcriber", "quorvel"},
                                   {"apiToken", "session-token"},
                                   {"account", "dr.martin@quorvel.example"},
                                   {"apiUrl", "https://api.example/transcribeAudioPromptFromStorage"},
                                   {"textField", "transcript"}}));
    EXPECT_EQ(mode(), 0600);
    EXPECT_TRUE(check_saved_session(path));
}

TEST_F(SessionStore, SignOutRemovesOnlyTheSession) {
    ASSERT_TRUE(save_login(path, AgentConfig{}, login));
    // value_or(false) makes an error and a refusal both fail the test.
    ASSERT_TRUE(save_account(path, "autre@quorvel.example", "session-token").value_or(false));
    EXPECT_EQ(saved()["account"], "autre@quorvel.example");
    ASSERT_TRUE(sign_out(path, login.token).value_or(false));
    auto after = saved();
    EXPECT_FALSE(after.contains("apiToken"));
    EXPECT_FALSE(after.contains("account"));
    EXPECT_EQ(after["transcriber"], "quorvel");
    EXPECT_FALSE(check_saved_session(path));
}

// The server's answer about the account may come after the doctor signed out or in as someone else: it is the
// session it was asked with that it speaks of, not the one saved by then.
TEST_F(SessionStore, AnAccountIsSavedOnlyBesideTheSessionThatAskedForIt) {
    struct Case {
        bool signed_in;
        std::string_view asked_with;
        bool written;
    };
    // The rows share one file and run in order. Signing in again for the second row puts the
    // login's e-mail back over the account written by the first, and the third signs out before it
    // asks.
    for (const auto& [signed_in, asked_with, written] : {
             Case{true, "session-token", true},
             Case{true, "previous-session-token", false},
             Case{false, "session-token", false},
         }) {
        if (signed_in)
            ASSERT_TRUE(save_login(path, AgentConfig{}, login));
        else
            ASSERT_TRUE(sign_out(path, login.token));
        auto saved_now = save_account(path, "chef@quorvel.example", asked_with);
        // Tells an error from a refusal: a session that does not match is a successful call that
        // yields false.
        ASSERT_TRUE(saved_now);
        EXPECT_EQ(*saved_now, written) << asked_with;
        auto account = saved().value("account", std::string());
        EXPECT_EQ(account, written ? "chef@quorvel.example" : signed_in ? login.email : "") << asked_with;
    }
}

// The first account the server names stays the session's named one through later switches; the next sign-in's
// e-mail, typed, is not named until the server answers that session.
TEST_F(SessionStore, TheFirstAccountNamedStaysWithItsSessionAlone) {
    ASSERT_TRUE(save_login(path, AgentConfig{}, login));
    EXPECT_FALSE(saved().contains("namedAccount"));
    ASSERT_TRUE(save_account(path, "chef@quorvel.example", "session-token").value_or(false));
    // Changes "account" but not "namedAccount", which the first answer has already set.
    ASSERT_TRUE(save_account(path, "autre@quorvel.example", "session-token").value_or(false));
    EXPECT_EQ(saved()["account"], "autre@quorvel.example");
    EXPECT_EQ(saved()["namedAccount"], "chef@quorvel.example");
    // The token is the same as before, yet signing in still starts a new session and clears the
    // named account.
    ASSERT_TRUE(save_login(path, AgentConfig{}, login));
    EXPECT_FALSE(saved().contains("namedAccount"));
    ASSERT_TRUE(save_account(path, "chef@quorvel.example", "session-token").value_or(false));
    ASSERT_TRUE(sign_out(path, login.token).value_or(false));
    EXPECT_FALSE(saved().contains("namedAccount"));
}

// The doctor chose to end one session: a sign-in that concluded since, whoever it brought, stays whole.
TEST_F(SessionStore, SignOutEndsOnlyTheSessionItWasAskedFor) {
    struct Case {
        bool signed_in;
        std::optional<std::string> ending;
        bool ended;
    };
    // A session ends when the saved token and the one asked for agree, and two absent ones agree
    // as well. With no token given, a saved session therefore stays, and with none saved the call
    // reports success.
    for (const auto& [signed_in, ending, ended] : {
             Case{true, "session-token", true},
             Case{true, "previous-session-token", false},
             Case{true, std::nullopt, false},
             Case{false, "session-token", false},
             Case{false, std::nullopt, true},
         }) {
        // Replaces the whole file, so no row sees the session of the row before.
        write(R"({"keepAudio": false})");
        if (signed_in) {
            ASSERT_TRUE(save_login(path, AgentConfig{}, login));
            ASSERT_TRUE(save_account(path, "chef@quorvel.example", login.token).value_or(false));
        }
        auto before = saved();
        auto signed_out = sign_out(path, ending);
        ASSERT_TRUE(signed_out);
        EXPECT_EQ(*signed_out, ended) << ending.value_or("(none)");
        auto after = saved();
        EXPECT_EQ(after["keepAudio"], false);
        if (!ended) {
            // A refused sign-out must leave every key as it was, the named account included.
            EXPECT_EQ(after, before) << ending.value_or("(none)");
            continue;
        }
        for (const char* key : {"apiToken", "account", "namedAccount"}) EXPECT_FALSE(after.contains(key)) << key;
    }
}

TEST_F(SessionStore, SignOutOfAMissingFileLeavesAnEmptyPrivateObject) {
    // A missing file counts as having no session, which agrees with the absent token, so the call
    // succeeds and creates the file.
    ASSERT_TRUE(sign_out(path, std::nullopt).value_or(false));
    EXPECT_EQ(files::read(path).value(), "{}");
    EXPECT_EQ(mode(), 0600);
}

TEST_F(SessionStore, ASaveThatTheReaderCannotUseIsNotASession) {
    // One known key of the wrong type makes the strict reader set the whole file aside at the next piece of work.
    write(R"({"keepAudio": "oui"})");
    ASSERT_TRUE(save_login(path, AgentConfig{}, login));
    // save_login keeps the wrong value, as it is not one of its keys, and succeeds. The problem
    // shows when the file is read back here. The error has to name the file without repeating the
    // token.
    auto checked = check_saved_session(path);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("config.json"), std::string::npos);
    EXPECT_EQ(checked.error().find("session-token"), std::string::npos);
}

TEST_F(SessionStore, InvalidContentIsReplacedByTheSession) {
    write("not json");
    ASSERT_TRUE(save_login(path, AgentConfig{}, login));
    // Nothing of the old text is kept. The five keys are those a sign-in writes: transcriber,
    // apiToken, account, apiUrl and textField.
    EXPECT_EQ(saved().size(), 5u);
    EXPECT_TRUE(check_saved_session(path));
}

}  // namespace
}  // namespace quorvel::auth
