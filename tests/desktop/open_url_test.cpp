/*
 * Checks the two ways of handing something to the desktop: web and mail addresses go through one
 * predicate and opener, folders through another. The predicates are tried on good and bad input,
 * while the openers are called here just with input they must refuse, so a passing run asks for no
 * launch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/open_url.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::desktop {
namespace {

TEST(OpenUrl, OpensOnlyWebAndMailAddresses) {
    for (std::string_view url : {"https://quorvel.example/app/desktop-login?challenge=x&state=y",
                                 "http://127.0.0.1:8080/app", "mailto:support@quorvel.example"})
        EXPECT_TRUE(openable(url)) << url;
    for (std::string_view url :
         {"", "https://", "file:///etc/passwd", "--help", "-https://x.example", "javascript:alert(1)",
          "quorvel-agent://setup", "/usr/bin/xterm", "https://x.example/\nfile:///etc"})
        EXPECT_FALSE(openable(url)) << url;
    EXPECT_FALSE(open_url("file:///etc/passwd"));
}

// The log folder is a path, which the address opener refuses: folders have an opener of their own, and it opens
// nothing else.
TEST(OpenFolder, OpensOnlyAFolderOfThisMachine) {
    testing::TempFolder home;
    auto folder = home.path() / "QuorvelAgent";
    std::filesystem::create_directories(folder);
    auto file = folder / "agent.log";
    std::ofstream(file) << "line\n";
    EXPECT_FALSE(openable(folder.string()));
    EXPECT_TRUE(folder_openable(folder));
    // The file exists but is no folder, and the bare folder name is refused because it is
    // relative, not because its text is malformed.
    for (const std::filesystem::path& refused :
         {std::filesystem::path(), file, folder / "missing", std::filesystem::path("QuorvelAgent"),
          std::filesystem::path("https://x.example")})
        EXPECT_FALSE(folder_openable(refused)) << refused;
    // This folder exists and its path is absolute, so the line break in its name is the one reason
    // left to refuse it.
    std::filesystem::create_directories(folder / "line\nbreak");
    EXPECT_FALSE(folder_openable(folder / "line\nbreak"));
    EXPECT_FALSE(open_folder(file));
}

}  // namespace
}  // namespace quorvel::desktop
