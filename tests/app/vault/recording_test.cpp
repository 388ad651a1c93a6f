#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/log.hpp"
#include "core/api/audio_functions.hpp"
#include "core/audio/segments.hpp"
#include "support/full_disk.hpp"
#include "support/lock_wait.hpp"
#include "support/standin_api.hpp"
#include "vault_fixture.hpp"

namespace quorvel::testing {
namespace {

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// An encoder that cannot start, or that fails after `good_blocks` blocks.
vault::OpenCompressed failing_encoder(std::optional<int> good_blocks = std::nullopt) {
    class Failing final : public vault::CompressedFile {
    public:
        explicit Failing(int good) : good_(good) {}
        Result<void, std::string> write(std::span<const std::int16_t>) override {
            if (good_-- <= 0) return fail(std::string("encodeur en panne"));
            return {};
        }
        Result<void, std::string> finish() override { return {}; }

    private:
        int good_;
    };
    return [good_blocks](const fs::path&) -> Result<std::unique_ptr<vault::CompressedFile>, std::string> {
        if (!good_blocks) return fail(std::string("pas d'encodeur AAC"));
        return std::make_unique<Failing>(*good_blocks);
    };
}

using RecordingTest = VaultTest;

TEST_F(RecordingTest, KeepsATakeAsPcmAacAndMetadataOwnerOnly) {
    sign_in();
    auto recording = record(12, "report-1");
    ASSERT_TRUE(recording);
    const auto& id = recording->audio_id();
    EXPECT_EQ(mode_of(folder()), 0700u);
    for (const char* extension : {"json", "pcm", "m4a"}) EXPECT_EQ(mode_of(file(id, extension)), 0600u) << extension;
    EXPECT_EQ(files::read(file(id, "pcm")).value_or(""), chunks(12));
    EXPECT_EQ(files::read(file(id, "json")).value_or(""), R"({"account":"doc@example.org","audioId":")" + id +
                                                              R"(","createdAt":"2026-03-02T09:00:00.000Z",)"
                                                              R"("m4a":true,"pcmBytes":96000,"reportId":"report-1"})");
    EXPECT_EQ(vault::compressed(id), file(id, "m4a"));
    EXPECT_EQ(vault::report_of(id), "report-1");
    EXPECT_EQ(vault::read_wav(id), segments::wav_header(12 * 8000) + chunks(12));
    EXPECT_EQ(recording->wav().value_or(""), segments::wav_header(12 * 8000) + chunks(12));
}

TEST_F(RecordingTest, TightensAFolderThatAnOlderRunLeftOpen) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::all);
    ASSERT_TRUE(record(1));
    EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(RecordingTest, WritesNullsForATakeWithoutAccountOrConsultation) {
    auto id = kept(1, std::nullopt);
    auto text = files::read(file(id, "json")).value_or("");
    EXPECT_EQ(text.find(R"({"account":null,"audioId":")"), 0u) << text;
    EXPECT_NE(text.find(R"("reportId":null})"), std::string::npos) << text;
}

TEST_F(RecordingTest, AppendsEachChunkToTheFileAsItComes) {
    auto recording = vault::begin(app, "report-1");
    ASSERT_TRUE(recording);
    for (int index = 0; index < 6; ++index) {
        recording->write(chunk(index));
        EXPECT_EQ(files::read(file(recording->audio_id(), "pcm")).value_or(""), chunks(index + 1));
    }
    auto id = recording->audio_id();
    recording.reset();  // The agent dies in mid-take: no close, no encoder finish.
    EXPECT_EQ(files::read(file(id, "pcm")).value_or(""), chunks(6));
    EXPECT_EQ(json::bool_at(metadata(id), "m4a"), std::nullopt);
    EXPECT_FALSE(vault::compressed(id));
}

TEST_F(RecordingTest, ABrokenEncoderCostsOnlyTheCompression) {
    for (auto good_blocks : {std::optional<int>(), std::optional<int>(2)}) {
        log::Capture captured;
        state.open_compressed = failing_encoder(good_blocks);
        auto recording = record(5);
        const auto& id = recording->audio_id();
        EXPECT_FALSE(fs::exists(file(id, "m4a")));
        EXPECT_FALSE(metadata(id).contains("m4a"));
        EXPECT_FALSE(vault::compressed(id));
        EXPECT_EQ(files::read(file(id, "pcm")).value_or(""), chunks(5));
        EXPECT_TRUE(captured.contains("; l'audio brut sera envoyé"));
        recording->close();  // Twice is harmless.
    }
}

// The metadata vouches for the ".m4a" only once the disk holds it whole, as it holds the ".pcm": a power cut after
// the stop never leaves a short compressed copy that the metadata calls complete. A disk that refuses it costs
// only the compression.
TEST_F(RecordingTest, PutsTheCompressedCopyOnTheDiskBeforeTheMetadataVouchesForIt) {
    struct Synced {
        fs::path file;
        std::uintmax_t size = 0;
        json::Json metadata;
    };
    std::vector<Synced> synced;
    state.sync_compressed = [&](const fs::path& m4a) -> Result<void, files::IoError> {
        std::error_code ignored;
        synced.push_back({m4a, fs::file_size(m4a, ignored), metadata(m4a.stem().string())});
        return {};
    };
    auto id = kept(8);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].file, file(id, "m4a"));
    EXPECT_EQ(synced[0].size, fs::file_size(file(id, "m4a")));  // Finished before it is synced.
    EXPECT_FALSE(synced[0].metadata.contains("m4a"));
    EXPECT_EQ(json::bool_at(metadata(id), "m4a"), true);

    log::Capture captured;
    state.sync_compressed = [](const fs::path& m4a) -> Result<void, files::IoError> {
        return fail(files::IoError{std::make_error_code(std::errc::io_error), m4a.string()});
    };
    auto refused = kept(8);
    EXPECT_FALSE(fs::exists(file(refused, "m4a")));
    EXPECT_FALSE(metadata(refused).contains("m4a"));
    EXPECT_EQ(files::read(file(refused, "pcm")).value_or(""), chunks(8));
    EXPECT_TRUE(captured.contains("; l'audio brut sera envoyé"));
}

TEST_F(RecordingTest, IgnoresACompressedFileThatTheMetadataDoesNotVouchFor) {
    auto id = kept(2);
    ASSERT_TRUE(vault::compressed(id));
    ASSERT_TRUE(files::write_atomic(file(id, "m4a"), ""));
    EXPECT_FALSE(vault::compressed(id));
    fs::remove(file(id, "m4a"));
    EXPECT_FALSE(vault::compressed(id));
}

TEST_F(RecordingTest, RetargetsAKeptCopyAndKeepsWhatItDoesNotKnow) {
    auto id = kept(1, std::nullopt);
    auto with_extra = metadata(id);
    with_extra["later"] = 1;
    ASSERT_TRUE(files::write_atomic(file(id, "json"), json::dump(with_extra)));
    vault::set_report(id, "report-2");
    EXPECT_EQ(vault::report_of(id), "report-2");
    EXPECT_EQ(metadata(id)["later"], 1);
    vault::set_report("no-such-id", "report-2");
    EXPECT_FALSE(fs::exists(file("no-such-id", "json")));
}

// A copy kept whole goes to its consultation only while it still names the report it was kept for: one that a sync
// moved meanwhile (its consultation merged or deleted) stays where the move put it, for its account either way.
TEST_F(RecordingTest, KeepingACopyWholeNeverUndoesAMoveMadeSinceItWasKept) {
    sign_in();
    struct Case {
        const char* name;
        std::optional<std::string> kept_for;
        std::optional<std::string> consultation;
        bool moved;
        std::optional<std::string> names;
    };
    const Case cases[] = {
        {"kept where it was", "report-1", "report-1", false, "report-1"},
        {"moved, kept where it was", "report-1", "report-1", true, "successor-1"},
        {"pointed at another", "report-1", "report-2", false, "report-2"},
        {"moved, pointed at another", "report-1", "report-2", true, "successor-1"},
        {"begun outside any", std::nullopt, "report-2", false, "report-2"},
        {"kept outside any", "report-1", std::nullopt, true, "successor-1"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        auto copy = vault::keep_wav(app, segments::wav_header(8000) + chunk(0), one.kept_for, AgentConfig::load());
        ASSERT_TRUE(copy);
        if (one.moved) vault::redirect_deliveries(*one.kept_for, "successor-1");
        auto config = AgentConfig::load();
        config.account = "assistant@example.org";
        EXPECT_TRUE(vault::keep_whole(*copy, one.kept_for, one.consultation, config));
        EXPECT_EQ(vault::report_of(copy->audio_id()), one.names);
        EXPECT_EQ(json::string_at(metadata(copy->audio_id()), "account"), "assistant@example.org");
        vault::remove(copy->audio_id());
    }
}

// A consultation is renamed after its patient while the patient on screen moves its take to another consultation:
// the copy would take the first patient's name to the report of the second, which a delivery then names so.
TEST_F(RecordingTest, RenamingAReportLeavesACopyMovedMeanwhileWithTheTitleOfWhereItWent) {
    sign_in();
    auto copy = vault::keep_wav(app, segments::wav_header(8000) + chunk(0), "report-1", AgentConfig::load());
    ASSERT_TRUE(copy);
    auto id = copy->audio_id();
    std::atomic<pid_t> renaming{0};
    std::thread rename;
    // The move takes the folder's lock as every rewrite of a copy does, and makes it once the renaming has listed the
    // copy and waits for that lock.
    ASSERT_TRUE(files::with_folder_locked(folder(), [&] {
        rename = std::thread([&] {
            renaming = ::gettid();
            vault::retitle_deliveries("report-1", "DUPONT Jean");
        });
        ASSERT_TRUE(eventually([&] { return renaming != 0 && waits_on_a_file_lock(renaming); }));
        auto moved = metadata(id);
        moved["reportId"] = "report-2";
        moved["title"] = "MARTIN Paul";
        ASSERT_TRUE(files::write_atomic(file(id, "json"), moved.dump()));
    }));
    rename.join();
    EXPECT_EQ(vault::report_of(id), "report-2");
    EXPECT_EQ(json::string_at(metadata(id), "title"), "MARTIN Paul") << "the first patient's name went with the take";

    vault::retitle_deliveries("report-2", "MARTIN Paul Henri");
    EXPECT_EQ(json::string_at(metadata(id), "title"), "MARTIN Paul Henri");
}

// The same for a copy that a full disk cut short, made real by a file size limit in a child process: the whole take
// goes over its stump, and a move made between its keeping and its rewrite stays.
TEST_F(RecordingTest, KeepingACopyCutShortWholeNeverUndoesAMoveMadeSinceItWasKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int count = 40;  // 320,000 bytes against a limit of 100,000.
    state.open_compressed = failing_encoder();
    auto kept_on_a_full_disk = [&] {
        sign_in();
        auto whole = segments::wav_header(count * 8000) + chunks(count);
        FullDisk disk(100'000);
        auto copy = vault::keep_wav(app, whole, "report-1", AgentConfig::load());
        if (!copy) std::_Exit(2);
        bool cut_short = !copy->complete_on_disk();
        vault::redirect_deliveries("report-1", "successor-1");
        disk.make_room();
        bool kept = vault::keep_whole(*copy, "report-1", "report-1", AgentConfig::load());
        bool rewritten = vault::read_wav(copy->audio_id()) == whole;
        std::fprintf(stderr, "cut short %d, kept %d, rewritten %d, for the successor %d\n", cut_short, kept, rewritten,
                     vault::report_of(copy->audio_id()) == "successor-1");
        std::_Exit(0);
    };
    EXPECT_EXIT(kept_on_a_full_disk(), ::testing::ExitedWithCode(0),
                "cut short 1, kept 1, rewritten 1, for the successor 1");
}

TEST_F(RecordingTest, RemovesWhateverFilesOfACopyAreLeft) {
    auto id = kept(1);
    fs::remove(file(id, "m4a"));
    vault::remove(id);
    EXPECT_TRUE(gone(id));
}

TEST_F(RecordingTest, ListsOnlyMetadataFiles) {
    fs::create_directories(folder());
    for (const char* name : {"a.json", "a.pcm", "a.m4a", "B.JSON", "c.json.tmp", "notes.txt", "d.json"})
        ASSERT_TRUE(files::write_atomic(folder() / name, "{}"));
    auto listed = vault::list_metadata(folder());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{folder() / "a.json", folder() / "d.json"}));
}

// A full disk, made real by a file size limit in a child process: the ".pcm" stops where the disk did, and the
// rest of the take stays in memory, so the job still transcribes and uploads all of it.
TEST_F(RecordingTest, KeepsTheRestOfTheTakeInMemoryWhenTheDiskIsFull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int count = 40;                   // 320,000 bytes against a limit of 100,000.
    state.open_compressed = failing_encoder();  // Else the complete ".m4a" would carry the take.
    auto take_on_a_full_disk = [&] {
        log::Capture captured;
        FullDisk disk(100'000);
        auto recording = record(count);
        auto whole = segments::wav_header(count * 8000) + chunks(count);
        auto on_disk = files::read(file(recording->audio_id(), "pcm")).value_or("");
        bool stump = on_disk.size() <= 100'000 && chunks(count).starts_with(on_disk);
        bool all_in_wav = recording->wav().value_or("") == whole;
        auto storage = vault::upload(api_for(server), *recording, "report-1");
        bool all_uploaded =
            storage && server.store().with([&](standin::Store& store) { return store.files[*storage].bytes == whole; });
        bool warned = captured.contains("dictée sur le disque : ");
        std::fprintf(stderr, "stump %d, wav %d, uploaded %d, warned %d\n", stump, all_in_wav, all_uploaded, warned);
        std::_Exit(stump && all_in_wav && all_uploaded && warned && !recording->complete_on_disk() ? 0 : 1);
    };
    EXPECT_EXIT(take_on_a_full_disk(), ::testing::ExitedWithCode(0), "stump 1, wav 1, uploaded 1, warned 1");
}

}  // namespace
}  // namespace quorvel::testing
