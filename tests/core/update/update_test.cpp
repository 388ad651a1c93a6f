/*
 * Tests the update path from its parts up to the whole: version order, addresses, signatures,
 * unpacking, the swap of the installed bundle, and then the updater that joins them over HTTP.
 * Signed supplies two minisign keys, and UpdaterTest adds an installed 0.1.0 bundle and a local
 * server that offers 0.2.0. Refusals are checked twice over: the call must fail, and the disk must
 * still hold what it held before. Tests built on Signed are skipped where minisign is missing; the
 * others run without it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "core/update/archive.hpp"
#include "core/update/bundle.hpp"
#include "core/update/minisign.hpp"
#include "core/update/updater.hpp"
#include "core/update/version.hpp"
#include "signing.hpp"
#include "standins/server/server.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Entry;
using Kind = Entry::Kind;

// Numbers compare as numbers: rc.2 comes before rc.10 because 2 is less than 10, though as text
// "2" would sort after "10". A release is newer than its own candidates, and build metadata after
// "+" does not count. Text without three numeric parts gives no answer at all, which is distinct
// from "not newer".
TEST(UpdateVersion, OrdersAsSemanticVersions) {
    struct Case {
        std::string_view candidate, running;
        std::optional<bool> newer;
    } cases[] = {
        {"0.1.1", "0.1.0", true},         {"0.10.0", "0.9.9", true},
        {"1.0.0", "0.99.99", true},       {"0.1.0", "0.1.0", false},
        {"0.0.9", "0.1.0", false},        {"0.2.0", "0.2.0-rc.1", true},
        {"0.2.0-rc.1", "0.2.0", false},   {"0.2.0-rc.2", "0.2.0-rc.10", false},
        {"0.2.0-rc.1", "0.1.9", true},    {"v0.2.0", "0.1.0", true},
        {"0.2.0+build7", "0.2.0", false}, {"0.2", "0.1.0", std::nullopt},
        {"x.y.z", "0.1.0", std::nullopt}, {"", "0.1.0", std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(newer(test.candidate, test.running), test.newer) << test.candidate << " over " << test.running;
}

TEST(UpdateAddress, TakesHttpsAndPlainHttpToThisMachineOnly) {
    for (std::string_view url : {"https://updates.quorvel.example/agent", "http://127.0.0.1:8123/agent",
                                 "http://127.0.0.1/agent", "http://localhost:8123", "http://[::1]:8123/x?y"})
        EXPECT_TRUE(acceptable_address(url)) << url;
    for (std::string_view url :
         {"http://localhost:@evil.example/", "http://127.0.0.1:80@evil.example/", "http://localhost.evil.example:8123/",
          "http://127.0.0.1.evil.example/", "http://localhost:80evil.example/", "http://evil.example/?localhost:",
          "http://[::1].evil.example:80/", "ftp://127.0.0.1/", "http://updates.quorvel.example/"})
        EXPECT_FALSE(acceptable_address(url)) << url;
}

// Members are built in the order of their declaration, and the keys write into the folders, so the
// folders must stay declared first. Each key has a folder of its own because SigningKey uses fixed
// file names, which would collide in a shared one. The key pairs are made before SetUp runs, which
// then only looks at whether that worked.
class Signed : public ::testing::Test {
protected:
    void SetUp() override {
        if (!key.valid() || !other.valid()) GTEST_SKIP() << "minisign is missing";
    }
    // Dereferences without a check, which holds because SetUp skips the test when there is no key.
    PublicKey public_key() const { return *read_public_key(key.public_key_setting()); }

    quorvel::testing::TempFolder folder, other_folder;
    testing::SigningKey key{folder.path()}, other{other_folder.path()};
};

TEST_F(Signed, VerifiesHashedAndLegacySignaturesOfTheKey) {
    const std::string package = "le paquet";
    EXPECT_TRUE(verify(public_key(), key.sign(package), package));
    EXPECT_TRUE(verify(public_key(), key.sign(package, true), package));
}

// One thing is wrong in each case, while the rest is as the key signed it. "le paqueT" has the
// length of the signed text, so only its content can give it away, and "other key" is a
// well-formed signature by a key that the verifier was not given.
TEST_F(Signed, RefusesWhatTheKeyDidNotSign) {
    const std::string package = "le paquet";
    auto signature = key.sign(package);
    auto comment_changed = signature;
    // Changes one letter and no lengths. The signature over the package still fits; what breaks is
    // minisign's second signature, which covers the first one together with the trusted comment.
    comment_changed.replace(comment_changed.find("quorvel-agent"), 13, "quorvel-agenT");
    struct Case {
        std::string name, signature, message;
    } cases[] = {
        {"tampered package", signature, "le paqueT"},
        {"truncated package", signature, package.substr(0, 5)},
        {"other key", other.sign(package), package},
        {"trusted comment changed", comment_changed, package},
        {"no signature", "", package},
        {"garbage", "untrusted comment: x\nRUSw\ntrusted comment: y\nAAAA\n", package},
    };
    for (const auto& test : cases) EXPECT_FALSE(verify(public_key(), test.signature, test.message)) << test.name;
}

TEST_F(Signed, ReadsTheKeyInEachFormOfTheSetting) {
    auto file = *files::read(folder.path() / "key.pub");
    // Skips the comment line of the key file, leaving the line with the key and its newline. The
    // setting may thus be base64 of the whole file, the file itself or that line, and all three
    // must give the same key bytes.
    auto line = file.substr(file.find('\n') + 1);
    for (const auto& setting : {key.public_key_setting(), file, line}) {
        auto read = read_public_key(setting);
        ASSERT_TRUE(read) << setting;
        EXPECT_EQ(read->key, public_key().key);
    }
    EXPECT_FALSE(read_public_key("pas une clé"));
    EXPECT_FALSE(read_public_key(""));
}

TEST(UpdateArchive, UnpacksFilesFoldersAndLinksThatStayInside) {
    quorvel::testing::TempFolder folder;
    auto result = unpack(testing::bundle_package("0.2.0"), folder.path());
    ASSERT_TRUE(result) << result.error();
    auto program = folder.path() / "Quorvel Agent.app" / agent_program;
    EXPECT_EQ(*files::read(program), "#!/bin/sh\necho 0.2.0\n");
    // Masks out the one bit that matters, so the other permission bits may differ from those in
    // the archive.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Reads the target as stored: the link must stay relative, so that it still works after the
    // bundle is moved.
    EXPECT_EQ(fs::read_symlink(folder.path() / "Quorvel Agent.app/Contents/agent"), "bin/quorvel-agent");
}

// Each list starts with a good entry, so an unpacker that wrote files while still checking would
// leave that one behind and fail the check for an empty folder. "Quorvel Agent.app/../../evil"
// goes down one level and up two, ending beside the target folder. In "file through a link" the
// link itself stays inside; the entry whose path passes through it is what makes the archive
// unacceptable.
TEST(UpdateArchive, RefusesAHostileArchiveWholeAndWritesNothing) {
    const Entry good{Kind::file, "Quorvel Agent.app/Contents/bin/quorvel-agent", "x", true};
    struct Case {
        std::string name;
        std::vector<Entry> entries;
    } cases[] = {
        {"absolute path", {good, {Kind::file, "/tmp/evil", "x"}}},
        {"dot-dot", {good, {Kind::file, "Quorvel Agent.app/../../evil", "x"}}},
        {"absolute link", {good, {Kind::link, "Quorvel Agent.app/l", "/etc"}}},
        {"link upwards", {good, {Kind::link, "Quorvel Agent.app/l", "../../.."}}},
        {"file through a link",
         {good, {Kind::link, "Quorvel Agent.app/l", "Contents"}, {Kind::file, "Quorvel Agent.app/l/x", "x"}}},
        {"hard link", {good, {Kind::hard_link, "Quorvel Agent.app/h", "/etc/passwd"}}},
        {"fifo", {good, {Kind::fifo, "Quorvel Agent.app/f"}}},
    };
    for (const auto& test : cases) {
        quorvel::testing::TempFolder folder;
        EXPECT_FALSE(unpack(testing::tar_gz(test.entries), folder.path())) << test.name;
        EXPECT_TRUE(fs::is_empty(folder.path())) << test.name;
    }
}

TEST(UpdateArchive, RefusesATruncatedArchiveAndWritesNothing) {
    auto package = testing::bundle_package("0.2.0");
    // tar_gz adds no padding, so the last 8 bytes are the gzip trailer, a checksum and a length of
    // 4 bytes each. Cutting just those leaves the compressed data whole, and the archive must
    // still be refused. Ten bytes are no more than a gzip header.
    for (auto length : {package.size() / 2, package.size() - 8, std::size_t{10}}) {
        quorvel::testing::TempFolder folder;
        EXPECT_FALSE(unpack(std::string_view(package).substr(0, length), folder.path()))
            << length << " of " << package.size();
        EXPECT_TRUE(fs::is_empty(folder.path())) << length;
    }
}

// An installed bundle whose program prints its version.
fs::path installed_bundle(const fs::path& home, const std::string& version) {
    // Entry names begin with the bundle's own folder, so the package is unpacked into the parent.
    // A failed unpack is not reported here; it shows later, when version_of reads "missing".
    auto bundle = home / "Applications" / "Quorvel Agent.app";
    (void)unpack(testing::bundle_package(version), home / "Applications");
    return bundle;
}

// Returns the whole text of the program without running it, such as "#!/bin/sh\necho 0.1.0\n", so
// callers search it for the version. "missing" contains no version and fails those searches.
std::string version_of(const fs::path& bundle) { return files::read(bundle / agent_program).value_or("missing"); }

TEST(UpdateBundle, SwapsTheNewBundleInAndLeavesNothingBeside) {
    quorvel::testing::TempFolder home;
    auto bundle = installed_bundle(home.path(), "0.1.0");
    ASSERT_TRUE(swap_bundle(bundle, testing::bundle_package("0.2.0"), "0.2.0"));
    EXPECT_NE(version_of(bundle).find("0.2.0"), std::string::npos);
    std::vector<fs::path> beside;
    // Lists everything next to the bundle, so a leftover of the old bundle or a temporary folder
    // would make the list longer than one.
    for (const auto& entry : fs::directory_iterator(bundle.parent_path())) beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<fs::path>{bundle});
}

TEST(UpdateBundle, AFailureAtAnyStepLeavesTheOldBundleThatStarts) {
    for (auto failing : {SwapStep::unpack, SwapStep::check, SwapStep::set_aside, SwapStep::put_in_place}) {
        quorvel::testing::TempFolder home;
        auto bundle = installed_bundle(home.path(), "0.1.0");
        // Fails at one step and lets the others pass. The same package installs without a gate, so
        // the expected failure also shows that swap_bundle does ask the gate at each of the four
        // steps.
        auto gate = [failing](SwapStep step) -> Result<void, std::string> {
            if (step == failing) return fail(std::string("disque plein"));
            return {};
        };
        EXPECT_FALSE(swap_bundle(bundle, testing::bundle_package("0.2.0"), "0.2.0", gate));
        EXPECT_NE(version_of(bundle).find("0.1.0"), std::string::npos) << static_cast<int>(failing);
        // Reading the text does not show that the program can be started; this asks the system for
        // execute permission.
        EXPECT_EQ(::access((bundle / agent_program).c_str(), X_OK), 0);
    }
}

TEST(UpdateBundle, RefusesAPackageWithoutAProgram) {
    quorvel::testing::TempFolder home;
    auto bundle = installed_bundle(home.path(), "0.1.0");
    // A readable archive with the right top folder, so unpacking alone would not turn it away.
    auto package = testing::tar_gz({{Kind::file, "Quorvel Agent.app/Contents/readme", "x"}});
    EXPECT_FALSE(swap_bundle(bundle, package, "0.2.0"));
    EXPECT_NE(version_of(bundle).find("0.1.0"), std::string::npos);
}

// An accessibility reader that gives `answer` to every request.
std::string reader_answering(const std::string& answer) {
    // The raw string is split so that the answer lands in the reply as bare JSON. sed takes the id
    // out of the request and the reply repeats it, which is how a reply is matched to its request:
    // id 7 with "true" gives {"id":7,"result":true}.
    return R"(#!/bin/sh
while read -r request; do
    id=$(echo "$request" | sed -E 's/.*"id":([0-9]+).*/\1/')
    echo "{\"id\":$id,\"result\":)" +
           answer + R"(}"
done
)";
}

// The agent's bundle of this build: the program, its two modules and a reader that answers.
fs::path running_bundle(const fs::path& home) {
    auto bundle = home / "Applications" / "Quorvel Agent.app";
    auto bin = bundle / "Contents/bin";
    fs::create_directories(bin);
    // The three macros are paths of built files and must be defined by the build. copy_file keeps
    // the permissions, so the program can still be run; the reader is written as new and needs its
    // 0755 spelled out.
    fs::copy_file(QUORVEL_RUNNING_AGENT, bin / "quorvel-agent");
    fs::copy_file(QUORVEL_SOUND_MODULE, bin / "quorvel-sound.so");
    fs::copy_file(QUORVEL_FFMPEG_MODULE, bin / "quorvel-ffmpeg.so");
    EXPECT_TRUE(files::write_atomic(bin / "quorvel-accessibility", reader_answering("true"), 0755));
    EXPECT_TRUE(files::write_atomic(bundle / version_file, "0.1.0\n"));
    return bundle;
}

// A doctor who puts the restart off and then dictates: the agent runs on from the bundle that it started from,
// and what a take opens beside its program later (the microphone's and FFmpeg's modules, the accessibility
// reader) must still be there, and of its own build: the new bundle's copies are of another.
TEST(UpdateBundle, AnAgentWhoseRestartWasPutOffStillHasItsMicrophoneFfmpegAndReader) {
    quorvel::testing::TempFolder home;
    auto bundle = running_bundle(home.path());
    const std::string app = "Quorvel Agent.app/Contents/";
    auto package = home.path() / "package.tar.gz";
    // The new bundle's copies are made to be told apart. Its modules are plain text that cannot be
    // loaded, and its reader answers false, so if the running agent opened any of them its line
    // would differ from the expected one.
    ASSERT_TRUE(files::write_atomic(
        package, testing::tar_gz({{Kind::folder, "Quorvel Agent.app/"},
                                  {Kind::file, app + "bin/quorvel-agent", "#!/bin/sh\n", true},
                                  {Kind::file, app + "bin/quorvel-sound.so", "another build"},
                                  {Kind::file, app + "bin/quorvel-ffmpeg.so", "another build"},
                                  {Kind::file, app + "bin/quorvel-accessibility", reader_answering("false"), true},
                                  {Kind::file, app + "Resources/version", "0.2.0\n"}})));
    // The agent works out its bundle once, from the path of its own executable, before the first
    // swap. It then swaps and reports twice, with a reader not yet started each time.
    quorvel::testing::ChildProcess agent({(bundle / agent_program).string(), package.string(), "0.2.0"});
    // The second time, the same update is installed again over the first, as a later check offers it anew.
    for (auto swap : {"first", "second"}) {
        auto said = agent.next("", 30s);
        ASSERT_TRUE(said) << swap << " swap: the agent said nothing";
        // A failed swap prints a "swap failed" line instead, so this comparison catches that too
        // and shows its reason.
        EXPECT_EQ(said->first, "sound=ok ffmpeg=ok reader=yes") << swap << " swap";
    }
    // Shows that the bundle on disk really was replaced; without this, two good lines could also
    // come from a swap that changed nothing.
    EXPECT_EQ(files::read(bundle / version_file).value_or(""), "0.2.0\n");
}

TEST(UpdateBundle, FindsTheBundleOfTheRunningProgram) {
    // The bundle is the folder above Contents/bin. A program in a plain build folder has none, and
    // that is an empty answer, not an error.
    EXPECT_EQ(bundle_of("/home/d/Applications/Quorvel Agent.app/Contents/bin/quorvel-agent"),
              fs::path("/home/d/Applications/Quorvel Agent.app"));
    EXPECT_EQ(bundle_of("/work/build/bin/quorvel-agent"), std::nullopt);
}

// The updater against the stand-in server, which serves a manifest and a package.
class UpdaterTest : public Signed {
protected:
    // GTEST_SKIP leaves only the function that it stands in, so without the IsSkipped check the
    // set-up would go on to sign with keys that do not exist.
    void SetUp() override {
        Signed::SetUp();
        if (IsSkipped()) return;
        bundle = installed_bundle(home.path(), "0.1.0");
        package = testing::bundle_package("0.2.0");
        serve("0.2.0", key.sign(package));
    }
    // SetUp calls this once and tests call it again to change the offer. Empty bytes stand for the
    // fixture's own package, so this cannot serve an empty one. The manifest's route is spelled
    // out in full, so it answers only when the updater has filled in both placeholders of the
    // endpoint as linux-x86_64 and 0.1.0.
    void serve(const std::string& version, const std::string& signature, std::string bytes = {}) {
        if (bytes.empty()) bytes = package;
        auto url = server.base() + "/packages/quorvel-agent.tar.gz";
        server.on(
            "GET /agent/linux-x86_64/0.1.0",
            [=](const standin::Request&) {
                return standin::Reply::json({{"version", version}, {"url", url}, {"signature", signature}});
            },
            standin::Access::open);
        server.on(
            "GET /packages/quorvel-agent.tar.gz",
            [bytes](const standin::Request&) { return standin::Reply::text(bytes, 200, "application/gzip"); },
            standin::Access::open);
    }
    // An empty public_key means the fixture's key, so a missing key has to be tested by calling
    // create directly.
    Result<Updater, std::string> updater(std::string public_key = {}) {
        return Updater::create({.endpoint = server.base() + "/agent/{{target}}/{{current_version}}",
                                .public_key = public_key.empty() ? key.public_key_setting() : public_key,
                                .running_version = "0.1.0",
                                .bundle = bundle},
                               net::HttpClient::create("QuorvelAgent/test"));
    }

    quorvel::testing::TempFolder home;
    standin::Server server;
    fs::path bundle;
    std::string package;
};

TEST_F(UpdaterTest, ChecksDownloadsAndInstallsASignedNewerPackage) {
    auto updates = updater();
    ASSERT_TRUE(updates) << updates.error();
    auto found = updates->check();
    // Two layers: the outer one is false when the check failed, the inner one when it succeeded
    // and found nothing newer.
    ASSERT_TRUE(found && *found) << (found ? "nothing newer" : found.error());
    EXPECT_EQ((*found)->version, "0.2.0");
    auto bytes = updates->download(**found);
    ASSERT_TRUE(bytes) << bytes.error();
    auto installed = updates->install(**found, *bytes);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_NE(version_of(bundle).find("0.2.0"), std::string::npos);
}

// A check succeeds for all four packages, because the signature is judged against the bytes and
// those come later. install is then called with the bytes directly, though download has refused
// them, to show that it verifies for itself. The loop after it turns to versions that are not
// newer: the check finds nothing, and a release put together by hand is refused as well.
TEST_F(UpdaterTest, NeverInstallsWhatIsNotSignedNorNewer) {
    struct Case {
        std::string name, version, signature, bytes;
    } cases[] = {
        {"wrongly signed", "0.2.0", other.sign(package), package},
        {"unsigned", "0.2.0", "", package},
        {"tampered", "0.2.0", key.sign(package), package + "x"},
        {"truncated", "0.2.0", key.sign(package), package.substr(0, package.size() / 2)},
    };
    for (const auto& test : cases) {
        serve(test.version, test.signature, test.bytes);
        auto updates = *updater();
        auto found = updates.check();
        ASSERT_TRUE(found && *found) << test.name;
        EXPECT_FALSE(updates.download(**found)) << test.name;
        EXPECT_FALSE(updates.install(**found, test.bytes)) << test.name;
        EXPECT_NE(version_of(bundle).find("0.1.0"), std::string::npos) << test.name;
    }
    for (auto version : {"0.1.0", "0.0.9"}) {
        serve(version, key.sign(package));
        auto found = updater()->check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found) << version;
        EXPECT_FALSE(updater()->install({version, "", key.sign(package)}, package)) << version;
    }
}

// The manifest is not signed: a package that the key did sign, but of another release than the manifest names (an
// older one served as the newer, or one that does not say which it is), is downloaded and then never installed.
TEST_F(UpdaterTest, NeverInstallsAPackageOfAnotherReleaseThanTheManifestNames) {
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"an older release", testing::bundle_package("0.0.9")},
        {"no release said", testing::tar_gz({{Kind::folder, "Quorvel Agent.app/"},
                                             {Kind::file, "Quorvel Agent.app/Contents/bin/quorvel-agent",
                                              "#!/bin/sh\necho 0.0.9\n", true}})},
    };
    for (const auto& test : cases) {
        // The signature is made over these very bytes, so the signature check passes and only the
        // version inside the package can stop the install.
        serve("0.2.0", key.sign(test.bytes), test.bytes);
        auto updates = *updater();
        auto found = updates.check();
        ASSERT_TRUE(found && *found) << test.name;
        auto bytes = updates.download(**found);
        ASSERT_TRUE(bytes) << test.name << ": the key signed it";
        EXPECT_FALSE(updates.install(**found, *bytes)) << test.name;
        EXPECT_NE(version_of(bundle).find("0.1.0"), std::string::npos) << test.name;
    }
}

TEST_F(UpdaterTest, HasNoUpdaterWithoutAUsableKeyOrASafeAddress) {
    // The address is https and thus acceptable, while public_key is left empty. In the last case
    // it is the other way round: a good key, and plain http to another machine.
    EXPECT_FALSE(Updater::create({.endpoint = "https://updates.quorvel.example/x", .running_version = "0.1.0"},
                                 net::HttpClient::create("QuorvelAgent/test")));
    EXPECT_FALSE(updater("pas une clé"));
    EXPECT_FALSE(Updater::create({.endpoint = "http://updates.quorvel.example/x",
                                  .public_key = key.public_key_setting(),
                                  .running_version = "0.1.0"},
                                 net::HttpClient::create("QuorvelAgent/test")));
}

TEST_F(UpdaterTest, ANoContentAnswerMeansNothingNewerAndAnyOtherStatusFails) {
    // The scripted reply comes before the manifest that SetUp serves, which names 0.2.0; an
    // updater that got that manifest would report an update here.
    server.script_next("GET /agent/linux-x86_64/0.1.0", standin::Reply::empty(204));
    auto nothing = updater()->check();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    // A wrong address answers 404: the doctor who asked must hear that the check failed, not that all is well.
    for (int status : {404, 500}) {
        server.script_next("GET /agent/linux-x86_64/0.1.0", standin::Reply::error(status, "boom"));
        EXPECT_FALSE(updater()->check()) << status;
    }
}

}  // namespace
}  // namespace quorvel::update
