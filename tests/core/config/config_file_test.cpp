/*
 * Checks how single settings are written back into config.json without losing what else the file
 * holds. Each test prepares a file in a temporary folder, calls one of the save functions, edit()
 * or forget_keys_fields(), and then reads the raw text, the permissions and the folder's content.
 * The raw text matters because the written form is itself checked, along with what AgentConfig
 * reads from it. Content that cannot be edited is expected in a copy beside the file, which
 * set_aside() finds.
 */
#include "core/config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/config/agent_config.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::config {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    // Zeroed so that a failed stat gives mode 0, which matches none of the modes expected here.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type, leaving only the permission bits to compare with values like
    // 0600.
    return info.st_mode & 0777;
}

std::string content_of(const fs::path& path) { return files::read(path).value(); }

// Files beside config.json whose names begin with "config.json.invalid-".
std::vector<fs::path> set_aside(const fs::path& folder) {
    // A directory is listed in no fixed order, so a test may use an element only when it expects
    // exactly one.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("config.json.invalid-")) found.push_back(entry.path());
    return found;
}

struct ConfigFolder {
    testing::TempFolder folder;
    fs::path path = folder.path() / "config.json";

    // A failed ASSERT leaves only this function, not the test that called it; the test is marked
    // as failed but goes on.
    void write(std::string_view content, mode_t mode = 0600) { ASSERT_TRUE(files::write_atomic(path, content, mode)); }
};

TEST(ConfigWriter, KeepsUnknownKeysDropsTheMarkSortsAndMakesTheFilePrivate) {
    ConfigFolder config;
    config.write("\xEF\xBB\xBF{\"zeta\": {\"b\": 1, \"a\": []}, \"apiToken\": \"t\", \"alpha\": {}}", 0644);
    // Makes sure the file starts out readable by others; otherwise the 0600 found at the end would
    // prove nothing.
    ASSERT_EQ(mode_of(config.path), 0644u);
    ASSERT_TRUE(save_report_card_open(config.path, true));
    // Members are sorted at every level, empty containers stay on one line, and the text ends
    // without a newline.
    EXPECT_EQ(content_of(config.path),
              "{\n"
              "  \"alpha\": {},\n"
              "  \"apiToken\": \"t\",\n"
              "  \"reportCardOpen\": true,\n"
              "  \"zeta\": {\n"
              "    \"a\": [],\n"
              "    \"b\": 1\n"
              "  }\n"
              "}");
    EXPECT_EQ(mode_of(config.path), 0600u);
    EXPECT_TRUE(AgentConfig::load_from(config.path).report_card_open);
}

// Neither "a" nor "QuorvelAgent" exists beforehand, so the writer must create both before the
// file.
TEST(ConfigWriter, CreatesTheFileAndItsFolders) {
    testing::TempFolder folder;
    auto path = folder.path() / "a" / "QuorvelAgent" / "config.json";
    ASSERT_TRUE(save_keys_locate(path, "zez"));
    EXPECT_EQ(content_of(path), "{\n  \"keysLocate\": \"zez\"\n}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(AgentConfig::load_from(path).keys_locate, "zez");
}

TEST(ConfigWriter, KeepsTheLastOfARepeatedMember) {
    ConfigFolder config;
    config.write(R"({"x": 1, "x": 2})");
    ASSERT_TRUE(save_keys_locate(config.path, "clicks"));
    EXPECT_EQ(json::parse(content_of(config.path))->at("x"), 2);
}

// The three contents are a cut-off object, an array and nonsense after a byte order mark. The
// array is valid JSON, but a named setting cannot be added to it, so it is set aside like the
// others.
TEST(ConfigWriter, SetsInvalidContentAsideBeforeReplacingIt) {
    for (std::string_view content : {"{\"apiToken\": \"t\",", "[\"quorvel\"]", "\xEF\xBB\xBF nonsense"}) {
        ConfigFolder config;
        config.write(content, 0644);
        ASSERT_TRUE(save_report_card_open(config.path, false));
        EXPECT_EQ(content_of(config.path), "{\n  \"reportCardOpen\": false\n}");
        auto aside = set_aside(config.folder.path());
        ASSERT_EQ(aside.size(), 1u) << content;
        EXPECT_EQ(content_of(aside[0]), content);
        // The copy can hold the same token as the original, so it is private even though the
        // original was 0644.
        EXPECT_EQ(mode_of(aside[0]), 0600u);
        // A second replacement keeps the first copy.
        config.write("also broken");
        ASSERT_TRUE(save_report_card_open(config.path, true));
        // Two copies prove that the second got a name of its own instead of overwriting the first.
        EXPECT_EQ(set_aside(config.folder.path()).size(), 2u);
    }
}

// An empty file, a lone byte order mark and blanks hold no settings, so a copy would only be
// clutter.
TEST(ConfigWriter, NothingWorthKeepingIsNotSetAside) {
    for (std::string_view content : {"", "\xEF\xBB\xBF", " \n"}) {
        ConfigFolder config;
        config.write(content);
        ASSERT_TRUE(save_keys_locate(config.path, "zez"));
        EXPECT_TRUE(set_aside(config.folder.path()).empty());
    }
}

TEST(ConfigWriter, AReadErrorFailsTheWriteAndLeavesTheFile) {
    ConfigFolder config;
    // A link to itself cannot be read (ELOOP), yet renaming over it would succeed.
    ASSERT_EQ(::symlink("config.json", config.path.c_str()), 0);
    auto written = save_report_card_open(config.path, true);
    ASSERT_FALSE(written);
    // An error other than "missing" must stop the write. Taking it for an absent file would start
    // from empty settings and replace everything.
    EXPECT_FALSE(written.error().missing());
    EXPECT_TRUE(fs::is_symlink(config.path));
    EXPECT_TRUE(set_aside(config.folder.path()).empty());
}

TEST(ConfigWriter, ConcurrentWritersLoseNothing) {
    ConfigFolder config;
    config.write(R"({"apiToken": "session"})");
    std::vector<std::thread> writers;
    // t is captured by value: the loop changes it while the threads already started are still
    // running.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto key = "k" + std::to_string(t) + "_" + std::to_string(i);
                // Reading, changing and replacing must happen as one step. If two writers read the
                // same content, the later one would erase the key the earlier one had added.
                EXPECT_TRUE(edit(config.path, [&](json::Json& settings) { settings[key] = i; }));
                EXPECT_TRUE(save_report_card_open(config.path, i % 2 == 0));
            }
        });
    for (auto& writer : writers) writer.join();
    auto settings = json::parse(content_of(config.path)).value();
    // 8 threads with 10 keys each give 80, plus apiToken and reportCardOpen: 82.
    EXPECT_EQ(settings.size(), 8u * 10u + 2u);
    EXPECT_EQ(settings["apiToken"], "session");
}

TEST(ConfigWriter, ForgetsTheFieldsOfOneProgramAndMovesItsProfileLast) {
    ConfigFolder config;
    config.write(R"({"keysProfiles": [
        {"exe": " EHR.exe ", "fields": ["a"], "note": {"waitMs": 3}},
        "not a profile",
        {"exe": "other.exe", "fields": ["b"]},
        {"exe": 7},
        {"exe": "ehr.EXE", "fields": ["c"]}]})");
    // Names are compared without outer blanks or letter case, so " EHR.exe " and "ehr.EXE" are
    // both this program.
    ASSERT_TRUE(forget_keys_fields(config.path, "ehr.exe"));
    auto profiles = json::parse(content_of(config.path))->at("keysProfiles");
    // The two profiles become one, under the name as passed in, with the note kept and both
    // "fields" gone. Entries that are not profiles, or whose "exe" is no string, stay in their
    // order.
    EXPECT_EQ(profiles, json::Json::parse(R"([
        "not a profile",
        {"exe": "other.exe", "fields": ["b"]},
        {"exe": 7},
        {"exe": "ehr.exe", "note": {"waitMs": 3}}])"));
}

// A "keysProfiles" that is not an array is replaced, not treated as an error.
TEST(ConfigWriter, ForgettingWithoutProfilesWritesOneProfileWithItsName) {
    for (std::string_view content : {"{}", R"({"keysProfiles": "broken"})"}) {
        ConfigFolder config;
        config.write(content);
        ASSERT_TRUE(forget_keys_fields(config.path, "ehr.exe"));
        EXPECT_EQ(json::parse(content_of(config.path))->at("keysProfiles"),
                  json::Json::parse(R"([{"exe": "ehr.exe"}])"));
    }
}

}  // namespace
}  // namespace quorvel::config
