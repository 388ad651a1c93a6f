/*
 * Checks the file that keeps the template list between runs: its name for each environment, the
 * JSON that save writes and what load accepts. A saved list must come back equal, and a file that
 * is damaged or lacks a required key must load as nothing, not as a partial list. The disk tests
 * work in a temporary folder, which the last one puts in place of the user's configuration folder
 * through XDG_CONFIG_HOME.
 */
#include "core/modes/template_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

TEST(TemplateCacheName, KeepsOnlyLettersAndDigitsOfTheEnvironment) {
    struct Case {
        std::optional<std::string_view> environment;
        std::string_view name;
    };
    // Only ASCII letters and digits survive, so "../st.ag/ing" becomes "staging" and cannot lead
    // out of the folder, and "été" becomes "t". The test for "prod" comes after that filter and
    // respects case: "pr-od" gets the plain name, "PROD" does not. Nothing left also means the
    // plain name.
    for (auto [environment, name] : std::initializer_list<Case>{
             {std::nullopt, "templates-cache.json"},
             {"", "templates-cache.json"},
             {"prod", "templates-cache.json"},
             {"PROD", "templates-cache-PROD.json"},
             {"staging2", "templates-cache-staging2.json"},
             {"../st.ag/ing", "templates-cache-staging.json"},
             {" -./ ", "templates-cache.json"},
             {"pr-od", "templates-cache.json"},
             {"été", "templates-cache-t.json"},
         })
        EXPECT_EQ(mode::cache_file_name(environment), name) << environment.value_or("none");
}

// The first template fills each optional field and the second leaves them empty, so a round trip
// covers both states. The quotes, line break and accents in the texts exercise the JSON escaping.
TemplateList full_list() {
    return TemplateList{
        .templates = {ReportTemplate{.id = "a",
                                     .name = "Lettre « A »",
                                     .prompt = "Écris\n\"bien\"",
                                     .is_default = true,
                                     .example = " ex ",
                                     .report_type_key = "k",
                                     .owner = "o",
                                     .source_base = "s"},
                      ReportTemplate{.id = "b", .name = "B", .prompt = ""}},
        .default_id = "a",
        .language = "fr",
        .font = ReportFont{.family = "Arial", .size = 11.5},
        .specialty = "radiology",
        .edl_radiology = true,
        .diagnostic_radiology = true,
        .dpi = "mediway",
        .segmented_transcription = false,
        .viewer_email = "a@b.c",
    };
}

TEST(TemplateCache, ASavedListReadsBackEqual) {
    testing::TempFolder folder;
    // Nothing in the test creates the QuorvelAgent folder, so save has to.
    TemplateCache cache{folder.path() / "QuorvelAgent" / "templates-cache.json"};
    // The empty list is saved over the full one, which shows that nothing of the earlier file
    // remains.
    for (const auto& list : {full_list(), TemplateList{}}) {
        ASSERT_TRUE(cache.save(list));
        EXPECT_EQ(cache.load(), list);
    }
    struct stat info {};
    ::stat(cache.path.c_str(), &info);
    // The mask drops the file type bits. Only the owner may read or write the file, which can hold
    // prompts and an e-mail address.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TemplateCache, WritesCompactJsonWithEveryKeyInOrder) {
    testing::TempFolder folder;
    TemplateCache cache{folder.path() / "templates-cache.json"};
    TemplateList list{.templates = {ReportTemplate{.id = "a", .name = "A", .prompt = "p"}}};
    ASSERT_TRUE(cache.save(list));
    // The whole text is compared: a renamed or reordered key, added blanks or a missing null would
    // fail here.
    EXPECT_EQ(files::read(cache.path).value(),
              R"({"templates":[{"id":"a","name":"A","prompt":"p","isDefault":null,"example":null,)"
              R"("reportTypeKey":null,"owner":null,"sourceBase":null}],"defaultId":null,"language":null,)"
              R"("font":{"family":null,"size":null},"specialty":null,"edlRadiology":false,)"
              R"("diagnosticRadiology":false,"dpi":null,"segmentedTranscription":null,"viewerEmail":null})");
}

TEST(TemplateCache, AnythingButAWholeListLoadsAsNothing) {
    testing::TempFolder folder;
    TemplateCache cache{folder.path() / "templates-cache.json"};
    EXPECT_FALSE(cache.load());
    auto whole = json::write(full_list());
    // Besides cut or extended text, this covers a missing templates key, a template without a
    // name, a size given as a string and a repeated key.
    for (const std::string& content : {
             std::string("[]"),
             std::string("[[]]"),  // The record reader's array form: no list this agent wrote.
             std::string(""),
             whole.substr(0, whole.size() / 2),
             whole + " x",
             std::string(R"({"defaultId": "a"})"),
             std::string(R"({"templates": [{"id": "a", "prompt": "p"}]})"),
             std::string(R"({"templates": [], "font": {"size": "11"}})"),
             std::string(R"({"templates": [], "templates": []})"),
         }) {
        ASSERT_TRUE(files::write_atomic(cache.path, content));
        EXPECT_FALSE(cache.load()) << content;
    }
    // Only id, name and prompt are required of a template; an unknown key is ignored.
    ASSERT_TRUE(files::write_atomic(cache.path, R"({"templates": [{"id": "a", "name": "A", "prompt": "p"}], "x": 1})"));
    auto read = cache.load();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->templates[0].is_default);
}

TEST(TemplateCache, DefaultLocationFollowsTheConfiguredEnvironment) {
    testing::TempFolder folder;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    auto data = folder.path() / "QuorvelAgent";
    EXPECT_EQ(TemplateCache::default_location()->path, data / "templates-cache.json");
    // The configuration is written between two calls, so default_location has to read it anew each
    // time.
    ASSERT_TRUE(files::write_atomic(data / "config.json", R"({"environment": "staging"})"));
    EXPECT_EQ(TemplateCache::default_location()->path, data / "templates-cache-staging.json");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvel
