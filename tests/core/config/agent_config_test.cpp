/*
 * Writes small config.json files into temporary folders and checks what the reader makes of them:
 * the values it takes, the defaults it falls back to and the warning it logs. ConfigFile writes
 * the content and loads it back, while a log::Capture created before the load collects the
 * reader's lines. The address tests need no file: they fill an AgentConfig through with() and
 * compare the addresses derived from it. The tests of the default path and of the zez key change
 * environment variables of the whole process, so they must not run beside threads that read them.
 */
#include "core/config/agent_config.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "build_settings.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

// Only this beginning is compared exactly; the reason that follows it is searched for anywhere in
// the message.
constexpr std::string_view warning = "config.json invalid, using defaults: ";

// One config.json in a folder of its own, so a test never sees the settings of another test or of
// the machine.
struct ConfigFile {
    testing::TempFolder folder;
    // Members are initialized in the order of declaration, so folder must stay above path, whose
    // initializer reads it.
    std::filesystem::path path = folder.path() / "config.json";

    // Replaces the whole file at each call, so calling it twice on one object plays the part of a
    // hand edit. The write is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value; after a failed write the load still runs.
    AgentConfig load(std::string_view content) {
        EXPECT_TRUE(files::write_atomic(path, content));
        return AgentConfig::load_from(path);
    }
};

// Nothing is written here, so path names a file that does not exist. That is a normal state,
// unlike an invalid file: the defaults come back and no warning is logged.
TEST(AgentConfigReader, MissingFileGivesTheDefaultsSilently) {
    ConfigFile file;
    log::Capture log;
    auto config = AgentConfig::load_from(file.path);
    EXPECT_EQ(config, AgentConfig{});
    EXPECT_EQ(config.transcriber, "mock");
    EXPECT_TRUE(config.keep_audio);
    EXPECT_EQ(config.zez.model, "typesafe/zez-1.14");
    // 8 + 1 + 8 characters: the count still fails if the default and the literal above are changed
    // together to a name of another length.
    EXPECT_EQ(config.zez.model.size(), 17u);
    EXPECT_TRUE(log.lines().empty());
}

// Besides the plain values, the content holds an unknown key ("other"), a null where a value is
// optional and nested objects with members left out; none of these may make the file invalid.
TEST(AgentConfigReader, ReadsEveryKey) {
    ConfigFile file;
    auto config = file.load(R"({"transcriber": "quorvel", "mockDelaySeconds": 2, "mockVariant": "long",
        "apiUrl": "https://h/api/f", "apiToken": "t", "apiBaseUrl": null, "webAppUrl": "https://w",
        "environment": "staging", "account": "a@b.c", "keepAudio": false, "segmentedTranscription": true,
        "textField": "transcript", "spokenPunctuation": false, "axenitaTitles": {"x": "1", "x": "2"},
        "keysProfiles": [{"exe": "ehr.exe", "note": {"click": [1, -2], "waitMs": 5}, "codes": {"each": "{TAB}"},
                          "locate": null, "fields": ["a"]}],
        "zez": {"apiKey": "k", "minVisible": 1}, "keysLocate": "zez", "reportCardOpen": true, "other": [1]})");
    EXPECT_EQ(config.transcriber, "quorvel");
    // Written as the integer 2 in the file: a field holding a fraction accepts a whole number too.
    EXPECT_EQ(config.mock_delay_seconds, 2.0);
    EXPECT_EQ(config.api_token, "t");
    EXPECT_FALSE(config.api_base_url);
    EXPECT_FALSE(config.keep_audio);
    EXPECT_EQ(config.segmented_transcription, true);
    // The titles are a map with free keys, so a repeated key is allowed and the last value wins,
    // "2" over "1". Repeating a named setting makes the file invalid instead.
    EXPECT_EQ(config.axenita_titles.at("x"), "2");
    ASSERT_EQ(config.keys_profiles.size(), 1u);
    const auto& profile = config.keys_profiles[0];
    // Click positions are signed, so -2 must survive the reading, whereas a negative delay is
    // refused.
    EXPECT_EQ(profile.note->click, (std::pair{1, -2}));
    EXPECT_EQ(profile.note->wait_ms, 5u);
    EXPECT_EQ(profile.codes->each, "{TAB}");
    // The profile gives only "each" for its codes, so the delay keeps its default of 400.
    EXPECT_EQ(profile.codes->delay_ms, 400u);
    EXPECT_EQ(profile.fields, std::vector<std::string>{"a"});
    EXPECT_EQ(config.zez.api_key, "k");
    EXPECT_EQ(config.zez.min_visible, 1.0);
    // A partial "zez" object replaces only the members it names; the endpoint is not among them.
    EXPECT_EQ(config.zez.endpoint, ZezConfig::default_endpoint);
    EXPECT_EQ(config.keys_locate, "zez");
    EXPECT_TRUE(config.report_card_open);
}

// JSON has no place for the three bytes EF BB BF, so they have to be skipped before parsing. Null
// stands for "not set" on an optional setting such as segmentedTranscription; on keepAudio, a
// plain boolean, it makes the file invalid.
TEST(AgentConfigReader, SkipsTheByteOrderMarkAndAcceptsNullWhereAllowed) {
    ConfigFile file;
    auto config = file.load("\xEF\xBB\xBF{\"apiToken\": \"t\", \"segmentedTranscription\": null}");
    EXPECT_EQ(config.api_token, "t");
    EXPECT_FALSE(config.segmented_transcription);
}

// In this form a value's place decides its setting: the fifth element is the token. The order of
// the settings is therefore part of the file format, and inserting one in the middle would shift
// the meaning of such files. Settings past the end of a short array keep their defaults, as
// text_field does here.
TEST(AgentConfigReader, ReadsTheArrayFormPositionally) {
    ConfigFile file;
    auto config = file.load(R"(["quorvel", 1.5, "v", "https://h/f", "t"])");
    EXPECT_EQ(config.transcriber, "quorvel");
    EXPECT_EQ(config.mock_delay_seconds, 1.5);
    EXPECT_EQ(config.api_token, "t");
    EXPECT_EQ(config.text_field, "text");
}

// One bad value costs the whole file: nothing read before the error may remain. That is why many
// rows also carry a good apiToken, which would make a half-filled result differ from
// AgentConfig{}.
TEST(AgentConfigReader, AnInvalidFileGivesAllDefaultsAndTheWarning) {
    struct Case {
        std::string_view content;
        std::string_view reason;
    };
    // Columns count from 1. In {"apiToken": "t"} {} the object ends at column 17 and a space
    // follows, so the stray brace is at column 19. The unclosed string of the last row is reported
    // at column 35, its last character. The long array has 22 elements, one more than there are
    // settings.
    for (auto [content, reason] : std::initializer_list<Case>{
             {R"({"apiToken": "t", "keepAudio": null})", "invalid type: null, expected a boolean"},
             {R"({"apiToken": "t", "apiToken": "u"})", "duplicate field `apiToken`"},
             {R"({"apiToken": "t", "keepAudio": "yes"})", "expected a boolean"},
             {R"({"apiToken": "t"} {})", "line 1 column 19"},
             {"", "line 1 column 1"},
             {"\xEF\xBB\xBF", "line 1"},
             {"42", "expected struct AgentConfig"},
             {R"(["a", 1, "b", null, null, null, null, null, null, true, null, "t", true, {}, [], {}, "c", false, [],
                   null, null, 1])",
              "invalid length 22, expected struct AgentConfig with 21 elements"},
             {R"({"apiToken": "t", "keysProfiles": [{"note": {"click": [1, 2, 3]}}]})", "tuple of size 2"},
             {R"({"apiToken": "t", "keysProfiles": [{"codes": {"delayMs": -1}}]})", "expected u64"},
             {R"({"apiToken": "t", "keysProfiles": [{"exe": "a", "exe": "b"}]})", "duplicate field `exe`"},
             {R"({"apiToken": "t", "keysProfiles": {}})", "expected a sequence"},
             {R"({"apiToken": "t", "zez": null})", "expected struct ZezConfig"},
             {R"({"apiToken": "t", "zez": {"model": 3}})", "expected a string"},
             {R"({"apiToken": "t", "zez": {"model": "a", "model": "b"}})", "duplicate field `model`"},
             {R"({"apiToken": "t", "axenitaTitles": {"x": 1}})", "expected a string"},
             {R"({"apiToken": "t", "mockVariant": "x)", "missing closing quote at line 1 column 35"},
         }) {
        // Both are made anew for each row, so the count of one line below cannot include a warning
        // from an earlier row.
        ConfigFile file;
        log::Capture log;
        EXPECT_EQ(file.load(content), AgentConfig{}) << content;
        auto lines = log.lines();
        // ASSERT rather than EXPECT, because lines[0] is read next and an empty list has no such
        // element.
        ASSERT_EQ(lines.size(), 1u) << content;
        EXPECT_EQ(lines[0].level, log::Level::warn);
        EXPECT_EQ(lines[0].target, "quorvel_agent::config");
        EXPECT_TRUE(lines[0].message.starts_with(warning)) << lines[0].message;
        EXPECT_NE(lines[0].message.find(reason), std::string::npos) << content << " → " << lines[0].message;
    }
}

// Only the names the reader knows are checked for repeats: "x" twice is ignored, while "apiToken"
// twice rejects the file.
TEST(AgentConfigReader, ARepeatedUnknownKeyIsHarmless) {
    ConfigFile file;
    EXPECT_EQ(file.load(R"({"x": 1, "x": 2, "apiToken": "t"})").api_token, "t");
}

// The keys the agent added beside the settings count as unknown members for the file's validity: a value it
// cannot use, or a repeat, never throws away the session and every other setting with it.
TEST(AgentConfigReader, AnUnusableValueOfAnAddedKeyIsOnlyThatKeyAbsent) {
    // Each row pairs one unusable value with two good settings. keepAudio is false because its
    // default is true, so false after the load proves that the file was really read.
    for (std::string_view content : {
             R"({"apiToken": "t", "keepAudio": false, "extendedHistoryDomains": "hopital.ch"})",
             R"({"apiToken": "t", "keepAudio": false, "extendedHistoryDomains": ["hopital.ch", 3]})",
             R"({"apiToken": "t", "keepAudio": false, "requestLimitMs": 1.5})",
             R"({"apiToken": "t", "keepAudio": false, "requestLimitMs": -1})",
             R"({"apiToken": "t", "keepAudio": false, "namedAccount": {"email": "a@b.c"}})",
             R"({"apiToken": "t", "keepAudio": false, "namedAccount": "a@b.c", "namedAccount": "a@b.c"})",
         }) {
        ConfigFile file;
        log::Capture log;
        auto config = file.load(content);
        EXPECT_EQ(config.api_token, "t") << content;
        EXPECT_FALSE(config.keep_audio) << content;
        // The text after << is evaluated only when the check fails, that is when there is at least
        // one line, so front() is never called on an empty list.
        EXPECT_TRUE(log.lines().empty()) << content << " → " << log.lines().front().message;
    }
    // With nothing but unusable values the result must equal the defaults, which shows that no
    // partial value, such as part of a list, is left behind.
    ConfigFile file;
    auto config = file.load(R"({"extendedHistoryDomains": 1, "requestLimitMs": "x", "namedAccount": false})");
    EXPECT_EQ(config, AgentConfig{});
    // A usable value is still read, the last of a repeat winning.
    config = file.load(R"({"namedAccount": "old@b.c", "namedAccount": "new@b.c", "requestLimitMs": 250,
        "extendedHistoryDomains": ["hopital.ch"]})");
    EXPECT_EQ(config.named_account, "new@b.c");
    EXPECT_EQ(config.request_limit_ms, 250u);
    EXPECT_EQ(config.extended_history_domains, std::vector<std::string>{"hopital.ch"});
}

// Nothing is remembered between loads: after "{}" the token is absent again, not still "new".
TEST(AgentConfigReader, AHandEditCountsAtTheNextLoad) {
    ConfigFile file;
    EXPECT_EQ(file.load(R"({"apiToken": "old"})").api_token, "old");
    EXPECT_EQ(file.load(R"({"apiToken": "new"})").api_token, "new");
    EXPECT_FALSE(file.load("{}").api_token);
}

TEST(AgentConfigReader, DefaultPathIsInTheDataFolder) {
    testing::TempFolder folder;
    auto* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(AgentConfig::default_path(), folder.path() / "QuorvelAgent" / "config.json");
    ASSERT_TRUE(files::write_atomic(folder.path() / "QuorvelAgent" / "config.json", R"({"account": "a@b.c"})"));
    // load() takes no path, so finding the account shows that it reads from default_path().
    EXPECT_EQ(AgentConfig::load().account, "a@b.c");
    // A variable that was absent is removed again; setting it to an empty string would not be the
    // same state for later tests.
    before ? ::setenv("XDG_CONFIG_HOME", before->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

// Takes the settings in the order in which api_base() considers them, then the web address.
// std::nullopt means that the key is absent, which is not the same as an empty string.
AgentConfig with(std::optional<std::string> api_base_url, std::optional<std::string> api_url,
                 std::optional<std::string> environment, std::optional<std::string> web_app_url = std::nullopt) {
    AgentConfig config;
    config.api_base_url = std::move(api_base_url);
    config.api_url = std::move(api_url);
    config.environment = std::move(environment);
    config.web_app_url = std::move(web_app_url);
    return config;
}

// The rules run from the explicit base, through the function address without its last segment and
// the environment, down to production. An explicit base wins even when it is empty: "" gives "",
// not the address cut from apiUrl.
TEST(AgentConfigAddresses, ApiBaseTakesTheFirstRuleThatApplies) {
    const std::string production(build::api_base), staging(build::staging_api_base);
    struct Case {
        AgentConfig config;
        std::string expected;
    };
    for (const auto& [config, expected] : std::initializer_list<Case>{
             {with("https://b.example/api//", "https://u.example/x/f", "staging"), "https://b.example/api"},
             {with("", "https://u.example/x/f", std::nullopt), ""},
             {with(std::nullopt, "https://u.example/api/transcribeAudioPromptFromStorage", std::nullopt),
              "https://u.example/api"},
             {with(std::nullopt, "https://u.example/api/f///", std::nullopt), "https://u.example/api"},
             {with(std::nullopt, "no-slash", "staging"), staging},
             {with(std::nullopt, "no-slash", std::nullopt), production},
             // An address with no path has no function name to drop.
             {with(std::nullopt, "https://u.example", std::nullopt), production},
             {with(std::nullopt, "https://u.example/", "staging"), staging},
             {with(std::nullopt, std::nullopt, "staging"), staging},
             {with(std::nullopt, std::nullopt, "Staging"), production},
             {with(std::nullopt, std::nullopt, std::nullopt), production},
         })
        EXPECT_EQ(config.api_base(), expected);
}

// An explicit web address is returned as written, its final slash included, whereas the API base
// loses its slashes. Without one, the environment decides, then the API base, even when that base
// was itself cut from apiUrl.
TEST(AgentConfigAddresses, WebAppFollowsTheEnvironmentOrTheApiBase) {
    const std::string production(build::web_app), staging(build::staging_web_app);
    // Built from the marker of the build settings, so the test holds for any marker and not just
    // for one host name.
    const std::string staging_host = "https://api." + std::string(build::staging_marker) + ".example.org";
    struct Case {
        AgentConfig config;
        std::string expected;
    };
    for (const auto& [config, expected] : std::initializer_list<Case>{
             {with(std::nullopt, std::nullopt, "staging", "https://w.example/app/"), "https://w.example/app/"},
             {with(std::nullopt, std::nullopt, "staging"), staging},
             {with(staging_host, std::nullopt, std::nullopt), staging},
             {with(std::nullopt, staging_host + "/f", std::nullopt), staging},
             {with(std::nullopt, std::nullopt, "Staging"), production},
             {with("https://api.example.org", std::nullopt, std::nullopt), production},
         })
        EXPECT_EQ(config.web_app(), expected);
}

// The configured key comes first, then the environment variable. A key made only of spaces or tabs
// counts as absent in both places.
TEST(ZezConfigKey, PrefersTheConfiguredKeyAndIgnoresBlankOnes) {
    ::unsetenv("OPENROUTER_API_KEY");
    ZezConfig zez;
    EXPECT_FALSE(zez.key());
    zez.api_key = " k ";
    // Blanks are looked at only to decide whether there is a key; the key itself is returned
    // untrimmed.
    EXPECT_EQ(zez.key(), " k ");
    zez.api_key = "  ";
    ::setenv("OPENROUTER_API_KEY", "env-key", 1);
    EXPECT_EQ(zez.key(), "env-key");
    ::setenv("OPENROUTER_API_KEY", " \t", 1);
    EXPECT_FALSE(zez.key());
    ::unsetenv("OPENROUTER_API_KEY");
}

}  // namespace
}  // namespace quorvel
