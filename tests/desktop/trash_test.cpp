#include "desktop/trash.hpp"

#include <gtest/gtest.h>

#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

TEST(Trash, TwoItemsOfOneNameBothKeepTheirWayBack) {
    testing::TempHome home;
    auto first = *paths::home() / "a" / "note.txt";
    auto second = *paths::home() / "b" / "note.txt";
    ASSERT_TRUE(files::write_atomic(first, "1"));
    ASSERT_TRUE(files::write_atomic(second, "2"));
    auto now = std::chrono::system_clock::now();
    auto one = trash(first, now);
    auto two = trash(second, now);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->filename(), "note.txt");
    EXPECT_EQ(two->filename(), "note.txt.2");
    EXPECT_EQ(files::read(*two).value_or(""), "2");
    auto info = files::read(trash_folder() / "info/note.txt.2.trashinfo").value_or("");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + second.string() + "\nDeletionDate=")) << info;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(trash(first, now));  // Gone already.
}

}  // namespace
}  // namespace quorvel::desktop
