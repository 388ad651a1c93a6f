/*
 * Moves files to the trash of a temporary home and reads back both the stored file and the info
 * record that lets the desktop restore it. The deletion time is passed in by the caller, so a test
 * can fix it and compare the written date exactly.
 */
#include "desktop/trash.hpp"

#include <gtest/gtest.h>

#include "app/temp_home.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/time_text.hpp"
#include "support/local_zone.hpp"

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
    // The record is named after the stored item, with its added number, while its Path keeps the
    // original place. Without that pairing the second note.txt would overwrite the way back of the
    // first.
    auto info = files::read(trash_folder() / "info/note.txt.2.trashinfo").value_or("");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + second.string() + "\nDeletionDate=")) << info;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(trash(first, now));  // Gone already.
}

// The desktop reads the deletion date as the local time of the deletion.
TEST(Trash, TheDeletionDateIsTheLocalTime) {
    testing::TempHome home;
    // In POSIX zone strings the sign is reversed: UTC-2 is two hours ahead of UTC, so 22:30 on the
    // 29th becomes 00:30 on the 30th.
    testing::LocalZone zone("UTC-2");
    auto note = *paths::home() / "note.txt";
    ASSERT_TRUE(files::write_atomic(note, "1"));
    ASSERT_TRUE(trash(note, *parse_rfc3339("2026-12-29T22:30:00Z")));
    auto info = files::read(trash_folder() / "info/note.txt.trashinfo").value_or("");
    EXPECT_TRUE(info.ends_with("\nDeletionDate=2026-12-30T00:30:00\n")) << info;
}

}  // namespace
}  // namespace quorvel::desktop
