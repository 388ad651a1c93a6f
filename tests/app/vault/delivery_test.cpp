#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "base/log.hpp"
#include "core/audio/segments.hpp"
#include "core/vault/kept.hpp"
#include "support/ended_process.hpp"
#include "support/standin_api.hpp"
#include "support/valve.hpp"
#include "vault_fixture.hpp"

namespace quorvel::testing {
namespace {

using std::chrono::seconds;

class DeliveryTest : public VaultTest {
protected:
    DeliveryTest() { state.open_compressed = no_encoder(); }

    // Most copies here go as WAV, so that what the server stores can be compared with what was recorded.
    static vault::OpenCompressed no_encoder() {
        return [](const fs::path&) -> Result<std::unique_ptr<vault::CompressedFile>, std::string> {
            return fail(std::string("pas d'encodeur AAC"));
        };
    }

    std::vector<std::string> routes() const {
        std::vector<std::string> routes;
        for (const auto& request : server.received()) routes.push_back(request.route);
        return routes;
    }
    // The reports that audio was registered into, in the order of the registrations.
    std::vector<std::string> registered_into() const {
        std::vector<std::string> reports;
        for (const auto& request : server.received())
            if (request.route == "setReportAudio") reports.push_back(request.json()["reportId"]);
        return reports;
    }
    // One sweep whose registrations wait until `meanwhile` has run beside the first of them.
    void sweep_registering_after(const std::function<void()>& meanwhile) {
        Valve valve;
        server.on("setReportAudio", valve.holding([](const standin::Request&) {
            return standin::Reply::json({{"ok", true}});
        }));
        auto swept = std::async(std::launch::async, [this] { vault::sweep(app, std::nullopt); });
        bool held = valve.await_request();
        if (held) meanwhile();
        valve.open();
        swept.wait();
        ASSERT_TRUE(held) << "no registration";
    }
    std::optional<std::string> stored(const std::string& storage_path) {
        return server.store().with([&](standin::Store& store) -> std::optional<std::string> {
            auto found = store.files.find(storage_path);
            if (found == store.files.end()) return std::nullopt;
            return found->second.bytes;
        });
    }
};

TEST_F(DeliveryTest, UploadsRegistersAndOnlyThenDeletesACopyLeftBehind) {
    sign_in();
    auto recording = vault::begin(app, "report-1");
    for (int index = 0; index < 8; ++index) recording->write(chunk(index));
    auto id = recording->audio_id();
    recording.reset();  // The agent died in mid-take.
    // The handler holds what it reads and notes, for a request that might come after the test's end.
    auto kept_while_registering = std::make_shared<std::atomic<bool>>(false);
    server.on("setReportAudio", [kept_while_registering, folder = folder(), id](const standin::Request&) {
        *kept_while_registering = kept_in(folder, id);
        return standin::Reply::json({{"ok", true}});
    });

    vault::sweep(app, std::nullopt);

    EXPECT_EQ(routes(),
              (std::vector<std::string>{"getReport", "getUploadUrl", "PUT storage", "setReportAudio", "getReport"}));
    auto storage_path = "reports/report-1/audios/" + id + ".wav";
    EXPECT_EQ(stored(storage_path), segments::wav_header(8 * 8000) + chunks(8));
    auto body = server.last("setReportAudio")->json();
    EXPECT_EQ(body["reportId"], "report-1");
    EXPECT_EQ(body["audio"]["id"], id);
    EXPECT_EQ(body["audio"]["storagePath"], storage_path);
    EXPECT_EQ(body["audio"]["durationMs"], 2000);
    EXPECT_EQ(body["audio"]["createdAt"], "2026-03-02T09:00:00.000Z");
    EXPECT_TRUE(*kept_while_registering);
    EXPECT_TRUE(gone(id));
}

TEST_F(DeliveryTest, SendsTheCompressedCopyAndFallsBackToThePcmInTheSameDelivery) {
    sign_in();
    state.open_compressed = vault::aac_files();
    auto id = kept(8);
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(server.last("setReportAudio")->json()["audio"]["storagePath"], "reports/report-1/audios/" + id + ".m4a");
    EXPECT_TRUE(gone(id));

    log::Capture captured;
    id = kept(8);
    server.script_next(standin::upload_route, standin::Reply::error(500, "stockage en panne"));
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(captured.contains("; l'audio brut est envoyé"));
    EXPECT_EQ(server.last("setReportAudio")->json()["audio"]["storagePath"], "reports/report-1/audios/" + id + ".wav");
    EXPECT_TRUE(gone(id));
}

// A full disk stopped the ".pcm" while the smaller ".m4a" went on to the end of the take: the copy is the whole
// take, sent as such, and the stump of raw audio never stands in for it, however short it is.
TEST_F(DeliveryTest, ACompleteCompressedCopyCarriesATakeWhoseRawAudioAFullDiskCutShort) {
    sign_in();
    state.open_compressed = vault::aac_files();
    struct Case {
        std::uintmax_t pcm_left;  // Bytes of the two seconds' ".pcm" that reached the disk.
        bool m4a_accepted;
    };
    for (const auto& [pcm_left, m4a_accepted] : {Case{16'000, true}, Case{16'000, false}, Case{40'000, false}}) {
        auto what = std::to_string(pcm_left) + (m4a_accepted ? " accepted" : " refused");
        auto id = kept(8);
        fs::resize_file(file(id, "pcm"), pcm_left);
        auto registrations = server.count("setReportAudio");
        if (!m4a_accepted) server.script_next(standin::upload_route, standin::Reply::error(500, "stockage en panne"));
        vault::sweep(app, std::nullopt);
        if (m4a_accepted) {
            ASSERT_EQ(server.count("setReportAudio"), registrations + 1) << what;
            auto audio = server.last("setReportAudio")->json()["audio"];
            EXPECT_EQ(audio["storagePath"], "reports/report-1/audios/" + id + ".m4a") << what;
            EXPECT_EQ(audio["durationMs"], 2000) << what;
            EXPECT_TRUE(gone(id)) << what;
        } else {
            EXPECT_EQ(server.count("setReportAudio"), registrations) << what;
            EXPECT_TRUE(vault::compressed(id)) << what << ": the copy waits for its next delivery";
            EXPECT_EQ(fs::file_size(file(id, "pcm")), pcm_left) << what;
        }
        vault::remove(id);
    }
}

// A ".m4a" that the metadata vouches for but that did not reach the disk whole, as a power cut after the stop leaves
// it, is no recording: the complete raw audio goes in its place and the take is never lost with it.
TEST_F(DeliveryTest, SendsTheRawAudioForACompressedCopyCutShort) {
    sign_in();
    state.open_compressed = vault::aac_files();
    for (auto kept_of : {0.5, 0.999}) {
        auto id = kept(8);
        auto whole = fs::file_size(file(id, "m4a"));
        fs::resize_file(file(id, "m4a"), static_cast<std::uintmax_t>(double(whole) * kept_of));
        auto registrations = server.count("setReportAudio");
        vault::sweep(app, std::nullopt);
        ASSERT_EQ(server.count("setReportAudio"), registrations + 1) << kept_of;
        auto audio = server.last("setReportAudio")->json()["audio"];
        EXPECT_EQ(audio["storagePath"], "reports/report-1/audios/" + id + ".wav") << kept_of;
        EXPECT_EQ(audio["durationMs"], 2000) << kept_of;
        EXPECT_TRUE(gone(id)) << kept_of;
    }
}

TEST_F(DeliveryTest, KeepsTheCopyUnlessTheRegistrationMayHaveReachedTheServer) {
    sign_in();
    struct Case {
        std::string what;
        standin::Reply reply;
        bool kept;
    };
    auto cut_off = standin::Reply::json({{"ok", true}, {"padding", std::string(200, 'x')}});
    cut_off.cut_after = 20;
    for (const auto& [what, reply, kept_after] : std::vector<Case>{
             {"200", standin::Reply::json({{"ok", true}}), false},
             {"502", standin::Reply::error(502, "passerelle"), false},
             {"524", standin::Reply::error(524, "délai"), false},
             {"500", standin::Reply::error(500, "panne"), true},
             {"dropped connection", standin::Reply::dropped(), true},
             {"cut-off body", cut_off, true},
         }) {
        auto id = kept(4);
        auto registrations = server.count("setReportAudio");
        server.script_next("setReportAudio", reply);
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(kept_on_disk(id), kept_after) << what;
        EXPECT_EQ(server.count("setReportAudio"), registrations + 1) << what;
        vault::remove(id);
    }
}

// Nor gives it up, however old: it waits for its own account's session.
TEST_F(DeliveryTest, NeverSendsAnotherAccountsCopy) {
    struct Case {
        std::optional<std::string> recorded_for, signed_in_as;
        bool sent;
    };
    for (const auto& [recorded_for, signed_in_as, sent] : std::vector<Case>{
             {"doc@example.org", "other@example.org", false},
             {"doc@example.org", std::nullopt, false},
             {"doc@example.org", "DOC@example.org", true},
             {std::nullopt, "other@example.org", true},
         }) {
        sign_in(recorded_for);
        auto id = kept(4);
        age(id, vault::give_up_after + seconds(1));
        sign_in(signed_in_as);
        log::Capture captured;
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(gone(id), sent) << recorded_for.value_or("-") << " as " << signed_in_as.value_or("-");
        if (!sent) {
            EXPECT_EQ(server.count("getUploadUrl"), 0u);
            EXPECT_EQ(files::read(file(id, "pcm")).value_or(""), chunks(4));
            EXPECT_TRUE(captured.contains("enregistrée sous un autre compte (doc@example.org)"));
        }
        vault::remove(id);
    }
}

TEST_F(DeliveryTest, GivesUpOnACopyThatCouldNotGoForMoreThanSevenDays) {
    sign_in("doc@example.org");
    auto id = kept(4);
    server.script_every("getUploadUrl", standin::Reply::error(400, "refusé"));
    age(id, vault::give_up_after);
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(kept_on_disk(id));

    log::Capture captured;
    age(id, vault::give_up_after + seconds(1));
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(id));
    EXPECT_TRUE(captured.contains("dictée gardée sur le disque depuis plus de 7 jours, supprimée : " + id));
}

// A retry moves the week-old copy to the consultation that took its deleted one's place just as the sweep's own
// delivery of it failed: the sweep must not give up a copy changed since, which the retry then sends.
TEST_F(DeliveryTest, NeverGivesUpACopyThatAnotherDeliveryChangedAfterTheSweepsFailed) {
    sign_in();
    auto id = kept(4);
    age(id, vault::give_up_after + seconds(1));
    server.script_next("getUploadUrl", standin::Reply::error(400, "refusé"));
    auto moved_at = std::chrono::file_clock::from_sys(clock.wall_now());
    int sink = log::add_sink([id, moved_at, metadata = file(id, "json")](const log::Line& line) {
        if (line.message.find("dictée gardée sur le disque non envoyée") == std::string::npos) return;
        vault::set_report(id, "successor-1");
        fs::last_write_time(metadata, moved_at);
    });
    vault::sweep(app, std::nullopt);
    log::remove_sink(sink);
    ASSERT_TRUE(kept_on_disk(id)) << "given up after the move";

    EXPECT_TRUE(vault::deliver(app, file(id, "json")));
    ASSERT_TRUE(server.last("setReportAudio"));
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], "successor-1");
    EXPECT_TRUE(gone(id));
}

// A week-old copy is given up only when the server or its account refuses it, never because the network, the
// session or the server itself was not there for one sweep.
TEST_F(DeliveryTest, GivesUpAWeekOldCopyOnlyWhenTheServerRefusedIt) {
    struct Case {
        const char* what;
        standin::Reply reply;
        bool given_up;
    };
    for (auto& [what, reply, given_up] : std::vector<Case>{
             {"connection dropped", standin::Reply::dropped(), false},
             {"session expired", standin::Reply::error(401, "jeton expiré"), false},
             {"server unavailable", standin::Reply::error(503, "indisponible"), false},
             {"gateway timeout", standin::Reply::error(504, "passerelle"), false},
             {"request refused", standin::Reply::error(400, "refusé"), true},
         }) {
        sign_in();
        auto id = kept(4);
        age(id, vault::give_up_after + seconds(1));
        server.script_every("getUploadUrl", reply);
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(gone(id), given_up) << what;
        EXPECT_GT(server.count("getUploadUrl"), 0u) << what;
        vault::remove(id);
    }
}

// The computer stayed off for more than a week: the copy is not given up while nobody is signed in, nor at the
// first sweep after the start, which the network may not be up for.
TEST_F(DeliveryTest, NeverGivesUpACopySignedOutNorAtTheFirstSweepAfterTheStart) {
    sign_in();
    auto id = kept(4);
    age(id, vault::give_up_after + seconds(1));
    fs::remove(home.path() / ".config/QuorvelAgent/config.json");
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(kept_on_disk(id)) << "signed out";

    sign_in();
    server.script_every("getUploadUrl", standin::Reply::error(503, "indisponible"));
    auto first_sweep = clock.now() + vault::first_sweep_after;
    vault::start_recovery(app);
    ASSERT_TRUE(clock.await_wake_at(first_sweep));
    clock.advance(vault::first_sweep_after);
    ASSERT_TRUE(eventually([&] { return server.count("getUploadUrl") > 0; }));
    ASSERT_TRUE(clock.await_wake_at(first_sweep + vault::sweep_pause)) << "the first sweep has ended";
    EXPECT_TRUE(kept_on_disk(id)) << "the first sweep after the start";
}

TEST_F(DeliveryTest, LeavesACopyAloneWhileItsJobHoldsIt) {
    sign_in();
    auto held = record(4);  // Closed; its report job is still running.
    auto id = held->audio_id();
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(kept_on_disk(id));
    EXPECT_EQ(server.received().size(), 0u);

    ASSERT_TRUE(vault::deliver(app, *held));  // Its holder, the retry of the take, may send it.
    EXPECT_TRUE(gone(id));
}

TEST_F(DeliveryTest, SweepsACopyOnceItsJobLetGo) {
    sign_in();
    auto held = record(4);
    auto id = held->audio_id();
    held.reset();
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(id));
}

TEST_F(DeliveryTest, DeletesWhatIsNotWorthSendingAndKeepsAudioItCannotVouchFor) {
    sign_in();
    fs::create_directories(folder());
    ASSERT_TRUE(files::write_atomic(folder() / "stray.json", R"({"reportId":"r"})"));
    auto short_copy = vault::begin(app, "report-1");
    short_copy->write(std::string(31'999, '\1'));
    short_copy->close();
    auto short_id = short_copy->audio_id();
    short_copy.reset();
    auto torn = kept(4);
    ASSERT_TRUE(files::write_atomic(file(torn, "json"), R"({"audioId":")"));

    log::Capture captured;
    vault::sweep(app, std::nullopt);
    EXPECT_FALSE(fs::exists(folder() / "stray.json"));
    EXPECT_TRUE(gone(short_id));
    EXPECT_EQ(files::read(file(torn, "pcm")).value_or(""), chunks(4));  // A torn metadata file keeps its audio.
    EXPECT_TRUE(captured.contains("métadonnées illisibles"));
    EXPECT_EQ(server.count("getUploadUrl"), 0u);
}

TEST_F(DeliveryTest, SendsOneSecondAsOneThousandMillisecondsUnderANewReportWhenItHadNone) {
    sign_in();
    auto recording = vault::begin(app, std::nullopt);
    recording->write(std::string(32'000, '\1'));
    recording->close();
    auto id = recording->audio_id();
    recording.reset();
    vault::sweep(app, std::nullopt);
    ASSERT_TRUE(server.last("setReportAudio"));
    auto body = server.last("setReportAudio")->json();
    EXPECT_EQ(body["audio"]["durationMs"], 1000);
    EXPECT_EQ(body["reportId"].get<std::string>().size(), 36u);
    EXPECT_TRUE(gone(id));
}

// A registration whose answer is cut off may have reached the server, so the copy goes again: the second send
// must land in the report of the first, never make a second report holding the same dictation.
TEST_F(DeliveryTest, ACopySentAgainAfterACutOffAnswerGoesToTheSameReport) {
    sign_in();
    auto id = kept(4, std::nullopt);
    auto cut_off = standin::Reply::json({{"ok", true}, {"padding", std::string(200, 'x')}});
    cut_off.cut_after = 20;
    server.script_next("setReportAudio", cut_off);

    vault::sweep(app, std::nullopt);
    ASSERT_TRUE(kept_on_disk(id));
    auto first = server.last("setReportAudio")->json()["reportId"];
    vault::sweep(app, std::nullopt);

    EXPECT_TRUE(gone(id));
    EXPECT_EQ(server.count("setReportAudio"), 2u);
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], first);
    auto holding = server.store().with([&](standin::Store& store) {
        return std::count_if(store.reports.begin(), store.reports.end(), [&](const auto& report) {
            return json::dump(report.second).find(id) != std::string::npos;
        });
    });
    EXPECT_EQ(holding, 1);
}

// The doctor deleted the take's consultation in the web application while its copy waited: the server would file the
// audio in the deleted report, where nobody finds it again. It goes into a report of its own, which its copy names
// for any later send; a read that fails says nothing of a deletion, and the copy goes to its report.
TEST_F(DeliveryTest, ACopyWhoseReportWasDeletedGoesIntoAReportOfItsOwn) {
    sign_in();
    log::Capture log;
    auto deleted = kept(4, "report-1");
    server.store().with([](standin::Store& store) {
        store.reports["report-1"] = {{"id", "report-1"}, {"deletedAt", "2026-03-02T08:00:00.000Z"}};
    });
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(deleted));
    auto first = server.last("setReportAudio")->json()["reportId"].get<std::string>();
    EXPECT_NE(first, "report-1");
    EXPECT_EQ(first.size(), 36u);
    EXPECT_TRUE(log.contains("rapport report-1 supprimé dans Quorvel, envoyée dans un nouveau rapport " + first))
        << log.text();

    auto unread = kept(4, "report-2");
    server.script_next("getReport", standin::Reply::error(500, "panne"));
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(unread));
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], "report-2");
}

// The consultation is found deleted while its copy's delivery reads the report: the agent moves the copy to the
// consultation that takes the deleted one's place, and the delivery, learning of the deletion, must follow that move
// rather than send the audio into a report of its own beside the one that holds the consultation's notes.
TEST_F(DeliveryTest, ACopyMovedWhileItsDeliveryReadsTheDeletedReportGoesWhereItWasMoved) {
    sign_in();
    auto id = kept(4, "report-1");
    vault::set_title(id, "DUPONT Jean");
    Valve valve;
    server.on("getReport", valve.holding([](const standin::Request& request) {
        auto report_id = json::string_at(request.json(), "reportId").value_or("");
        if (report_id == "report-1")
            return standin::Reply::json({{"report", {{"id", report_id}, {"deletedAt", "2026-03-02T08:00:00.000Z"}}}});
        return standin::Reply::json({{"report", {{"id", report_id}, {"title", "DUPONT Jean"}}}});
    }));
    auto swept = std::async(std::launch::async, [this] { vault::sweep(app, std::nullopt); });
    ASSERT_TRUE(valve.await_request());
    vault::redirect_deliveries("report-1", "successor-1");
    valve.open();
    swept.wait();

    EXPECT_TRUE(gone(id));
    ASSERT_TRUE(server.last("setReportAudio"));
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], "successor-1");
    EXPECT_EQ(server.count("setReportAudio"), 1u);
}

// The consultation is found deleted while its copy is being registered into it, and the agent moves the copy to the
// consultation that takes the deleted one's place: the audio that went into the deleted report is found by nobody,
// so the copy stays and goes where it was moved, once, never a second time into the report it went to.
TEST_F(DeliveryTest, ACopyMovedWhileItIsRegisteredIntoTheDeletedReportStaysForWhereItWasMoved) {
    sign_in();
    auto id = kept(4, "report-1");
    sweep_registering_after([] { vault::redirect_deliveries("report-1", "successor-1"); });

    ASSERT_TRUE(kept_on_disk(id)) << "deleted after its registration into the report it left";
    EXPECT_EQ(vault::report_of(id), "successor-1");
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(id));
    EXPECT_EQ(registered_into(), (std::vector<std::string>{"report-1", "successor-1"}));
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(server.count("setReportAudio"), 2u);
}

// The doctor deletes the consultation in the web application while its copy is being registered into it, and no
// consultation of this agent follows it (the take was recorded before a restart): the copy stays, and its next
// delivery finds the deletion and sends it into a report of its own, once.
TEST_F(DeliveryTest, ACopyWhoseReportIsDeletedWhileItIsRegisteredIntoItStaysForAReportOfItsOwn) {
    sign_in();
    auto id = kept(4, "report-1");
    sweep_registering_after([this] {
        server.store().with([](standin::Store& store) {
            store.reports["report-1"] = {{"id", "report-1"}, {"deletedAt", "2026-03-02T08:00:00.000Z"}};
        });
    });

    ASSERT_TRUE(kept_on_disk(id)) << "deleted after its registration into a deleted report";
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(id));
    auto reports = registered_into();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "report-1");
    EXPECT_NE(reports[1], "report-1");
    EXPECT_EQ(reports[1].size(), 36u);
}

// The consultations live in memory alone: a copy that waits on the disk names its consultation's title, which the
// report it goes to takes when the server holds that report without a title, or not at all (the consultation's
// creation failed), or when the copy goes into a report of its own. A title that the report has is left as it is.
TEST_F(DeliveryTest, AReportWithoutATitleTakesTheTitleThatItsCopyKept) {
    sign_in();
    struct Case {
        std::string name;
        std::optional<json::Json> on_server;
        std::optional<std::string> kept_title;
        std::optional<std::string> title_after;
    };
    const std::string dupont = "DUPONT Jean";
    for (const auto& [name, on_server, kept_title, title_after] : {
             Case{"never created", std::nullopt, dupont, dupont},
             Case{"blank title", json::Json{{"title", "  "}}, dupont, dupont},
             Case{"deleted", json::Json{{"deletedAt", "2026-03-02T08:00:00.000Z"}}, dupont, dupont},
             Case{"titled", json::Json{{"title", "Genou droit"}}, dupont, "Genou droit"},
             Case{"nothing kept", std::nullopt, std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(name);
        const auto& stored = on_server;  // A plain reference, which the lambda below can capture.
        server.store().with([&](standin::Store& store) {
            store.reports.erase("report-1");
            if (stored) store.reports["report-1"] = *stored;
        });
        auto id = kept(4, "report-1");
        if (kept_title) vault::set_title(id, *kept_title);
        auto renames = server.count("setReport");

        vault::sweep(app, std::nullopt);
        ASSERT_TRUE(gone(id));
        auto report_id = server.last("setReportAudio")->json()["reportId"].get<std::string>();
        EXPECT_EQ(report_id == "report-1", name != "deleted");
        auto title = server.store().with(
            [&](standin::Store& store) { return json::string_at(store.reports[report_id], "title"); });
        if (title_after)
            EXPECT_EQ(title, title_after);
        else
            EXPECT_FALSE(title);
        EXPECT_EQ(server.count("setReport") - renames, title_after == dupont ? 1u : 0u);
    }
}

// A title that does not reach the server leaves the audio there all the same: the copy goes, with a warning.
TEST_F(DeliveryTest, ATitleRefusedByTheServerStillLetsTheCopyGo) {
    sign_in();
    log::Capture log;
    auto id = kept(4, "report-1");
    vault::set_title(id, "DUPONT Jean");
    server.script_next("setReport", standin::Reply::error(500, "panne"));
    vault::sweep(app, std::nullopt);
    EXPECT_TRUE(gone(id));
    EXPECT_TRUE(log.contains("rapport report-1 envoyé sans le titre de sa consultation")) << log.text();
}

// A crash while a ".pcm" was made whole again, or while a metadata file was rewritten, leaves its temporary file with
// the patient's speech or consultation title: the next sweep deletes it, and leaves alone a rewrite under way.
TEST_F(DeliveryTest, SweepsDeleteTheTemporaryFilesThatACrashLeft) {
    pid_t child = testing::ended_process_id();
    ASSERT_GT(child, 0);
    auto id = kept(4);
    auto stale = folder() / fmt::format(".{}.pcm.{}.0.tmp", id, child);
    auto under_way = folder() / fmt::format(".{}.json.{}.0.tmp", id, ::getpid());
    for (const auto& temporary : {stale, under_way}) ASSERT_TRUE(files::write_atomic(temporary, chunks(4)));
    vault::sweep(app, vault::later_sweep_min_age);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(under_way));
    EXPECT_TRUE(kept_on_disk(id)) << "too young for this sweep";
}

TEST_F(DeliveryTest, LaterSweepsLeaveRecentCopiesForLater) {
    sign_in();
    auto recent = kept(4);
    auto old = kept(4);
    age(recent, seconds(1799));
    age(old, seconds(1800));
    vault::sweep(app, vault::later_sweep_min_age);
    EXPECT_TRUE(kept_on_disk(recent));
    EXPECT_TRUE(gone(old));
}

TEST_F(DeliveryTest, RecoveryFirstSweepsFifteenSecondsAfterStart) {
    sign_in();
    auto id = kept(4);
    auto first_sweep = clock.now() + vault::first_sweep_after;
    vault::start_recovery(app);
    ASSERT_TRUE(clock.await_wake_at(first_sweep));
    clock.advance(vault::first_sweep_after);
    EXPECT_TRUE(eventually([&] { return gone(id); }));
    EXPECT_EQ(server.count("setReportAudio"), 1u);
}

// The quit waits for the sweep under way: a delivery whose server does not answer ends with the stop, not with its
// time limits, and its copy stays for the next start.
TEST_F(DeliveryTest, AStopEndsTheDeliveryUnderWayAndKeepsItsCopy) {
    sign_in();
    auto id = kept(4);
    // Every call of the delivery waits at the valve until the stop has ended the sweep.
    Valve valve;
    for (const char* route : {"getReport", "getUploadUrl"})
        server.on(route, valve.holding([](const standin::Request&) { return standin::Reply::error(503, "lent"); }));
    auto first_sweep = clock.now() + vault::first_sweep_after;
    vault::start_recovery(app);
    ASSERT_TRUE(clock.await_wake_at(first_sweep));
    clock.advance(vault::first_sweep_after);
    ASSERT_TRUE(valve.await_request());

    auto stopped = std::async(std::launch::async, [this] { vault::stop_recovery(app); });
    bool ended_while_held = eventually([&] { return stopped.wait_for(seconds(0)) == std::future_status::ready; });
    valve.open();
    stopped.wait();
    EXPECT_TRUE(ended_while_held) << "the stop waited for the server's answer";
    EXPECT_TRUE(kept_on_disk(id));
    EXPECT_EQ(server.count("setReportAudio"), 0u);
}

}  // namespace
}  // namespace quorvel::testing
