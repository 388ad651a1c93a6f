/*
 * Exercises the mapping cache against a real temporary folder. A list is stored and loaded back,
 * or raw bytes are put in the cache file first to see what loading makes of them. Loading has no
 * error result here: a missing or unreadable list comes back empty.
 */
#include "core/ehr/mapping_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::ehr_mapping {
namespace {

namespace fs = std::filesystem;

// The key is spliced in unescaped and the result dereferenced unchecked, so it must hold no quote
// or backslash.
EhrMapping mapping(std::string screen_key) {
    return *parse_mapping(R"({"origin":"https://ehr","screenKey":")" + screen_key +
                          R"(","owner":"u1","targets":[{"key":"k","kind":"text","field":{"id":7}}]})");
}

class MappingCacheTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    // Members initialise in declaration order: this path needs temp, and the file path below needs
    // this one.
    fs::path dir = temp.path() / "ehr" / "0123456789abcdef";
    fs::path file = dir / MappingCache::file_name;

    void write(std::string_view bytes) { ASSERT_TRUE(files::write_atomic(file, bytes)); }
};

TEST_F(MappingCacheTest, StoreCreatesTheFolderAndLoadGivesTheListBackWithUnknownKeys) {
    EXPECT_TRUE(MappingCache::load(dir).empty());
    std::vector list{mapping("a"), mapping("b")};
    ASSERT_TRUE(MappingCache::store(dir, list));
    EXPECT_EQ(MappingCache::load(dir), list);
    EXPECT_EQ(*files::read(file), to_bytes(list));
    EXPECT_EQ(MappingCache::load(dir)[0].targets[0].extra.at("field"), json::Json({{"id", 7}}));
}

TEST_F(MappingCacheTest, FileIsOwnerOnlyWhateverTheMask) {
    // A mask of 0 removes no permission bits, so the owner-only mode must come from the store
    // itself. The mask belongs to the whole process and is restored before the assertion, which
    // could leave the test early.
    auto old_mask = ::umask(0);
    auto stored = MappingCache::store(dir, std::vector{mapping("a")});
    ::umask(old_mask);
    ASSERT_TRUE(stored);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MappingCacheTest, EmptyListIsStoredAsEmptyArray) {
    ASSERT_TRUE(MappingCache::store(dir, {}));
    EXPECT_EQ(*files::read(file), "[]");
    EXPECT_TRUE(MappingCache::load(dir).empty());
}

TEST_F(MappingCacheTest, InvalidFilesLoadAsEmpty) {
    // One bad element empties the whole list: the third case loses its valid first mapping too.
    for (std::string_view bytes : {
             "{}",
             R"({"origin":"o","screenKey":"s"})",
             R"([{"origin":"o","screenKey":"s"},{"origin":"o"}])",
             R"([{"origin":"o","screenKey":"s"}] x)",
             "[{\"origin\":\"o\",\"scr",
             "\xff\xfe",
         }) {
        write(bytes);
        EXPECT_TRUE(MappingCache::load(dir).empty()) << bytes;
    }
}

TEST_F(MappingCacheTest, SurroundingWhiteSpaceIsAccepted) {
    write(" [{\"origin\":\"o\",\"screenKey\":\"s\"}]\n");
    EXPECT_EQ(MappingCache::load(dir).size(), 1u);
}

TEST(AccountDir, IsTheStartOfTheKeysDigest) {
    // printf '%s' 'https://api.quorvel.example|' | sha256sum
    EXPECT_EQ(account_dir("https://api.quorvel.example|"), "1a06d460d2bcb05e");
    EXPECT_EQ(account_dir("").size(), 16u);
    // Keys that differ only after the bar still get separate folders.
    EXPECT_NE(account_dir("https://a|x"), account_dir("https://a|y"));
}

}  // namespace
}  // namespace quorvel::ehr_mapping
