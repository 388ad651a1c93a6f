#pragma once
// The vault in a home folder of its own, beside a stand-in server, with a test clock. Takes are recorded through
// the vault as the take control does: begin, one chunk every 250 ms of audio, close.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/vault/vault.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/eventually.hpp"
#include "support/signed_in.hpp"
#include "support/standin.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::testing {

namespace fs = std::filesystem;

// 250 ms of 16 kHz PCM16, different for every index, so that a lost or repeated chunk shows.
inline std::string chunk(int index) {
    std::string bytes(8000, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 7 + index * 13) & 0xff);
    return bytes;
}
inline std::string chunks(int count) {
    std::string all;
    for (int index = 0; index < count; ++index) all += chunk(index);
    return all;
}

class VaultTest : public StandinTest {
protected:
    VaultTest() { standin::install_report_functions(server, {.clock = &clock}); }

    fs::path folder() const { return home.path() / ".config/QuorvelAgent/Recordings"; }
    fs::path file(const std::string& audio_id, const std::string& extension) const {
        return folder() / (audio_id + "." + extension);
    }
    json::Json metadata(const std::string& audio_id) const {
        return json::parse(files::read(file(audio_id, "json")).value_or("")).value_or(nullptr);
    }

    // The stand-in's session, for `account` (none: a configuration without one).
    void sign_in(std::optional<std::string> account = "doc@example.org") {
        ASSERT_TRUE(write_signed_in_config(home.path() / ".config/QuorvelAgent/config.json", server,
                                           {{"account", account ? json::Json(*account) : json::Json(nullptr)}}));
    }

    // A take of `count` chunks, closed; the caller decides whether to keep holding it.
    std::shared_ptr<vault::Recording> record(int count, std::optional<std::string> report_id = "report-1") {
        auto recording = vault::begin(app, std::move(report_id));
        EXPECT_TRUE(recording);
        if (!recording) return nullptr;
        for (int index = 0; index < count; ++index) recording->write(chunk(index));
        recording->close();
        return recording;
    }
    // A kept copy that nobody holds any more, as a finished job or an earlier run leaves it a minute ago (on the
    // test clock, so that no age depends on the day the test runs).
    std::string kept(int count, std::optional<std::string> report_id = "report-1") {
        auto recording = record(count, std::move(report_id));
        if (!recording) return {};
        auto id = recording->audio_id();
        recording.reset();
        age(id, std::chrono::minutes(1));
        return id;
    }

    // Both files last changed `age` ago on the test clock.
    void age(const std::string& audio_id, Duration age) {
        auto when = std::chrono::file_clock::from_sys(clock.wall_now() - age);
        for (const char* extension : {"json", "pcm"}) fs::last_write_time(file(audio_id, extension), when);
    }

    bool kept_on_disk(const std::string& audio_id) const { return kept_in(folder(), audio_id); }
    static bool kept_in(const fs::path& folder, const std::string& audio_id) {
        return fs::exists(folder / (audio_id + ".json")) && fs::exists(folder / (audio_id + ".pcm"));
    }
    bool gone(const std::string& audio_id) const {
        for (const char* extension : {"json", "pcm", "m4a"})
            if (fs::exists(file(audio_id, extension))) return false;
        return true;
    }

    // For what a task does on its own thread: waits in real time, boundedly, for it to show.
    template <class Predicate>
    static bool eventually(Predicate done) {
        return testing::eventually(done);
    }

    TempFolder home;
    OwnHome own_home{home.path()};
    TestClock clock;
    App app{clock};
    vault::State& state = app.manage<vault::State>();
};

}  // namespace quorvel::testing
