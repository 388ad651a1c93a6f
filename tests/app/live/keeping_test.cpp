// Keeping radiology takes on the server: one report a page or consultation, extended take after take.
#include "app/live/keeping.hpp"

#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/modes/modes.hpp"
#include "app/state/agent.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/config/config_file.hpp"
#include "shell/fake/fake_shell.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/full_disk.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::live {
namespace {

// Records every call and holds the one report's content; an update can be made to fail once, before or after it
// was written.
struct ServerCalls {
    std::vector<std::string> calls;
    bool fail_next_update = false;
    bool written_all_the_same = false;
    bool fail_next_link = false;
    bool fail_next_create = false;
    std::optional<std::string> content;
    std::function<void()> after_create;  // Runs as the report is made, before its call ends.
};

class RecordingServer final : public TakeServer {
public:
    explicit RecordingServer(ServerCalls& calls) : calls_(calls) {}
    ApiResult<HeldContent> report_content(const std::string& id) override {
        calls_.calls.push_back("read " + id);
        return HeldContent(calls_.content);
    }
    ApiResult<void> update_report(const std::string& id, const std::string& content) override {
        calls_.calls.push_back("update " + id + " " + content);
        bool fails = std::exchange(calls_.fail_next_update, false);
        if (!fails || calls_.written_all_the_same) calls_.content = content;
        if (fails) return fail(AgentError::other("panne"));
        return {};
    }
    ApiResult<void> create_report(const std::string& id, const std::string& title,
                                  const std::string& content) override {
        if (std::exchange(calls_.fail_next_create, false)) return fail(AgentError::other("serveur en panne"));
        report_id = id;
        calls_.content = content;
        calls_.calls.push_back("create " + title + " " + content);
        if (calls_.after_create) calls_.after_create();
        return {};
    }
    ApiResult<void> link_page(const std::string&, const std::string& url) override {
        calls_.calls.push_back("link " + url);
        if (std::exchange(calls_.fail_next_link, false)) return fail(AgentError::other("lien refusé"));
        return {};
    }
    ApiResult<void> store_audio(const std::string&, std::string wav, std::uint64_t ms, const std::string& transcript,
                                const std::string& language) override {
        calls_.calls.push_back("audio " + std::to_string(wav.size()) + " " + std::to_string(ms) + " " + transcript +
                               " " + language);
        return {};
    }
    inline static std::string report_id;

private:
    ServerCalls& calls_;
};

class KeepingTest : public ::testing::Test {
protected:
    KeepingTest() {
        write_config(true);
        app.manage<vault::State>();
        app.manage<modes::Modes>().templates.with([](TemplateList& list) { list.edl_radiology = true; });
        keeper.hooks.server = [this](QuorvelApi) { return std::make_unique<RecordingServer>(calls); };
    }
    void write_config(bool keep_audio) {
        ASSERT_TRUE(files::write_atomic(*paths::data_folder() / "config.json",
                                        json::dump(json::Json{{"transcriber", "quorvel"},
                                                              {"apiToken", "jeton"},
                                                              {"account", "doc@example.org"},
                                                              {"apiUrl", "http://127.0.0.1:9/transcribe"},
                                                              {"keepAudio", keep_audio}})));
    }
    FinishedTake take(std::string text) {
        return {.wav = std::string(44 + 320, 'a'),
                .duration_ms = 1200,
                .text = text,
                .language = "fr",
                .page = std::make_shared<Guarded<std::optional<std::string>>>(page)};
    }
    // A take kept on a page of its own, then one whose update fails, written on the server all the same or not.
    void keep_then_fail_an_update(const std::string& first, const std::string& failed, bool written) {
        RecordingServer::report_id.clear();
        page = written ? "https://ris.example/examen/8" : "https://ris.example/examen/7";
        keeper.keep(app, take(first));
        calls.calls.clear();
        calls.fail_next_update = true;
        calls.written_all_the_same = written;
        keeper.keep(app, take(failed));
    }
    std::vector<std::filesystem::path> vault_copies() {
        auto folder = vault::dir();
        return folder ? vault::list_metadata(*folder) : std::vector<std::filesystem::path>{};
    }

    testing::TempFolder home;
    testing::OwnHome own_home{home.path()};
    TestClock clock;
    App app{clock};
    ServerCalls calls;
    ServerKeeper keeper;
    std::optional<std::string> page = "https://ris.example/examen/7";  // In front as each take began.
};

TEST_F(KeepingTest, APageGetsOneReportThatLaterTakesExtend) {
    keeper.keep(app, take("Foie normal."));
    keeper.keep(app, take("Rate normale."));
    const auto& id = RecordingServer::report_id;
    EXPECT_EQ(calls.calls, (std::vector<std::string>{
                               "create Agent desktop · Dictée au curseur Foie normal.",
                               "link https://ris.example/examen/7",
                               "audio 364 1200 Foie normal. fr",
                               "read " + id,
                               "update " + id + " Foie normal.\nRate normale.",
                               "read " + id,  // Still there after the write: no deletion took the take.
                               "link https://ris.example/examen/7",
                               "audio 364 1200 Rate normale. fr",
                           }));
}

// The report is read again before each take: what a report job or the doctor wrote into it since stays.
// The page's report is the account's whose take made it: a take on the same page for another account (the server
// came to serve it, or its doctor signed in) makes a report of its own, and never extends the first one with the
// first account's words under the other's session.
TEST_F(KeepingTest, APagesReportIsExtendedOnlyByTakesOfItsOwnAccount) {
    auto for_account = [&](std::string text) {
        auto finished = take(std::move(text));
        finished.config = AgentConfig::load();
        finished.recorded_for = account::recorded_for(*finished.config);
        return finished;
    };
    keeper.keep(app, for_account("Foie normal."));
    auto first = RecordingServer::report_id;
    ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [](json::Json& settings) {
                    settings["account"] = "autre@example.org";
                }).has_value());
    calls.calls.clear();
    keeper.keep(app, for_account("Rate normale."));
    ASSERT_FALSE(calls.calls.empty());
    EXPECT_EQ(calls.calls.front(), "create Agent desktop · Dictée au curseur Rate normale.");
    EXPECT_NE(RecordingServer::report_id, first);
}

TEST_F(KeepingTest, ATakeExtendsTheReportAsTheServerHoldsItNow) {
    keeper.keep(app, take("Foie normal."));
    calls.content = "Compte rendu relu.  ";
    keeper.keep(app, take("Rate normale."));
    EXPECT_EQ(calls.content, "Compte rendu relu.\nRate normale.");
}

TEST_F(KeepingTest, AFailedUpdateIsSentAgainWithTheNextTakeOnceAndStoresNoAudio) {
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "the failed update was written all the same" : "the failed update was lost");
        keep_then_fail_an_update("Un.", "Deux.", written);
        keeper.keep(app, take("Trois."));
        const auto& id = RecordingServer::report_id;
        auto url = page.value_or("");
        EXPECT_EQ(calls.calls, (std::vector<std::string>{
                                   "read " + id,
                                   "update " + id + " Un.\nDeux.",
                                   "read " + id,
                                   "update " + id + " Un.\nDeux.\nTrois.",  // Deux. once, either way.
                                   "read " + id,
                                   "link " + url,
                                   "audio 364 1200 Trois. fr",
                               }));
        EXPECT_EQ(calls.content, "Un.\nDeux.\nTrois.");
    }
}

// The words of a failed update may stand in the report already, said in an earlier take: only the whole content the
// update asked for shows that it was written, so a lost update of the same words is sent again, and one that went
// through is not.
TEST_F(KeepingTest, AFailedUpdateOfWordsAlreadyInTheReportIsSentAgainUnlessItWentThrough) {
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "the failed update was written all the same" : "the failed update was lost");
        keep_then_fail_an_update("RAS.", "RAS.", written);
        keeper.keep(app, take("Trois."));
        EXPECT_EQ(calls.content, "RAS.\nRAS.\nTrois.") << "the second « RAS. » once, either way";
    }
}

// The take is on the server all the same: the failed link is told as such, and no second copy of the audio waits
// in the vault.
TEST_F(KeepingTest, AFailedPageLinkStillStoresTheAudioAndIsReported) {
    log::Capture captured;
    calls.fail_next_link = true;
    keeper.keep(app, take("Foie normal."));
    EXPECT_EQ(calls.calls, (std::vector<std::string>{
                               "create Agent desktop · Dictée au curseur Foie normal.",
                               "link https://ris.example/examen/7",
                               "audio 364 1200 Foie normal. fr",
                           }));
    EXPECT_TRUE(captured.contains("radiologie en direct : compte rendu non lié à la page (lien refusé)"));
    EXPECT_FALSE(captured.contains("prise non enregistrée"));
    EXPECT_TRUE(vault_copies().empty());
}

// The server failed after a sign-out: the audio waits in the vault for the account it was dictated under, never
// for whoever signs in next.
TEST_F(KeepingTest, AnUnsavedTakeWaitsInTheVaultForTheAccountOfItsStop) {
    auto finished = take("Foie normal.");
    finished.config = AgentConfig::load();
    std::filesystem::remove(*paths::data_folder() / "config.json");
    calls.fail_next_create = true;
    keeper.keep(app, std::move(finished));
    auto copies = vault_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vault::read_meta(copies.front().stem().string())["account"], "doc@example.org");
}

// A take whose recording the vault kept at its stop: once the server has the audio the copy goes; while it has
// not, that copy stands for it, pointed at the take's report, and no second one is made.
TEST_F(KeepingTest, TheCopyKeptAtTheStopGoesOnceTheServerHasTheAudio) {
    auto finished = take("Foie normal.");
    finished.kept_copy = vault::keep_wav(app, finished.wav, std::nullopt, AgentConfig::load());
    ASSERT_TRUE(finished.kept_copy);
    keeper.keep(app, finished);
    EXPECT_TRUE(vault_copies().empty()) << "the server has the audio";

    finished.kept_copy = vault::keep_wav(app, finished.wav, std::nullopt, AgentConfig::load());
    calls.fail_next_update = true;  // The page's report exists now: the next take extends it, and fails.
    keeper.keep(app, finished);
    auto copies = vault_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().stem().string(), finished.kept_copy->audio_id());
    EXPECT_EQ(vault::report_of(finished.kept_copy->audio_id()), RecordingServer::report_id);
}

// The disk filled as the copy was kept at the stop, made real by a file size limit in a child process, and has
// room again by the keeping: the beginning on the disk goes once the server has the whole take, and while it has
// not, the whole take takes its place. The vault never holds it twice, nor only its beginning.
TEST_F(KeepingTest, ACopyThatAFullDiskCutShortNeverWaitsBesideNorInsteadOfTheWholeTake) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool server_fails;
        const char* outcome;
    };
    const Case cases[] = {
        {"the server has the audio", false, "copies 0, first 0"},
        {"the server fails", true, "copies 1, first 48000"},
    };
    for (const auto& one : cases) {
        auto kept_on_a_full_disk = [&] {
            auto finished = take("Foie normal.");
            finished.wav = std::string(44, '\0') + std::string(48'000, '\1');
            testing::FullDisk disk(20'000);
            finished.kept_copy = vault::keep_wav(app, finished.wav, std::nullopt, AgentConfig::load());
            disk.make_room();
            calls.fail_next_create = one.server_fails;
            keeper.keep(app, std::move(finished));
            auto copies = vault_copies();
            std::uintmax_t first = 0;
            if (!copies.empty()) {
                std::error_code unread;
                first =
                    std::filesystem::file_size(std::filesystem::path(copies.front()).replace_extension("pcm"), unread);
            }
            std::fprintf(stderr, "copies %zu, first %ju\n", copies.size(), first);
            std::_Exit(0);
        };
        EXPECT_EXIT(kept_on_a_full_disk(), ::testing::ExitedWithCode(0), one.outcome) << one.name;
    }
}

// Signed out between the take's stop and its keeping: the session the take was dictated under keeps it.
TEST_F(KeepingTest, ATakeIsKeptWithTheSessionOfItsStop) {
    auto finished = take("Foie normal.");
    finished.config = AgentConfig::load();
    std::filesystem::remove(*paths::data_folder() / "config.json");
    keeper.keep(app, std::move(finished));
    ASSERT_FALSE(calls.calls.empty());
    EXPECT_EQ(calls.calls.front(), "create Agent desktop · Dictée au curseur Foie normal.");
}

// The server came to serve another account to the session between the take's stop and its keeping (the keeping
// waited for the take before it): nothing of the take goes to the server, which would file it in that account; its
// audio waits on the disk for the account it was dictated under.
TEST_F(KeepingTest, ATakeWhoseSessionServesAnotherAccountByItsKeepingWaitsForItsOwn) {
    shell::FakeShell shell;  // The widget tells the doctor why.
    app.manage<Agent>();
    app.manage<widget::Widget>(shell);
    auto finished = take("Foie normal.");
    finished.config = AgentConfig::load();
    finished.recorded_for = account::recorded_for(*finished.config);
    ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [](json::Json& settings) {
                    settings["account"] = "autre@example.org";
                }).has_value());
    keeper.keep(app, std::move(finished));
    EXPECT_TRUE(calls.calls.empty());
    auto copies = vault_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vault::read_meta(copies.front().stem().string())["account"], "doc@example.org");
}

// Takes of a session whose account the server has named, with the widget that tells the doctor what became of them.
class NamedSessionTest : public KeepingTest {
protected:
    NamedSessionTest() {
        app.manage<Agent>();
        app.manage<widget::Widget>(shell);
        EXPECT_TRUE(config::edit(*paths::data_folder() / "config.json", [](json::Json& settings) {
                        settings["namedAccount"] = "doc@example.org";
                    }).has_value());
    }
    // Stopped in the session configured now.
    FinishedTake stopped_take(std::string text) {
        auto finished = take(std::move(text));
        finished.config = AgentConfig::load();
        finished.recorded_for = account::recorded_for(*finished.config);
        return finished;
    }

    shell::FakeShell shell;
    account::State& accounts = account::install(app);
};

// The server came to serve another account to the take's session, and then the doctor signed out, while the take
// was on its way: the session of its stop no longer served the take's account, and nothing of it goes there.
TEST_F(NamedSessionTest, ATakeWhoseSessionServedAnotherAccountBeforeASignOutWaitsForItsOwn) {
    auto finished = stopped_take("Foie normal.");
    account::note_served(app, "jeton", "Autre@example.org ");
    std::filesystem::remove(*paths::data_folder() / "config.json");
    keeper.keep(app, std::move(finished));
    EXPECT_TRUE(calls.calls.empty());
    auto copies = vault_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vault::read_meta(copies.front().stem().string())["account"], "doc@example.org");
}

// The server began serving another account to the take's session while the take was being kept, once its report
// was made: none of the take's later calls goes out, as the server would file them in that account, and its audio
// waits on the disk for the take's own account, for its report.
TEST_F(NamedSessionTest, ATakeWhoseSessionComesToServeAnotherAccountWhileItIsKeptSendsNothingMore) {
    auto finished = stopped_take("Foie normal.");
    std::jthread serving_another;
    calls.after_create = [&] {
        // The agent learns of the other account while the report's call is under way.
        serving_another = std::jthread([&] { account::note_served(app, "jeton", "autre@example.org"); });
        while (accounts.served.with([](const auto& all) { return !all.contains("jeton"); })) std::this_thread::yield();
    };
    keeper.keep(app, std::move(finished));
    serving_another.join();
    EXPECT_EQ(calls.calls, std::vector<std::string>{"create Agent desktop · Dictée au curseur Foie normal."});
    auto copies = vault_copies();
    ASSERT_EQ(copies.size(), 1u);
    auto meta = vault::read_meta(copies.front().stem().string());
    EXPECT_EQ(meta["account"], "doc@example.org");
    EXPECT_EQ(meta["reportId"], RecordingServer::report_id);
}

TEST_F(KeepingTest, NothingIsKeptWithoutAPageOrAConsultationOrWhenSignedOut) {
    page.reset();
    keeper.keep(app, take("Foie normal."));
    // Outside a consultation a take is kept for its audio: without "keepAudio" there is none.
    write_config(false);
    page = "https://ris.example/examen/7";
    keeper.keep(app, take("Foie normal."));
    write_config(true);
    std::filesystem::remove(*paths::data_folder() / "config.json");
    keeper.keep(app, take("Foie normal."));
    EXPECT_TRUE(calls.calls.empty());
}

// The server functions themselves, against the stand-in server.
class TakeServerTest : public testing::StandinTest {
protected:
    TakeServerTest() { standin::install_report_functions(server, {.clock = &clock}); }
    TestClock clock;
};

// A registration that a gateway gave up on reached the server with the audio uploaded: the audio counts as stored,
// and no copy waits in the vault to be delivered beside it. A registration that the server refused is a failure.
TEST_F(TakeServerTest, ARegistrationThatAGatewayGaveUpOnCountsAsStored) {
    struct Case {
        int status;
        bool stored;
    };
    for (auto [status, stored] : {Case{502, true}, Case{524, true}, Case{500, false}}) {
        server.script_next("setReportAudio", standin::Reply::error(status, "passerelle"));
        auto take_server = api_server(testing::api_for(server), clock);
        auto kept = take_server->store_audio("rapport-1", std::string(44 + 32'000, '\1'), 1000, "Foie normal.", "fr");
        EXPECT_EQ(kept.has_value(), stored) << status;
    }
    EXPECT_EQ(server.count("setReportAudio"), 3u);
}

}  // namespace
}  // namespace quorvel::live
