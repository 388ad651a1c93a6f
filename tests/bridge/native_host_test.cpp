/*
 * Checks how browsers are told of the extension's host program: registration writes a manifest
 * into the user-data folder of each served browser that exists, and related functions detect an
 * installed extension and list what uninstalling removes. The tests work on real files under a
 * temporary folder, with one subfolder for browser configuration and one for the programs. The
 * registration tests create browser folders first, then call register_at with the agent's path,
 * then look at the manifests on disk or at the captured log lines.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "bridge/native_host.hpp"
#include "build_settings.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::web_bridge::native_host {
namespace {

class NativeHostTest : public ::testing::Test {
protected:
    // Registration needs the host program to exist beside the agent, so a small file is put there
    // before each test. The config folder is left for the tests to create.
    NativeHostTest() {
        fs::create_directories(bin());
        // The stream is a temporary: it is closed at the end of the statement, so the file is
        // complete before a test looks for it.
        std::ofstream(bin() / "quorvel-web-host") << "host";
    }
    // The folder name holds a space, so the tests also cover host paths that contain one.
    fs::path bin() const { return folder_.path() / "Quorvel Agent.app" / "Contents" / "bin"; }
    fs::path config() const { return folder_.path() / "config"; }

    testing::TempFolder folder_;
};

TEST_F(NativeHostTest, WritesManifestsOnlyIntoBrowsersThatExistAndOnlyOnce) {
    fs::create_directories(config() / "chromium");
    fs::create_directories(config() / "BraveSoftware" / "Brave-Browser");
    log::Capture first;
    register_at(config(), bin() / "quorvel-agent");
    auto registered = first.lines();
    // Two browser folders exist, so two lines are expected. The assertion stops the test here
    // because the next check indexes the list.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].message, "extension link registered: " + manifest_path(config() / "chromium").string());
    EXPECT_TRUE(fs::exists(manifest_path(config() / "BraveSoftware" / "Brave-Browser")));
    // Registration must not create a folder for a browser that the user does not have.
    EXPECT_FALSE(fs::exists(config() / "google-chrome"));
    // The agent's path was passed in, yet the manifest names quorvel-web-host in the same folder.
    EXPECT_EQ(files::read(manifest_path(config() / "chromium")).value(), host_manifest(bin() / "quorvel-web-host"));

    log::Capture second;
    register_at(config(), bin() / "quorvel-agent");
    // The manifests already hold the right content, so the second registration writes nothing and
    // logs nothing.
    EXPECT_TRUE(second.lines().empty());
}

TEST_F(NativeHostTest, ReplacesAManifestThatNamesAnotherProgram) {
    fs::create_directories(config() / "vivaldi");
    // The old content must be on disk first: it differs from the new manifest, which is what makes
    // registration write and log again.
    ASSERT_TRUE(write_if_changed(manifest_path(config() / "vivaldi"), "old"));
    log::Capture capture;
    register_at(config(), bin() / "quorvel-agent");
    EXPECT_TRUE(capture.contains("extension link registered"));
}

TEST_F(NativeHostTest, WarnsWhenTheHostProgramIsMissing) {
    fs::create_directories(config() / "chromium");
    log::Capture capture;
    // No host program lies beside an agent in this folder, so the browser must get no manifest
    // that points to nothing.
    register_at(config(), folder_.path() / "elsewhere" / "quorvel-agent");
    EXPECT_TRUE(capture.contains("extension link not registered: "));
    EXPECT_FALSE(fs::exists(manifest_path(config() / "chromium")));
}

TEST_F(NativeHostTest, WritesTheManifestAsTheBrowserReadsIt) {
    auto manifest = json::parse(host_manifest("/opt/q/quorvel-web-host")).value();
    EXPECT_EQ(manifest["path"], "/opt/q/quorvel-web-host");
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["name"], build::native_host_name);
    // The origin ends with a slash, and the extension with extension_id comes first in the list.
    EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://" + std::string(build::extension_id) + "/");
    EXPECT_TRUE(host_manifest("/x").ends_with("}\n"));
}

TEST_F(NativeHostTest, FindsTheExtensionInNumberedProfilesOnly) {
    auto chrome = folder_.path() / "google-chrome";
    // Neither name counts as a profile: "Profile1" lacks the space before its number and "System
    // Profile" has no number.
    for (std::string profile : {"Profile1", "System Profile"})
        fs::create_directories(chrome / profile / "Extensions" / "id");
    EXPECT_FALSE(extension_installed(chrome, "id"));
    fs::create_directories(chrome / "Profile 2" / "Extensions" / "id");
    EXPECT_TRUE(extension_installed(chrome, "id"));
    EXPECT_FALSE(extension_installed(folder_.path() / "absent", "id"));
}

// Each channel of Chrome keeps its own user-data folder, and reads host manifests only from there.
TEST_F(NativeHostTest, RegistersWithEveryChromeChannel) {
    const std::vector<std::string> channels = {"google-chrome", "google-chrome-beta", "google-chrome-unstable",
                                               "google-chrome-canary"};
    for (const auto& channel : channels) fs::create_directories(config() / channel);
    register_at(config(), bin() / "quorvel-agent");
    for (const auto& channel : channels) EXPECT_TRUE(fs::exists(manifest_path(config() / channel))) << channel;
}

// Each Chromium-family browser keeps its own user-data folder and reads host manifests only from there; the
// other channels of Brave, Vivaldi and Opera are not served.
TEST_F(NativeHostTest, RegistersWithEachServedBrowserAndNoOther) {
    struct Case {
        std::string folder;
        bool served;
    };
    const std::vector<Case> cases{
        {"chromium", true},
        {"microsoft-edge", true},
        {"microsoft-edge-beta", true},
        {"microsoft-edge-dev", true},
        {"microsoft-edge-canary", true},
        {"BraveSoftware/Brave-Browser", true},
        {"vivaldi", true},
        {"opera", true},
        {"BraveSoftware/Brave-Browser-Beta", false},
        {"BraveSoftware/Brave-Browser-Nightly", false},
        {"vivaldi-snapshot", false},
        {"opera-beta", false},
        {"opera-developer", false},
    };
    // The unserved folders are created too, so a manifest absent from one shows a choice and not a
    // folder that was not there.
    for (const auto& row : cases) fs::create_directories(config() / row.folder);
    register_at(config(), bin() / "quorvel-agent");
    for (const auto& row : cases) EXPECT_EQ(fs::exists(manifest_path(config() / row.folder)), row.served) << row.folder;
}

// A doctor who added the extension from the store must not be told to install it, in whichever browser the host
// manifest lets it link from.
TEST_F(NativeHostTest, CountsEveryAllowedExtensionInARegisteredBrowserAsInstalled) {
    struct Case {
        std::string browser, profile, id;
        bool installed;
    };
    std::vector<Case> cases{
        {"google-chrome", "Default", std::string(build::store_extension_id), true},
        {"google-chrome", "Profile 3", std::string(build::extension_id), true},
        {"chromium", "Default", std::string(build::managed_extension_id), true},
        {"microsoft-edge", "Default", std::string(build::store_extension_id), true},
        {"BraveSoftware/Brave-Browser", "Profile 1", std::string(build::store_extension_id), true},
        {"vivaldi", "Default", std::string(build::extension_id), true},
        {"opera", "Default", std::string(build::store_extension_id), true},
        {"google-chrome", "Default", "someotherextensionidentifier0000", false},
        {"microsoft-edge", "Profile1", std::string(build::store_extension_id), false},
        // No manifest is written there, so the extension could not link from it.
        {"BraveSoftware/Brave-Browser-Beta", "Default", std::string(build::store_extension_id), false},
        {"somewhere-else", "Default", std::string(build::store_extension_id), false},
    };
    // Every browser that registration writes to is looked at, and no other list can fall behind it.
    for (auto folder : browser_folders)
        cases.push_back({std::string(folder), "Default", std::string(build::extension_id), true});
    for (const auto& row : cases) {
        // Each row gets a fresh folder. In a shared one, an extension left by an earlier row would
        // make the rows that expect false fail.
        testing::TempFolder config;
        fs::create_directories(config.path() / row.browser / row.profile / "Extensions" / row.id);
        EXPECT_EQ(installed_for_user(config.path()), row.installed) << row.browser << " " << row.id;
    }
    EXPECT_FALSE(installed_for_user(folder_.path() / "absent"));
}

TEST_F(NativeHostTest, ListsWhatUninstallingRemoves) {
    UninstallPlaces places{config(), "/a/autostart.desktop", "/a/data", "/a/logs"};
    auto kept = uninstall_paths(places, false);
    // One entry for each browser folder plus the autostart file, which comes last.
    ASSERT_EQ(kept.size(), browser_folders.size() + 1);
    EXPECT_EQ(kept.back(), "/a/autostart.desktop");
    // With true, the data and log folders are added, hence three entries beyond the browsers.
    EXPECT_EQ(uninstall_paths(places, true).size(), browser_folders.size() + 3);
}

}  // namespace
}  // namespace quorvel::web_bridge::native_host
