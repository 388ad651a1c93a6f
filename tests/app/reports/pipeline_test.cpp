// Takes through the whole agent: the widget is free at the stop, the report lands in the consultation, and
// « Insérer » pastes it; writings of one consultation wait for one another, of two consultations do not.
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "app/consultation/naming.hpp"
#include "app/consultation/placement.hpp"
#include "app/modes/loading.hpp"
#include "app/radiology/exam_page.hpp"
#include "app/reports/dossier.hpp"
#include "app/reports/job_parts.hpp"
#include "app/reports/take.hpp"
#include "app/vault/vault.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "core/audio/segments.hpp"
#include "core/vault/kept.hpp"
#include "reports_fixture.hpp"
#include "support/full_disk.hpp"
#include "support/signed_in.hpp"

namespace quorvel::testing {
namespace {

using standin::Reply;

class PipelineTest : public ReportsTest {
protected:
    // A full disk takes no ".m4a" either.
    void refuse_compressed_copies() {
        app.state<vault::State>().open_compressed =
            [](const std::filesystem::path&) -> Result<std::unique_ptr<vault::CompressedFile>, std::string> {
            return fail(std::string("disque plein"));
        };
    }
    // Dupont's take, in the mode set before, during which the disk fills, made real by a file size limit in this child
    // process: its copy stops at the first write the disk refused, and the rest of the take lives in memory alone. The
    // disk has room again by the stop, which is the caller's. True when the recorder wrote while the disk was full.
    bool record_past_a_full_disk() {
        refuse_compressed_copies();
        open_consultation("Dupont");
        press_key();
        FullDisk disk(20'000);
        speak(std::chrono::milliseconds(1000));  // 32,000 bytes of PCM against room for 20,000.
        auto next_drain = clock.now() + recorder::drain_every;
        bool drained = clock.await_wake_at(next_drain);
        clock.advance(recorder::drain_every);
        drained = drained && clock.await_wake_at(next_drain + recorder::drain_every);
        disk.make_room();
        speak(std::chrono::milliseconds(500));
        return drained;
    }
    // The size of each ".pcm" on the disk by audio id; none while the vault replaces a copy under the look.
    std::optional<std::map<std::string, std::uintmax_t>> pcm_sizes() const {
        std::map<std::string, std::uintmax_t> sizes;
        std::error_code gone;
        for (const auto& entry : std::filesystem::directory_iterator(recordings(), gone)) {
            auto size = entry.file_size(gone);
            if (gone) return std::nullopt;
            if (entry.path().extension() == ".pcm") sizes[entry.path().stem()] = size;
        }
        if (gone) return std::nullopt;
        return sizes;
    }
    // Whether the disk holds the 1.5 s take of record_past_a_full_disk() as one whole copy.
    static bool one_whole_take(const std::optional<std::map<std::string, std::uintmax_t>>& sizes) {
        return sizes && sizes->size() == 1 && sizes->begin()->second == 48'000;
    }

    // The « Réessayer » card of a failed take of Dupont's consultation whose kept copy is held by the card alone.
    void offer_retry_of(std::shared_ptr<vault::Recording> copy, std::uint64_t duration_ms) {
        auto audio_id = copy->audio_id();
        reports::Retry retry{.report_id = "rapport-dupont",
                             .audio = {.id = std::move(audio_id)},
                             .duration_ms = duration_ms,
                             .kept = true,
                             .behind = true,
                             .copy = std::move(copy),
                             .recorded_for = account::recorded_for(AgentConfig::load())};
        (void)widget::set_phase_with(app, widget::Failed{"Dictée non traitée par Quorvel", std::nullopt},
                                     reports::retry_with_card(app, retry));
    }

    // A take of Dupont's open consultation whose writing is held, and the doctor waiting for its report.
    std::string wait_for_a_held_report() {
        use_template();
        auto id = open_consultation("Dupont");
        hold_writing();
        take();
        EXPECT_TRUE(eventually([&] { return server.count("processReport") == 1; }));
        EXPECT_EQ(rejection(*shell.call("widget", "insert_report_button")), "");
        EXPECT_TRUE(reports::waiting(app));
        return id;
    }
};

TEST_F(PipelineTest, TemplateTakeFreesTheWidgetAndItsReportIsInsertedFromTheConsultation) {
    use_template();
    auto id = open_consultation("Dupont");
    take();
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    ASSERT_TRUE(drive([&] { return written(id); }));
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], id);
    EXPECT_EQ(server.last("processReport")->json()["templateKey"], "consult");
    // Driven, not only awaited: on a loaded machine a segment's upload can need its second try, after a pause.
    ASSERT_TRUE(drive([&] { return kept_copies() == 0; })) << "the copy goes once the server has the audio";
    EXPECT_TRUE(desktop->pasted.get().empty()) << "a consultation's report waits for « Insérer »";

    EXPECT_EQ(rejection(*shell.call("widget", "insert_report_button")), "");
    ASSERT_TRUE(eventually([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_NE(desktop->pasted.get()[0].text.find("aucun rapport réel"), std::string::npos);
}

// The widget was free at the stop: the doctor went on to the next patient and picked the dictation mode while the
// take's job waited for its consultation. Its text never reaches the caret, which is now the next patient's.
TEST_F(PipelineTest, ATakeWrittenBehindTheWidgetStaysThereWhenTheModeChangesAfterItsStop) {
    use_template();
    auto id = open_consultation("Dupont");
    auto turn = consultation::take_turn(app, id);  // The job waits here for its consultation.
    take();
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    flow::set_mode(app, AgentMode::Dictation{});
    turn.reset();
    ASSERT_TRUE(drive([&] { return written(id); }));
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// A file's delivery holds its consultation's turn until the server has read the file: a minute and a half at
// worst. A take of that consultation waits behind it, written or dictated, once its text is there: no limit of the
// take runs out meanwhile, nothing reads as failed, and the take is saved once the turn is free.
TEST_F(PipelineTest, ATakeWaitsBehindAFilesDeliveryAndIsSavedOnceItEnds) {
    struct Case {
        AgentMode mode;
        bool pasted_at_once;  // A dictation goes to the caret before it is saved; a report waits for « Insérer ».
    };
    for (const auto& row :
         {Case{AgentMode::Template{consultation_template}, false}, Case{AgentMode::Dictation{}, true}}) {
        const auto& mode = row.mode;
        bool pasted_at_once = row.pasted_at_once;
        flow::set_mode(app, mode);
        auto id = open_consultation(mode.id());
        auto pastes = desktop->pasted.get().size();
        auto transcriptions = server.count("transcribe");
        log::Capture lines;
        auto turn = consultation::take_turn(app, id);  // As a delivery holds it while the server reads its file.
        take();
        auto text_there = [&] {
            return pasted_at_once ? desktop->pasted.get().size() == pastes + 1
                                  : server.count("transcribe") == transcriptions + 1;
        };
        ASSERT_TRUE(drive(text_there)) << mode.id();
        for (int second = 0; second < 95; ++second) {
            (void)clock.await_wake_at(clock.now() + std::chrono::seconds(1), std::chrono::milliseconds(2));
            clock.advance(std::chrono::seconds(1));
            ASSERT_FALSE(std::holds_alternative<widget::Failed>(phase())) << mode.id() << " after " << second << " s";
        }
        EXPECT_FALSE(written(id)) << mode.id();
        turn.reset();
        ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); })) << mode.id();
        EXPECT_FALSE(std::holds_alternative<widget::Failed>(phase())) << mode.id();
        EXPECT_EQ(desktop->pasted.get().size(), pastes + (pasted_at_once ? 1 : 0)) << mode.id();
        EXPECT_FALSE(lines.contains("échouée")) << lines.text();
        EXPECT_FALSE(lines.contains("not recorded")) << lines.text();
    }
}

// The take began in a report-template mode: a mode that changes while it records (the doctor's next choice, a
// list that arrived, the return to live dictation after another report) is for the next take.
TEST_F(PipelineTest, ATakeIsWrittenWithTheTemplateItBeganInWhateverModeComesWhileItRecords) {
    const ReportTemplate letter{.id = "lettre", .name = "Lettre", .prompt = "Écris une lettre."};
    for (const AgentMode& meanwhile : {AgentMode(AgentMode::Dictation{}), AgentMode(AgentMode::Template{letter})}) {
        use_template();
        auto id = open_consultation(meanwhile.id());
        auto reports = server.count("processReport");
        press_key();
        speak();
        flow::set_mode(app, meanwhile);
        press_key();
        EXPECT_EQ(phase(), widget::Phase(widget::Idle{})) << meanwhile.id();
        ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); })) << meanwhile.id();
        ASSERT_EQ(server.count("processReport"), reports + 1) << meanwhile.id();
        EXPECT_EQ(server.last("processReport")->json()["templateKey"], "consult") << meanwhile.id();
    }
}

TEST_F(PipelineTest, InsertWaitsForTheRunningJobAndPastesItsReport) {
    auto id = wait_for_a_held_report();
    open_writing();
    ASSERT_TRUE(drive([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_EQ(desktop->pasted.get()[0].text, "Rapport de " + id);
    EXPECT_FALSE(reports::waiting(app));
}

// The doctor asked for the report and then opened the next patient's consultation before it was written: the
// caret in front is that patient's now, and the report waits in its own consultation.
TEST_F(PipelineTest, AWaitedReportIsNotPastedOnceAnotherPatientsConsultationIsOpen) {
    auto id = wait_for_a_held_report();
    open_consultation("Martin");
    open_writing();
    ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); }));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_FALSE(reports::waiting(app));
}

// The doctor asked for the report and then closed its consultation before it was written: the record in front may
// be the next patient's already, and the report waits in its consultation for the doctor to paste it.
TEST_F(PipelineTest, AWaitedReportIsNotPastedOnceItsConsultationIsLeft) {
    auto id = wait_for_a_held_report();
    consultation::leave(app);
    ASSERT_FALSE(consultation::current_id(app));
    open_writing();
    ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); }));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_FALSE(reports::waiting(app));
}

// A take that finds no consultation open starts one for itself, while the doctor may open a patient's at that very
// moment: the take then begins in the doctor's and never starts one of its own over it, which would take the
// doctor's next take too. A note's card was left open with the consultation; the page, which answers no commit here,
// is asked to commit it at the press and again as the take's consultation starts: the doctor's click lands there.
TEST_F(PipelineTest, ATakeStartingItsConsultationNeverReplacesThePatientOpenedAtThatMoment) {
    auto opened = open_consultation("Martin");
    consultation::leave(app);
    use_template();
    shell.run_posted();
    consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
    std::atomic<int> commits = 0;
    std::atomic<bool> switched = false;
    shell.on_emit([&](const std::string&, const std::string& event) {
        if (event != "note_commit" || ++commits != 2) return;
        switched = consultation::switch_to(app, opened);
    });
    press_key();
    auto recording = reports::recording_report(app);
    shell.on_emit(nullptr);
    consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing.reset(); });
    ASSERT_TRUE(switched) << "the doctor's click never came while the take chose its consultation";
    EXPECT_EQ(consultation::current_id(app), opened) << "the doctor stays with the patient opened";
    EXPECT_EQ(recording, opened) << "the take begins in the consultation open as it starts";
    speak();
    press_key();
    ASSERT_TRUE(drive([&]() -> bool { return !reports::busy(app, opened) && written(opened); }));
    EXPECT_EQ(consultation::state_of(app).store.with(
                  [](const consultation::Consultations& store) { return store.items.size(); }),
              1u)
        << "a consultation was started for the take";
}

TEST_F(PipelineTest, TakesOfOneConsultationWriteOneAfterTheOtherAndOfTwoSideBySide) {
    use_template();
    for (bool two_consultations : {false, true}) {
        auto first = open_consultation("Premier");
        hold_writing();
        auto writings = server.count("processReport");
        take();
        ASSERT_TRUE(eventually([&] { return server.count("processReport") == writings + 1; }));
        auto second = two_consultations ? open_consultation("Second") : first;
        take();
        ASSERT_TRUE(eventually([&] { return reports::pending_audios(app, second) == 0; }));
        auto registrations = server.count("setReportAudio");
        if (two_consultations) {
            EXPECT_TRUE(eventually([&] { return server.count("processReport") == writings + 2; }));
        } else {
            EXPECT_EQ(server.count("processReport"), writings + 1) << "the second writing waits for the first";
            EXPECT_EQ(server.count("setReportAudio"), registrations);
        }
        open_writing();
        ASSERT_TRUE(drive([&] { return written(first) && written(second) && !reports::busy(app, second); }));
        EXPECT_EQ(server.count("processReport"), writings + 2);
    }
}

TEST_F(PipelineTest, AServerErrorOfTheWritingGivesTheCardWithTheTranscript) {
    log::Capture lines;
    use_template();
    auto id = open_consultation("Dupont");
    server.script_next("processReport", Reply::error(500, "panne"));
    // Long enough to be worth sending: the recovery would delete a shorter copy as soon as its first sweep runs.
    press_key();
    speak(std::chrono::milliseconds(1500));
    press_key();
    ASSERT_TRUE(drive([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto failed = std::get<widget::Failed>(phase());
    EXPECT_TRUE(failed.message.starts_with("Rédaction « Consultation » échouée : processReport")) << failed.message;
    EXPECT_EQ(failed.text, std::optional<std::string>(standin::scripted_transcript));
    EXPECT_FALSE(written(id));
    EXPECT_TRUE(logged("failed_generation"));
    // The copy's last write may come a moment after the card. The clock that the test drives may also have run
    // past the recovery's first sweep, which then sends the copy itself.
    EXPECT_TRUE(eventually([&] {
        return kept_copies() == 1 || lines.contains("dictée gardée sur le disque envoyée à Quorvel");
    })) << "no report: the copy stays for the recovery; "
        << kept_copies();
}

// The doctor began the next take while the one before was written behind the widget: the writing that fails then
// leaves the recording on show, and the log says why in the server's own words.
TEST_F(PipelineTest, AWritingThatFailsWhileTheNextTakeRecordsLeavesItsRecordingAndLogsTheError) {
    log::Capture lines;
    use_template();
    open_consultation("Dupont");
    auto valve = std::make_shared<Valve>();
    server.on("processReport", [valve](const standin::Request&) {
        valve->pass();
        return Reply::error(500, "panne");
    });
    take();
    ASSERT_TRUE(valve->await_request());
    press_key();
    speak();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    valve->open();

    constexpr std::string_view lead = "dictée en arrière-plan : rédaction échouée (";
    constexpr std::string_view tail = "), pastille occupée";
    ASSERT_TRUE(drive([&] { return lines.contains(lead); }));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    EXPECT_TRUE(logged("failed_generation"));
    for (const auto& line : lines.lines()) {
        if (!line.message.starts_with(lead)) continue;
        EXPECT_TRUE(line.message.ends_with(tail)) << line.message;
        auto error = line.message.substr(lead.size(), line.message.size() - lead.size() - tail.size());
        EXPECT_NE(error.find("panne"), std::string::npos) << line.message;
        EXPECT_EQ(error.find("Rédaction"), std::string::npos) << "the error alone, not the card: " << line.message;
    }
}

TEST_F(PipelineTest, RetryAfterAFailedTranscriptionDoesNotUploadTheAudioAgain) {
    use_template();
    auto id = open_consultation("Dupont");
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    // The retry is offered on the failure card, and the card never shows without its button.
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_TRUE(widget::card(app).retry_pending);
    EXPECT_TRUE(std::get<widget::Failed>(phase()).message.starts_with("Transcription échouée"));
    shell.run_posted();  // The view of the moment the card showed.
    for (const auto& text : emitted("view")) {
        auto view = json::parse(text).value_or(json::Json());
        if (view["phase"] == "failed") {
            EXPECT_EQ(view["retry"], true) << text;
        }
    }
    EXPECT_EQ(server.count(standin::upload_route), 1u);

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    ASSERT_TRUE(drive([&] { return written(id); }));
    EXPECT_EQ(server.count(standin::upload_route), 1u);
    EXPECT_EQ(server.count("transcribe"), 2u);
    ASSERT_TRUE(eventually([&] { return kept_copies() == 0; }));
}

// « Réessayer » names the card it was clicked on: the card of another failed take that replaced it before the page
// could redraw keeps its own take, whose text would otherwise be written where the doctor expected the first one's.
TEST_F(PipelineTest, RetryActsOnlyOnTheCardThePageShowed) {
    use_template();
    open_consultation("Dupont");
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
    auto first = widget::revision(app);
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending && widget::revision(app) != first; }));
    auto tried = server.count("transcribe");

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription", {{"revision", first}})), "");
    EXPECT_TRUE(widget::card(app).retry_pending) << "the card on show keeps its retry";
    EXPECT_EQ(server.count("transcribe"), tried);

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription", {{"revision", widget::revision(app)}})), "");
    EXPECT_FALSE(widget::card(app).retry_pending);
    ASSERT_TRUE(drive([&] { return server.count("transcribe") == tried + 1; }));
}

// The disk keeps no copy, so the take lives in memory alone: « Réessayer » sends the very same recording.
TEST_F(PipelineTest, RetryWithoutACopyOnDiskSendsTheSameRecordingAgain) {
    use_template();
    auto id = open_consultation("Dupont");
    auto folder = *vault::dir();
    std::filesystem::create_directories(folder.parent_path());
    ASSERT_TRUE(files::write_atomic(folder, "un fichier à la place du dossier"));
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
    auto first = json::string_at(server.last("transcribe")->json(), "audioBase64");
    ASSERT_TRUE(first && !first->empty());

    // Signed out meanwhile: « Réessayer » says so and keeps the take for the next try.
    auto config = *paths::data_folder() / "config.json";
    auto session = files::read(config);
    ASSERT_TRUE(session);
    std::filesystem::remove(config);
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    EXPECT_EQ(phase(), widget::Phase(widget::Failed{std::string(flow::not_signed_in), std::nullopt}));
    EXPECT_TRUE(widget::card(app).retry_pending);
    std::map<std::string, std::vector<json::Json>> logged_as;
    for (const auto& line : log_lines()) logged_as[line.value("outcome", "")].push_back(line["recordMs"]);
    ASSERT_EQ(logged_as["failed_microphone"].size(), 1u) << "the retry that found nobody signed in is logged";
    EXPECT_EQ(logged_as["failed_microphone"], logged_as["failed_transcription"]) << "with the take's recorded time";
    ASSERT_TRUE(files::write_atomic(config, *session));

    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] { return written(id); }));
    EXPECT_EQ(json::string_at(server.last("transcribe")->json(), "audioBase64"), first);
}

// The failed take was recorded for one account and « Réessayer » is pressed once the doctor works for another:
// nothing of it is written or sent under that account. It stays on its card, and the retry back on its own account
// writes its report.
TEST_F(PipelineTest, ARetryOnAnotherAccountWaitsForTheAccountTheTakeWasRecordedFor) {
    work_for("a@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
    auto uploads = server.count(standin::upload_route);

    work_for("b@x.ch");
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_NE(std::get<widget::Failed>(phase()).message.find("a@x.ch"), std::string::npos);
    EXPECT_TRUE(widget::card(app).retry_pending);
    reports::state_of(app).wait_all();  // Whatever the retry started has ended.
    EXPECT_EQ(server.count("transcribe"), 1u) << "transcribed for the other account";
    EXPECT_EQ(server.count(standin::upload_route), uploads);
    EXPECT_FALSE(written(id));
    EXPECT_EQ(kept_copies(), 1u);

    work_for("a@x.ch");
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] { return written(id); }));
    ASSERT_TRUE(eventually([&] { return kept_copies() == 0; }));
}

// Its consultation in front no longer, or no longer a report's, the failed take's retry still goes where the take
// went: behind the widget, into its own consultation, and never to the caret of the record in front.
TEST_F(PipelineTest, ARetryOfATakeWrittenBehindTheWidgetNeverReachesTheCaret) {
    use_template();
    auto id = open_consultation("Dupont");
    server.script_next("transcribe", Reply::error(500, "panne"));
    take();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
    flow::set_mode(app, AgentMode::Dictation{});
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] { return written(id); }));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(server.last("setReport")->json()["reportId"], id);
}

// The take lived in its copy, and the disk no longer gives the copy back: nothing can be transcribed or tried again.
TEST_F(PipelineTest, ATakeWhoseCopyCannotBeReadBackEndsWithoutARetry) {
    use_template();
    open_consultation("Dupont");
    press_key();
    speak();
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".pcm") std::filesystem::remove(entry.path());
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(std::get<widget::Failed>(phase()).message, "dictée illisible sur le disque");
    EXPECT_FALSE(widget::card(app).retry_pending);
    EXPECT_TRUE(logged("failed_microphone"));
    EXPECT_FALSE(logged("failed_transcription"));
}

// Its card could not show, the doctor recording the next take: the failed take, held in memory alone because the
// disk refused its copy, waits on the disk for the recovery instead of being lost.
TEST_F(PipelineTest, AFailedTakeWhoseCardCannotShowStaysOnTheDisk) {
    use_template();
    auto id = open_consultation("Dupont");
    auto folder = recordings();
    std::filesystem::create_directories(folder.parent_path());
    ASSERT_TRUE(files::write_atomic(folder, "un fichier à la place du dossier"));
    hold_transcription(Reply::error(500, "panne"));
    take();
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    std::filesystem::remove(folder);
    release_transcription();
    ASSERT_TRUE(eventually([&] { return kept_copies() == 1; }));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(vault::report_of(entry.path().stem().string()), id);
        }
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
}

// The failed take lived in memory alone, the disk having refused its copy; the doctor starts the next take over its
// card, which goes with its « Réessayer »: the failed take waits on the disk for the recovery instead of being lost.
TEST_F(PipelineTest, AFailedTakeHeldInMemoryIsKeptOnTheDiskWhenTheNextTakeReplacesItsCard) {
    use_template();
    auto id = open_consultation("Dupont");
    fail_without_copy();
    auto sent = base64::decode(json::string_at(server.last("transcribe")->json(), "audioBase64").value_or(""));
    ASSERT_TRUE(sent && sent->size() > 44);

    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_FALSE(widget::card(app).retry_pending);
    flow::cancel_recording(app);  // The new take leaves nothing on disk.
    ASSERT_TRUE(eventually([&] { return kept_copies() == 1; })) << "the failed take is lost with its card";
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".json") {
            auto audio_id = entry.path().stem().string();
            EXPECT_EQ(vault::report_of(audio_id), id);
            EXPECT_TRUE(eventually([&] {
                auto pcm = files::read(recordings() / (audio_id + ".pcm"));
                return pcm && *pcm == sent->substr(44);
            })) << "the copy holds the whole take";
        }
}

// « Réessayer » signed out, as a new take has just begun: no card can show, and the failed take that lived in
// memory alone goes to the disk instead of being dropped.
TEST_F(PipelineTest, ARetrySignedOutWhileATakeRecordsKeepsTheTakeOnTheDisk) {
    use_template();
    auto id = open_consultation("Dupont");
    fail_without_copy();
    auto failed = reports::state_of(app).retry->take();
    ASSERT_TRUE(failed && !failed->copy);

    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    reports::state_of(app).retry->set(std::move(*failed));
    std::filesystem::remove(*paths::data_folder() / "config.json");
    reports::retry_transcription(app);
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    flow::cancel_recording(app);
    reports::stop_all(app);
    EXPECT_EQ(kept_copies(), 1u) << "the failed take is lost";
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(vault::report_of(entry.path().stem().string()), id);
        }
}

// The doctor quits while the failure card of a take that lived in memory alone is on show: the take goes to the
// disk, for the next start's recovery to deliver to its consultation.
TEST_F(PipelineTest, QuittingWithAFailureCardOnShowKeepsItsTakeOnTheDisk) {
    use_template();
    auto id = open_consultation("Dupont");
    fail_without_copy();
    ASSERT_EQ(kept_copies(), 0u);
    reports::stop_all(app);
    ASSERT_EQ(kept_copies(), 1u) << "the failed take is lost";
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(vault::report_of(entry.path().stem().string()), id);
        }
}

// The doctor quits: true when the quit ended within 5 s. A quit that waits is still ended, on the test clock.
bool quit_at_once(App& app, TestClock& clock) {
    std::atomic<bool> ended{false};
    std::thread quitting([&] {
        flow::stop_all(app);
        reports::stop_all(app);
        ended = true;
    });
    bool at_once = testing::eventually([&] { return ended.load(); }, std::chrono::seconds(5));
    while (!ended) {  // Without it the quit would last the writing's limit.
        clock.advance(std::chrono::seconds(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    quitting.join();
    return at_once;
}

// The doctor quits while the server writes a take's report, streamed or not: the quit does not wait for the
// writing's polls, and the take waits on the disk for the next start, whose delivery hands it to its consultation.
class QuitDuringTheWriting : public ReportsTest, public ::testing::WithParamInterface<bool> {
protected:
    // Dupont's take, whose writing the server goes on with, and the quit while the job polls it; true when the quit
    // ended at once.
    bool quit_while_the_server_writes() {
        if (GetParam()) {
            EXPECT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                               {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
        }
        use_template();
        id = open_consultation("Dupont");
        server.on("processReport", [this](const standin::Request& request) {
            auto report = request.json().value("reportId", "");
            server.store().with([&](standin::Store& store) { store.reports[report]["status"] = "processing"; });
            return Reply::json({{"ok", true}});
        });
        press_key();
        speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
        press_key();
        EXPECT_TRUE(drive([&] { return server.count("processReport") == 1; }));
        EXPECT_TRUE(clock.await_wake_at(clock.now() + reports::state_of(app).timings.poll_interval));

        return quit_at_once(app, clock);
    }

    std::string id;
};

TEST_P(QuitDuringTheWriting, EndsAtOnceAndLeavesTheTakeForTheNextStart) {
    EXPECT_TRUE(quit_while_the_server_writes()) << "the quit waited for the report's writing";
    ASSERT_EQ(kept_copies(), 1u) << "the take is lost";

    auto registered = server.count("setReportAudio");
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(kept_copies(), 0u);
    ASSERT_EQ(server.count("setReportAudio"), registered + 1);
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], id);
}

// Nothing failed: the server writes on. No failure line, no card that nobody would see, and the log says where the
// take is.
TEST_P(QuitDuringTheWriting, ShowsNoFailureAndLogsThatTheTakeWaitsForTheNextStart) {
    log::Capture lines;
    ASSERT_TRUE(quit_while_the_server_writes());
    EXPECT_FALSE(logged("failed_generation"));
    EXPECT_FALSE(std::holds_alternative<widget::Failed>(phase())) << "a failure card shows at quit";
    EXPECT_FALSE(widget::card(app).retry_pending);
    EXPECT_TRUE(lines.contains("fermeture de l'agent")) << lines.text();
    EXPECT_TRUE(lines.contains("prochain démarrage")) << lines.text();
    EXPECT_EQ(kept_copies(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PipelineTest, QuitDuringTheWriting, ::testing::Bool());

// A dictation outside any consultation gets a report of its own on the server. When its audio did not reach that
// report (its registration refused, or the quit stopped the saving), the kept copy's later delivery brings it there,
// never into a second report of the same dictation.
class NewReportOfADictation : public ReportsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NewReportOfADictation, GetsItsKeptCopyDeliveredLater) {
    bool quit = GetParam();
    if (quit)
        server.on("setReport", valve.holding([](const standin::Request&) { return Reply::error(503, "trop tard"); }));
    else
        server.script_next("setReportAudio", Reply::error(500, "panne"));
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    press_key();
    if (quit)
        ASSERT_TRUE(valve.await_request());
    else
        ASSERT_TRUE(eventually([&] { return server.count("setReportAudio") == 1; }));
    EXPECT_TRUE(quit_at_once(app, clock));  // Every job has ended.
    ASSERT_EQ(kept_copies(), 1u);
    auto created = json::string_at(server.last("setReport")->json(), "reportId");
    ASSERT_TRUE(created);

    release_transcription();
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(kept_copies(), 0u);
    EXPECT_EQ(json::string_at(server.last("setReportAudio")->json(), "reportId"), created);
}

INSTANTIATE_TEST_SUITE_P(PipelineTest, NewReportOfADictation, ::testing::Bool());

// The doctor quits while a request of the take's job gets no answer: the transcription, the upload of the take's
// audio, the call that starts the writing, a streamed take's last segment. The quit stops the request instead of
// waiting out its time-out (up to two minutes), shows and logs no failure, and the take waits on the disk for the
// next start, whose delivery hands it to its consultation.
struct Unanswered {
    std::string function;
    bool streamed = false;
};

class QuitDuringARequest : public ReportsTest, public ::testing::WithParamInterface<Unanswered> {
protected:
    // Holds every call of `function` until release(); an upload then goes on as usual, for the delivery.
    void hold(const std::string& function) {
        if (function == "getUploadUrl") return hold_uploads();
        server.on(function, valve.holding([](const standin::Request&) { return Reply::error(503, "trop tard"); }));
    }
    // Waits (in real time) until a held call has reached the server.
    bool held(const std::string& function) {
        return function == "getUploadUrl" ? uploads_held() : valve.await_request();
    }
    void release() {
        open_uploads();
        release_transcription();
    }
};

TEST_P(QuitDuringARequest, StopsItAndLeavesTheTakeForTheNextStart) {
    const auto& [function, streamed] = GetParam();
    if (streamed) {
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    }
    use_template();
    auto id = open_consultation("Dupont");
    hold(function);
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    press_key();
    ASSERT_TRUE(held(function)) << function << " never asked";

    EXPECT_TRUE(quit_at_once(app, clock)) << "the quit waited for " << function;
    EXPECT_FALSE(logged("failed_transcription")) << function;
    EXPECT_FALSE(logged("failed_generation")) << function;
    EXPECT_FALSE(std::holds_alternative<widget::Failed>(phase())) << function;
    ASSERT_EQ(kept_copies(), 1u) << function << ": the take is lost";

    release();
    auto registered = server.count("setReportAudio");
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(kept_copies(), 0u) << function;
    ASSERT_EQ(server.count("setReportAudio"), registered + 1) << function;
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], id) << function;
}

INSTANTIATE_TEST_SUITE_P(PipelineTest, QuitDuringARequest,
                         ::testing::Values(Unanswered{"transcribe", false}, Unanswered{"getUploadUrl", false},
                                           Unanswered{"processReport", false},
                                           Unanswered{"transcribeAudioSegment", true},
                                           Unanswered{"getUploadUrl", true}),
                         [](const auto& info) {
                             return info.param.function + (info.param.streamed ? "_streamed" : "_local");
                         });

// A streamed take that waits on the disk for the next start keeps its consultation's title: the consultations
// live in memory alone, and a report that the server does not hold by the delivery (its creation was lost) would
// otherwise come without a name.
TEST_F(PipelineTest, AStreamedTakeLeftForTheNextStartKeepsItsConsultationsTitle) {
    ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                       {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    use_template();
    auto id = open_consultation("Dupont");
    hold_uploads();
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    press_key();
    ASSERT_TRUE(uploads_held());
    EXPECT_TRUE(quit_at_once(app, clock));
    ASSERT_EQ(kept_copies(), 1u);

    server.store().with([&](standin::Store& store) { store.reports.erase(id); });
    open_uploads();
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(kept_copies(), 0u);
    ASSERT_EQ(server.last("setReportAudio")->json()["reportId"], id);
    auto title =
        server.store().with([&](standin::Store& store) { return json::string_at(store.reports[id], "title"); });
    EXPECT_EQ(title, "Dupont");
}

// A crash in mid-take leaves the copy as it was written so far, its ".json" as the take's start wrote it or the
// patient's name since rewrote it. The next start delivers it into a report named after its consultation, here one
// that the server lost (its creation, like its title, never reached it).
TEST_F(PipelineTest, ACopyThatACrashLeftInMidTakeNamesItsConsultation) {
    struct Case {
        const char* what;
        std::string opened_as;
        std::optional<std::string> patient;
        std::string title;
    };
    vault::stop_recovery(app);  // Only the next start's sweep delivers the copy.
    use_template();
    for (const auto& c : {Case{"titled before the take", "Dupont", std::nullopt, "Dupont"},
                          Case{"named after its patient during the take", "", "DUPONT Jean", "DUPONT Jean"}}) {
        SCOPED_TRACE(c.what);
        auto id = open_consultation(c.opened_as);
        press_key();
        speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
        auto pcm_size = [&] {
            auto sizes = pcm_sizes();
            return sizes && sizes->size() == 1 ? sizes->begin()->second : 0;
        };
        for (int drain = 0; drain < 40 && pcm_size() < vault::shortest_sent; ++drain)
            if (clock.await_wake_at(clock.now() + recorder::drain_every)) clock.advance(recorder::drain_every);
        ASSERT_GE(pcm_size(), vault::shortest_sent);
        if (c.patient) {
            consultation::name_after_patient(app, id, *c.patient);
            ASSERT_TRUE(eventually([&] {
                return server.store().with(
                    [&](standin::Store& store) { return json::string_at(store.reports[id], "title") == c.patient; });
            }));
        }

        std::map<std::filesystem::path, std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(recordings()))
            if (entry.path().extension() != ".m4a") left[entry.path()] = files::read(entry.path()).value_or("");
        flow::cancel_recording(app);  // The take's own copy goes; what the crash left comes back.
        ASSERT_EQ(kept_copies(), 0u);
        for (const auto& [file, content] : left) ASSERT_TRUE(files::write_atomic(file, content));
        server.store().with([&](standin::Store& store) { store.reports.erase(id); });

        auto registered = server.count("setReportAudio");
        vault::sweep(app, std::nullopt);
        EXPECT_EQ(kept_copies(), 0u);
        ASSERT_EQ(server.count("setReportAudio"), registered + 1);
        auto report = json::string_at(server.last("setReportAudio")->json(), "reportId").value_or("");
        auto title =
            server.store().with([&](standin::Store& store) { return json::string_at(store.reports[report], "title"); });
        EXPECT_EQ(title, c.title);
    }
}

// The server comes to serve another account while a take records (an assistant changed doctors in the web
// application, or another doctor signed in on this computer): the session would now file the take, and its
// patient, in that account. The take waits on the disk for its own account. It lives in its copy on disk, or in
// memory alone when the disk refused the copy at its start.
class TakeForAnotherAccount : public ReportsTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(TakeForAnotherAccount, WaitsOnTheDiskForIt) {
    auto [copy_refused, signed_in_again] = GetParam();
    work_for("a@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    auto writes = server.count("setReport");
    if (copy_refused) refuse_copies();
    press_key();
    speak();
    if (copy_refused) std::filesystem::remove(recordings());
    if (signed_in_again)
        sign_in_as("b@x.ch");
    else
        work_for("b@x.ch");
    press_key();

    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_NE(std::get<widget::Failed>(phase()).message.find("a@x.ch"), std::string::npos);
    EXPECT_FALSE(widget::card(app).retry_pending);
    EXPECT_EQ(server.count("transcribe"), 0u);
    EXPECT_EQ(server.count("getUploadUrl"), 0u);
    EXPECT_EQ(server.count("processReport"), 0u);
    EXPECT_EQ(server.count("setReport"), writes) << "the take was written under the other account";
    ASSERT_EQ(kept_copies(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(vault::report_of(entry.path().stem().string()), id);
            auto metadata = files::read(entry.path());
            ASSERT_TRUE(metadata);
            EXPECT_EQ(json::string_at(json::parse(*metadata).value_or(json::Json()), "account"), "a@x.ch");
        }
}

INSTANTIATE_TEST_SUITE_P(PipelineTest, TakeForAnotherAccount, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// The same take when the disk keeps nothing of it: it stays on its card, saying so, and nothing goes to the other
// account; back on its own account, « Réessayer » writes its report.
TEST_F(PipelineTest, ATakeForAnotherAccountThatTheDiskCannotHoldStaysOnItsCard) {
    work_for("a@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    refuse_copies();
    press_key();
    speak();
    work_for("b@x.ch");
    press_key();

    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Dictée faite pour le compte de a@x.ch : rien n'a été envoyé. De retour sur ce compte, cliquez "
              "« Réessayer ».");
    EXPECT_TRUE(widget::card(app).retry_pending) << "the take is lost";
    EXPECT_EQ(server.count("transcribe"), 0u);
    EXPECT_FALSE(written(id));

    std::filesystem::remove(recordings());
    work_for("a@x.ch");
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] { return written(id); }));
}

// The same take when the disk fills as it is kept at the stop, made real by a file size limit in a child process:
// the beginning that reached the disk goes with the card, whose « Réessayer » back on its own account sends the
// take once, whole. No sweep sends that beginning beside it afterwards.
TEST_F(PipelineTest, ATakeForAnotherAccountCutShortByAFullDiskIsSentOnceWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto retried_after_the_disk_filled = [&] {
        work_for("a@x.ch");
        use_template();
        auto id = open_consultation("Dupont");
        refuse_copies();
        refuse_compressed_copies();
        press_key();
        // 96,000 bytes of PCM against room for 40,000: more than the second that the recovery would send of it.
        speak(std::chrono::milliseconds(3000));
        std::filesystem::remove(recordings());
        work_for("b@x.ch");
        FullDisk disk(40'000);
        press_key();
        bool held = eventually([&] { return widget::card(app).retry_pending; });
        reports::state_of(app).wait_all();
        disk.make_room();

        work_for("a@x.ch");
        (void)shell.call("widget", "retry_transcription");
        bool wrote = drive([&] { return written(id); });
        reports::state_of(app).wait_all();
        vault::sweep(app, std::nullopt);
        auto whole = server.store().with([](standin::Store& store) {
            for (const auto& [path, stored] : store.files)
                if (stored.bytes.size() == 44 + 96'000) return true;
            return false;
        });
        std::fprintf(stderr, "held %d, written %d, audios %zu, whole %d, copies %zu\n", held, wrote,
                     server.count("setReportAudio"), whole, kept_copies());
        std::_Exit(held && wrote && whole && server.count("setReportAudio") == 1 && kept_copies() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(retried_after_the_disk_filled(), ::testing::ExitedWithCode(0),
                "held 1, written 1, audios 1, whole 1, copies 0");
}

// A sign-in saves the e-mail typed, and the server's first answer names the account it serves (an alias, or the
// doctor an assistant works for): a take begun in between is that session's, and is written at once.
TEST_F(PipelineTest, TheFirstTakeAfterASignInGoesWithTheAccountTheServerNames) {
    work_for("a@x.ch");
    signed_in_typing("Docteur.A@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    press_key();
    speak();
    work_for("a@x.ch");
    press_key();
    ASSERT_TRUE(drive([&] { return written(id); })) << "the take waits for the e-mail typed";
    EXPECT_EQ(server.count("transcribe"), 1u);
}

// Its copy goes with it: a take whose writing failed waits on the disk for the account named, not for the e-mail
// typed, which no session would serve again, whether the server named it while the take recorded or once the
// take's card had come and gone.
class CopyOfATakeBegunBeforeTheAccountWasNamed : public ReportsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CopyOfATakeBegunBeforeTheAccountWasNamed, IsTheNamedAccountsCopy) {
    bool named_after_the_card = GetParam();
    signed_in_typing("Docteur.A@x.ch");
    use_template();
    auto id = open_consultation("Dupont");
    server.script_next("transcribe", Reply::error(500, "panne"));
    press_key();
    speak();
    if (!named_after_the_card) work_for("a@x.ch");
    press_key();
    ASSERT_TRUE(eventually([&] { return widget::card(app).retry_pending; }));
    if (named_after_the_card) {
        work_for("a@x.ch");
        press_key();  // The next take takes the card's place.
        flow::cancel_recording(app);
        reports::state_of(app).wait_all();
    }
    ASSERT_EQ(kept_copies(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(vault::report_of(entry.path().stem().string()), id);
            EXPECT_EQ(vault::read_meta(entry.path().stem().string())["account"], "a@x.ch");
        }
}

INSTANTIATE_TEST_SUITE_P(PipelineTest, CopyOfATakeBegunBeforeTheAccountWasNamed, ::testing::Bool());

// A report is searched (Ctrl+Alt+R) while a job written behind the widget ends: the search keeps its
// « Chargement », and the report it finds is inserted.
TEST_F(PipelineTest, AJobThatEndsDuringTheSearchOfAReportLeavesItsPhaseAlone) {
    use_template();
    auto id = open_consultation("Dupont");
    server.store().with([](standin::Store& store) {
        store.reports["earlier"] = {{"id", "earlier"}, {"status", "completed"}, {"content", "Rapport d'hier"}};
    });
    hold_writing();
    open_writing();
    hold_search("earlier");
    flow::paste_report(app, std::string("earlier"));
    ASSERT_TRUE(std::holds_alternative<widget::Loading>(phase()));
    ASSERT_TRUE(search_held());
    auto config = AgentConfig::load();
    auto client = *QuorvelApi::from_config(config);
    std::atomic<bool> ended{false};
    std::jthread job([&] {
        reports::process(app, reports::LocalTake{.config = config,
                                                 .transcriber = Transcriber::for_client(client),
                                                 .wav = segments::wav_header(32'000) + std::string(32'000, '\x01'),
                                                 .record_ms = 1000,
                                                 .report = id,
                                                 .job = reports::Job::start(app, id)});
        ended = true;
    });
    ASSERT_TRUE(drive([&] { return ended.load(); }));
    EXPECT_TRUE(written(id));
    open_search();
    ASSERT_TRUE(eventually([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_EQ(desktop->pasted.get()[0].text, "Rapport d'hier");
}

// The doctor asked for the report while it was written: with the exam features on the job pastes it as soon as it
// is there, and its end, which waited for the upload, does not paste it a second time.
TEST_F(PipelineTest, AWaitedReportThatTheJobPastesItselfIsPastedOnce) {
    app.state<flow::State>().hooks.exam_available = [] { return true; };
    use_template();
    auto id = open_consultation("Dupont");
    hold_uploads();
    hold_writing();
    take();
    ASSERT_TRUE(eventually([&] { return server.count("processReport") == 1; }));
    EXPECT_EQ(rejection(*shell.call("widget", "insert_report_button")), "");
    ASSERT_TRUE(reports::waiting(app));
    open_writing();
    ASSERT_TRUE(drive([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_TRUE(reports::busy(app, id)) << "the job still waits for its upload";
    open_uploads();
    ASSERT_TRUE(drive([&] { return !reports::busy(app, id); }));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_EQ(desktop->pasted.get().size(), 1u);
    EXPECT_FALSE(reports::waiting(app));
}

// With the exam features on, a report written behind the widget goes to the caret by itself. The doctor has
// moved on meanwhile (to another patient's consultation, or out of every one): the caret is no longer this
// patient's, so the report stays in its own consultation.
TEST_F(PipelineTest, AReportWrittenAfterTheDoctorMovedOnIsNeverPastedIntoTheNextRecord) {
    app.state<flow::State>().hooks.exam_available = [] { return true; };
    use_template();
    for (bool another_patient : {true, false}) {
        SCOPED_TRACE(another_patient ? "another consultation is current" : "no consultation is current");
        desktop->pasted.set({});
        auto id = open_consultation("Dupont");
        auto asked = server.count("processReport");
        hold_writing();
        take();
        ASSERT_TRUE(eventually([&] { return server.count("processReport") == asked + 1; }));
        if (another_patient)
            open_consultation("Martin");
        else
            consultation::leave(app);
        open_writing();
        ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); }));
        run_while_time_passes(clock, [&] { flow::stop_all(app); });
        EXPECT_TRUE(desktop->pasted.get().empty());
        EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    }
}

// With the exam features on, a report written behind the widget goes to the caret by itself while its
// consultation is open. It names its consultation's exam, and a page that opened another meanwhile refuses it,
// which then waits on its card: whether the page has told of that exam yet or not, and whether the consultation
// has followed it yet or not.
TEST_F(PipelineTest, AReportPastedByItselfGoesOnlyIntoTheExamOnShow) {
    auto& hooks = app.state<flow::State>().hooks;
    hooks.exam_available = [] { return true; };
    auto told = std::make_shared<std::string>();  // The exam of the page's latest event.
    auto dictated_in = std::make_shared<std::string>();
    hooks.shown_exam = [told](App&) { return std::optional<std::string>(*told); };
    hooks.exam_of = [dictated_in](App&, const std::string& consultation) {
        return consultation == *dictated_in ? std::optional<std::string>("exa:1") : std::nullopt;
    };
    ExamPage page;
    page.focus_report();
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page.script());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    desktop->front.set(std::string("org.chromium.Chromium"));
    use_template();
    hold_writing();
    open_writing();
    struct Case {
        const char* name;
        std::string on_page;
        std::string told;
        bool goes_in;
    };
    for (const auto& c : {Case{"the report's exam", "exa:1", "exa:1", true},
                          Case{"another exam, opened untold", "exa:2", "exa:1", false},
                          Case{"another exam, told, its consultation not yet open", "exa:2", "exa:2", false}}) {
        SCOPED_TRACE(c.name);
        page.open({{"examKey", c.on_page}, {"exam", "IRM"}, {"patient", "DUPONT Jean"}});
        *told = c.told;
        widget::set_phase(app, widget::Idle{});
        auto id = open_consultation("Dupont");
        *dictated_in = id;
        take();
        ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); }));
        ASSERT_TRUE(eventually([&] {
            return std::holds_alternative<widget::Done>(phase()) || std::holds_alternative<widget::Failed>(phase());
        })) << widget::log_name(phase());
        auto report = "Rapport de " + id;
        EXPECT_TRUE(desktop->pasted.get().empty()) << "the clipboard took the report";
        if (c.goes_in) {
            EXPECT_TRUE(std::holds_alternative<widget::Done>(phase())) << widget::log_name(phase());
            EXPECT_EQ(page.report_of("exa:1"), report);
            continue;
        }
        EXPECT_EQ(page.report_of("exa:2"), "") << "another patient's exam took the report";
        ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
        EXPECT_EQ(std::get<widget::Failed>(phase()).message,
                  "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou "
                  "« Copier ».");
        EXPECT_EQ(std::get<widget::Failed>(phase()).text, report) << "the card keeps the report";
    }
}

// A dictation saved behind the widget fails: the doctor waiting for its report gets no older text in its place.
TEST_F(PipelineTest, AFailedSaveOfADictationPastesNothingForTheWaitingDoctor) {
    auto id = open_consultation("Dupont");
    server.store().with([&](standin::Store& store) {
        store.reports[id]["status"] = "completed";
        store.reports[id]["content"] = "Rapport d'avant la dictée";
    });
    flow::set_mode(app, AgentMode::Dictation{});
    auto job = reports::Job::start(app, id);
    ASSERT_TRUE(reports::wait_for(app, id));
    server.script_every("setReport", Reply::error(500, "panne"));
    auto config = AgentConfig::load();
    reports::process(app, reports::LocalTake{.config = config,
                                             .transcriber = Transcriber::for_client(*QuorvelApi::from_config(config)),
                                             .wav = segments::wav_header(32'000) + std::string(32'000, '\x01'),
                                             .record_ms = 1000,
                                             .report = id,
                                             .job = std::move(job)});
    EXPECT_FALSE(reports::busy(app, id));
    run_while_time_passes(clock, [&] { flow::stop_all(app); });
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_FALSE(reports::waiting(app));
}

TEST_F(PipelineTest, ALongTakeIsTranscribedFromItsUploadedCopy) {
    // 250 s of 16 kHz PCM16: more than the direct transcription takes.
    std::string wav = segments::wav_header(8'000'000) + std::string(8'000'000, '\x01');
    auto config = AgentConfig::load();
    auto client = *QuorvelApi::from_config(config);
    widget::set_phase(app, widget::Transcribing{"Quorvel"});  // As the take's stop leaves it.
    reports::process(app, reports::LocalTake{.config = config,
                                             .transcriber = Transcriber::for_client(client),
                                             .wav = std::move(wav),
                                             .record_ms = 250'000});
    auto request = server.last("transcribe");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->json().contains("audioBase64"));
    EXPECT_TRUE(request->json().value("storagePath", "").ends_with(".wav"));
    ASSERT_TRUE(eventually([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_EQ(desktop->pasted.get()[0].text, standin::scripted_transcript);
}

// Up to 7,863,549 bytes a WAV goes in the transcription requests; one byte more is transcribed from its uploaded
// copy, unless it has none: no audio kept, or an upload that failed.
TEST_F(PipelineTest, OnlyATakeBeyondTheDirectLimitIsTranscribedFromItsUpload) {
    struct Case {
        std::string what;
        std::size_t wav_bytes;
        bool keep_audio;
        bool upload_fails;
        bool from_upload;
    };
    constexpr std::size_t limit = 7'863'549;
    for (const auto& row : std::vector<Case>{{"at the limit", limit, true, false, false},
                                             {"one byte more", limit + 1, true, false, true},
                                             {"one byte more, audio not kept", limit + 1, false, false, false},
                                             {"one byte more, upload failed", limit + 1, true, true, false}}) {
        SCOPED_TRACE(row.what);
        auto data = row.wav_bytes - 44;
        std::string wav = segments::wav_header(data) + std::string(data, '\x01');
        auto config = AgentConfig::load();
        config.keep_audio = row.keep_audio;
        auto client = *QuorvelApi::from_config(config);
        if (row.upload_fails) server.script_every(standin::upload_route, Reply::error(500, "stockage en panne"));
        auto transcriptions = server.count("transcribe");
        widget::set_phase(app, widget::Transcribing{"Quorvel"});  // As the take's stop leaves it.
        reports::process(app, reports::LocalTake{.config = config,
                                                 .transcriber = Transcriber::for_client(client),
                                                 .wav = std::move(wav),
                                                 .record_ms = 245'000});
        server.clear_scripts(standin::upload_route);
        ASSERT_GT(server.count("transcribe"), transcriptions);
        auto request = server.last("transcribe")->json();
        EXPECT_EQ(request.contains("storagePath"), row.from_upload);
        EXPECT_EQ(request.contains("audioBase64"), !row.from_upload);
    }
}

TEST_F(PipelineTest, AStreamedTakeIsRegisteredWithItsRecordedTimeAndWrittenIntoItsConsultation) {
    ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                       {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    use_template();
    auto id = open_consultation("Dupont");
    press_key();
    speak();
    clock.advance(std::chrono::seconds(4));
    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    // The writing is polled while the audio's registration is on its way: time moves on once the server holds
    // the audio, or the polls would run out the writing's ten minutes ahead of it.
    ASSERT_TRUE(eventually([&] {
        return server.store().with([&](standin::Store& store) {
            auto report = store.reports.find(id);
            return report != store.reports.end() && report->second.contains("audios");
        });
    }));
    ASSERT_TRUE(drive([&] { return written(id); }));
    auto segment = server.last("transcribeAudioSegment");
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->json()["isFinal"], true);
    auto audio = server.last("setReportAudio")->json()["audio"];
    EXPECT_EQ(audio["durationMs"], 4000);
    EXPECT_EQ(audio["totalSegments"], 1);
    EXPECT_EQ(server.count("transcribe"), 0u) << "the server transcribed the segments";
}

// The segments reached the server but the whole take did not: the doctor sees the failure, « Réessayer » holds
// the take, and its copy stays on the disk.
TEST_F(PipelineTest, AStreamedTakeWhoseAudioDidNotReachTheServerKeepsItsCopyForRetry) {
    ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                       {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    use_template();
    auto id = open_consultation("Dupont");
    server.on("getUploadUrl", [this](const standin::Request& request) {
        auto path = request.json().value("storagePath", "");
        if (path.starts_with("reports/")) return Reply::error(500, "panne");
        return Reply::json({{"uploadUrl", server.upload_url(path, request.json().value("contentType", ""))}});
    });
    press_key();
    speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
    clock.advance(std::chrono::seconds(4));
    press_key();
    ASSERT_TRUE(drive([&] { return widget::card(app).retry_pending; }));
    auto shown = phase();
    const auto* card = std::get_if<widget::Failed>(&shown);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->message.starts_with("Dictée non traitée par Quorvel : ")) << card->message;
    EXPECT_TRUE(logged("failed_generation"));
    EXPECT_EQ(server.count("transcribeAudioSegment"), 1u);
    EXPECT_EQ(server.count("setReportAudio"), 0u);
    EXPECT_EQ(kept_copies(), 1u);

    server.on("getUploadUrl", [this](const standin::Request& request) {
        auto body = request.json();
        return Reply::json(
            {{"uploadUrl", server.upload_url(body.value("storagePath", ""), body.value("contentType", ""))}});
    });
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    // « Réessayer » delivers the copy as the recovery would: the server transcribes and writes from it.
    ASSERT_TRUE(eventually([&] { return kept_copies() == 0; }));
    auto registered = server.last("setReportAudio");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->json()["reportId"], id);
}

// The server may write a streamed take's report from its segments before the whole take's audio is registered under
// it. The copy stays on the disk while that registration is under way, and once it failed, for the recovery.
TEST_F(PipelineTest, AStreamedTakeWrittenAheadOfItsRegistrationKeepsItsCopyUntilTheServerHoldsTheAudio) {
    struct Case {
        const char* what;
        int status;  // What the registration answers.
        std::size_t copies_after;
    };
    vault::stop_recovery(app);  // Only the sweep below delivers a copy.
    stream_for_the_account();
    use_template();
    std::string id;
    for (const auto& [what, status, copies_after] :
         {Case{"registration accepted", 200, 0}, Case{"registration refused", 500, 1}}) {
        SCOPED_TRACE(what);
        id = open_consultation(what);
        auto valve = std::make_shared<Valve>();
        int answer = status;
        server.on("setReportAudio", [valve, answer, &server = server](const standin::Request& request) {
            auto body = request.json();
            auto audio = body.value("audio", json::Json::object());
            audio["status"] = "processed";
            audio["transcript"] = std::string(standin::scripted_transcript);
            server.store().with([&](standin::Store& store) {
                auto& report = store.reports[body.value("reportId", "")];
                report["audios"] = json::Json::array({audio});
                report["status"] = "completed";
                report["content"] = "Écrit par le serveur";
                report["generationMeta"] = {{"finishedAt", "2026-01-05T09:00:00.000Z"}};
            });
            valve->pass();
            return answer == 200 ? Reply::json({{"ok", true}}) : Reply::error(answer, "panne");
        });
        log::Capture log;
        press_key();
        speak(std::chrono::milliseconds(1500));  // Long enough to be worth delivering.
        clock.advance(std::chrono::seconds(4));
        press_key();
        // The take's job has the report (a sync may mark the consultation written before it does), and waits for
        // the registration now, whatever the clock does.
        ASSERT_TRUE(drive([&] { return log.contains("consultation par Quorvel : rapport prêt"); })) << log.text();
        EXPECT_TRUE(eventually([&] { return written(id); }));  // Just after it says so.
        ASSERT_TRUE(valve->await_request());
        EXPECT_EQ(kept_copies(), 1u) << "the copy went while its audio's registration was under way";
        valve->open();
        ASSERT_TRUE(eventually([&] { return copies_let_go(); }));
        EXPECT_EQ(kept_copies(), copies_after) << "the copy outlived its registration, or went without it";
    }

    server.on("setReportAudio", [](const standin::Request&) { return Reply::json({{"ok", true}}); });
    auto registrations = server.count("setReportAudio");
    vault::sweep(app, std::nullopt);
    EXPECT_EQ(kept_copies(), 0u);
    ASSERT_EQ(server.count("setReportAudio"), registrations + 1);
    EXPECT_EQ(server.last("setReportAudio")->json()["reportId"], id) << "the refused take went elsewhere";
}

// A streamed take is written with its session's template; the insertion log names that template too, not the
// dictation mode chosen while it recorded.
TEST_F(PipelineTest, AStreamedTakeIsLoggedUnderTheTemplateItBeganIn) {
    ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                       {{"account", "doc@example.org"}, {"segmentedTranscription", true}}));
    use_template();
    open_consultation("Dupont");
    server.script_next("setReport", Reply::error(500, "panne"));
    press_key();
    speak();
    flow::set_mode(app, AgentMode::Dictation{});
    clock.advance(std::chrono::seconds(4));
    press_key();
    ASSERT_TRUE(drive([&] { return logged("failed_generation"); }));
    std::vector<std::string> modes;
    for (const auto& line : log_lines())
        if (line.value("outcome", "") == "failed_generation") modes.push_back(line.value("mode", ""));
    EXPECT_EQ(modes, std::vector<std::string>{"consult"});
}

// The doctor's next take began while the text of the one before was on its way: that text keeps off the caret, and
// the take keeps its recording; once stopped, its own text goes in.
TEST_F(PipelineTest, ATextReadyWhileTheNextTakeRecordsNeverReplacesItsRecording) {
    log::Capture lines;
    flow::set_mode(app, AgentMode::Dictation{});
    hold_transcription(standin::Reply::json({{"transcript", "Première dictée"}}));
    take();
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
    widget::set_phase(app, widget::Idle{});  // Something else took the widget, and gave it back.
    press_key();
    speak();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    release_transcription();
    ASSERT_TRUE(
        drive([&] { return lines.contains("non insérée") || !std::holds_alternative<widget::Recording>(phase()); }));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << widget::log_name(phase());
    EXPECT_TRUE(desktop->pasted.get().empty()) << "nothing goes in while the next take records";

    press_key();
    ASSERT_TRUE(drive([&] { return !desktop->pasted.get().empty(); }));
    EXPECT_EQ(desktop->pasted.get().size(), 1u);
}

TEST_F(PipelineTest, ARetryThatWritesIntoAConsultationInTheBackgroundEndsItsBusyPhase) {
    use_template();
    auto id = open_consultation("Dupont");
    ASSERT_NO_FATAL_FAILURE(fail_then_open_another());
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
    ASSERT_TRUE(drive([&] { return written(id); }));
    EXPECT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); })) << widget::log_name(phase());
}

TEST_F(PipelineTest, ARetryForAnotherConsultationWhoseWritingFailsShowsItsCard) {
    use_template();
    auto id = open_consultation("Dupont");
    ASSERT_NO_FATAL_FAILURE(fail_then_open_another());
    server.script_every("processReport", Reply::error(500, "panne"));
    EXPECT_EQ(rejection(*shell.call("widget", "retry_transcription")), "");
    ASSERT_TRUE(drive([&] { return std::holds_alternative<widget::Failed>(phase()); })) << widget::log_name(phase());
    EXPECT_NE(std::get<widget::Failed>(phase()).message.find("échouée"), std::string::npos);
    EXPECT_TRUE(std::get<widget::Failed>(phase()).text.has_value()) << "the transcript stays in the card";
    EXPECT_EQ(widget::card(app).card.pending_report_id, id);
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// Signed out while it recorded, a take waits on the disk for the next sign-in of its own account, its last chunk
// included; so does a take held in memory alone because the disk refused its copy at the start.
TEST_F(PipelineTest, ATakeStoppedSignedOutStaysOnTheDiskWithItsLastChunk) {
    use_template();
    open_consultation("Dupont");
    auto folder = recordings();
    for (bool copy_from_the_start : {true, false}) {
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"textField", "transcript"}, {"account", "doc@example.org"}}));
        std::filesystem::remove_all(folder);
        if (!copy_from_the_start) {
            ASSERT_TRUE(files::write_atomic(folder, "un fichier à la place du dossier"));
        }
        press_key();
        ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
        if (!copy_from_the_start) std::filesystem::remove(folder);
        speak();
        sign_out();
        press_key();
        EXPECT_EQ(phase(), widget::Phase(widget::Failed{std::string(flow::not_signed_in), std::nullopt}));
        auto kept = [&]() -> std::optional<std::string> {
            if (!std::filesystem::is_directory(folder)) return std::nullopt;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".pcm" && entry.file_size() > 0) return entry.path().stem().string();
            return std::nullopt;
        };
        ASSERT_TRUE(eventually([&] { return kept().has_value(); })) << "copy from the start " << copy_from_the_start;
        EXPECT_EQ(json::string_at(vault::read_meta(*kept()), "account"), "doc@example.org");
        flow::stop_all(app);  // The copy is closed before the next round clears the folder.
    }
}

// The disk fills while the take records, made real by a file size limit in a child process, and nobody is signed
// in at its stop: the take waits on the disk whole, not as the beginning that reached the disk before it filled, for
// its consultation. A copy that a sync moved while it recorded (its consultation merged or deleted) waits for where
// it was moved, never pointed back at the report it left.
TEST_F(PipelineTest, ATakeStoppedSignedOutAfterTheDiskFilledWaitsOnTheDiskWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool moved : {false, true}) {
        auto stopped_after_the_disk_filled = [&] {
            (void)write_signed_in_config(*paths::data_folder() / "config.json", server,
                                         {{"textField", "transcript"}, {"account", "doc@example.org"}});
            use_template();
            bool drained = record_past_a_full_disk();
            auto began_in = consultation::current_id(app).value_or("none");
            if (moved) vault::redirect_deliveries(began_in, "successor-1");
            sign_out();
            log::Capture lines;
            press_key();
            // Told once the copy is kept whole for its report and account.
            bool kept =
                eventually([&] { return lines.contains("gardée sur le disque jusqu'à la prochaine connexion"); });
            auto sizes = pcm_sizes();
            bool whole = kept && one_whole_take(sizes);
            auto first = sizes && !sizes->empty() ? sizes->begin()->first : std::string();
            auto account = json::string_at(vault::read_meta(first), "account").value_or("none");
            bool where = vault::report_of(first) == (moved ? "successor-1" : began_in);
            std::fprintf(stderr, "drained %d, copies %zu, first %ju for %s, where %d\n", drained,
                         sizes ? sizes->size() : 0,
                         sizes && !sizes->empty() ? sizes->begin()->second : std::uintmax_t(0), account.c_str(), where);
            std::_Exit(drained && whole && kept_copies() == 1 && account == "doc@example.org" && where ? 0 : 1);
        };
        EXPECT_EXIT(stopped_after_the_disk_filled(), ::testing::ExitedWithCode(0),
                    "drained 1, copies 1, first 48000 for doc@example.org, where 1")
            << (moved ? "moved" : "left where it was");
    }
}

// A take whose copy a full disk cut short, and whose job ends with the copy still on the disk for the recovery:
// the report failed after its audio upload did, the dictation was not saved, or the report or the dictation was
// saved while its audio upload failed. The rest of the take, that memory alone held, goes to the disk with its
// beginning before the job lets it go. Each case in its own child process with a file size limit.
TEST_F(PipelineTest, ATakeCutShortByAFullDiskIsLeftWholeOnTheDiskWhateverEndsItsJob) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool dictation;
        std::vector<const char*> failing;
    };
    const std::vector<Case> cases = {
        {"report failed after its upload", false, {"getUploadUrl", "processReport"}},
        {"dictation whose save failed", true, {"setReportAudio"}},
        {"report written, upload failed", false, {"getUploadUrl"}},
        {"dictation saved, upload failed", true, {"getUploadUrl"}},
    };
    for (const auto& one : cases) {
        auto ended = [&] {
            (void)write_signed_in_config(*paths::data_folder() / "config.json", server,
                                         {{"textField", "transcript"}, {"account", "doc@example.org"}});
            for (const auto* endpoint : one.failing) server.script_every(endpoint, Reply::error(500, "panne"));
            if (one.dictation)
                flow::set_mode(app, AgentMode::Dictation{});
            else
                use_template();
            bool drained = record_past_a_full_disk();
            press_key();
            std::optional<std::map<std::string, std::uintmax_t>> sizes;
            bool whole = drive([&] { return one_whole_take(sizes = pcm_sizes()); });
            // The take keeps the audio id that the report may already name it by: delivered, it replaces that
            // audio instead of going in beside it.
            auto registered = server.last("setReportAudio");
            bool same_id = whole && (!registered || registered->json()["audio"]["id"] == sizes->begin()->first);
            std::fprintf(stderr, "drained %d, copies %zu, first %ju, same id %d\n", drained, sizes ? sizes->size() : 0,
                         sizes && !sizes->empty() ? sizes->begin()->second : std::uintmax_t(0), same_id);
            std::_Exit(drained && whole && same_id ? 0 : 1);
        };
        EXPECT_EXIT(ended(), ::testing::ExitedWithCode(0), "drained 1, copies 1, first 48000, same id 1") << one.name;
    }
}

// A streamed take whose copy a full disk cut short: the server writes its report from the segments, then refuses
// the whole take's audio under it. The copy stays for the recovery, whole: the job has sent the whole take from
// memory, and a delivery of the beginning alone would put that in its place on the server. In a child process with a
// file size limit.
TEST_F(PipelineTest, AStreamedTakeCutShortByAFullDiskIsLeftWholeWhenItsAudioIsNotRegistered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto refused_after_the_disk_filled = [&] {
        vault::stop_recovery(app);  // The copy that the job leaves is what the test reads.
        (void)write_signed_in_config(*paths::data_folder() / "config.json", server,
                                     {{"account", "doc@example.org"}, {"segmentedTranscription", true}});
        use_template();
        auto registration = std::make_shared<Valve>();
        server.on("setReportAudio", [this, registration](const standin::Request& request) {
            auto body = request.json();
            server.store().with([&](standin::Store& store) {
                auto& report = store.reports[body.value("reportId", "")];
                report["status"] = "completed";
                report["content"] = "Écrit par le serveur";
                report["generationMeta"] = {{"finishedAt", "2026-01-05T09:00:00.000Z"}};
            });
            registration->pass();  // The report is read as written before the refusal comes.
            return Reply::error(500, "panne");
        });
        log::Capture lines;
        bool drained = record_past_a_full_disk();
        bool streamed = reports::state_of(app).take.with(
            [](const std::optional<reports::TakeParts>& parts) { return parts && parts->session != nullptr; });
        press_key();
        bool written = drive([&] { return lines.contains("consultation par Quorvel : rapport prêt"); });
        bool refused = written && registration->await_request();
        registration->open();
        bool let_go = refused && eventually([&] { return lines.contains("audio not registered") && copies_let_go(); });
        auto sizes = pcm_sizes();
        std::fprintf(stderr, "drained %d, streamed %d, refused %d, let go %d, copies %zu, first %ju\n", drained,
                     streamed, refused, let_go, sizes ? sizes->size() : 0,
                     sizes && !sizes->empty() ? sizes->begin()->second : std::uintmax_t(0));
        std::_Exit(drained && streamed && let_go && one_whole_take(sizes) ? 0 : 1);
    };
    EXPECT_EXIT(refused_after_the_disk_filled(), ::testing::ExitedWithCode(0),
                "drained 1, streamed 1, refused 1, let go 1, copies 1, first 48000");
}

// « Réessayer » on a kept take whose copy a full disk cut short, with the network down again: the card says the
// dictation stays on this computer, so the part that memory alone held goes to the disk with the rest before the
// retry lets it go. The full disk is made real by a file size limit in a child process.
TEST_F(PipelineTest, AKeptTakeWhoseRetryFailsStaysWholeOnTheDisk) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto retried_after_the_disk_filled = [&] {
        refuse_compressed_copies();
        (void)write_signed_in_config(*paths::data_folder() / "config.json", server, {{"account", "doc@example.org"}});
        auto copy = vault::begin(app, std::optional<std::string>("rapport-dupont"));
        if (!copy) std::_Exit(2);
        FullDisk disk(20'000);
        copy->write(std::string(32'000, '\1'));  // Room for 20,000 bytes of it.
        disk.make_room();
        copy->write(std::string(16'000, '\1'));
        copy->close();
        bool cut_short = !copy->complete_on_disk();
        offer_retry_of(std::move(copy), 1500);
        server.script_next("getUploadUrl", Reply::error(500, "panne"));
        reports::retry_transcription(app);
        reports::state_of(app).wait_all();
        std::map<std::string, std::uintmax_t> pcm_sizes;
        for (const auto& entry : std::filesystem::directory_iterator(recordings()))
            if (entry.path().extension() == ".pcm") pcm_sizes[entry.path().stem()] = entry.file_size();
        auto kept = pcm_sizes.empty() ? std::uintmax_t(0) : pcm_sizes.begin()->second;
        std::fprintf(stderr, "cut short %d, copies %zu, first %ju\n", cut_short, pcm_sizes.size(), kept);
        std::_Exit(cut_short && pcm_sizes.size() == 1 && kept == 48'000 ? 0 : 1);
    };
    EXPECT_EXIT(retried_after_the_disk_filled(), ::testing::ExitedWithCode(0), "cut short 1, copies 1, first 48000");
}

// The quit waits for a delivery that « Réessayer » started: it ends with the quit, not with the server's time limits,
// and the take waits on the disk for the next start, with no failure shown for what the quit cut short.
TEST_F(PipelineTest, AQuitEndsTheDeliveryOfARetryAndKeepsItsTakeOnTheDisk) {
    vault::stop_recovery(app);
    ASSERT_TRUE(
        write_signed_in_config(*paths::data_folder() / "config.json", server, {{"account", "doc@example.org"}}));
    auto copy = vault::begin(app, std::optional<std::string>("rapport-dupont"));
    ASSERT_TRUE(copy);
    copy->write(std::string(32'000, '\1'));
    copy->close();
    auto id = copy->audio_id();
    offer_retry_of(std::move(copy), 1000);
    // Every call of the delivery waits at the valve until the quit has ended it.
    Valve valve;
    for (const char* route : {"getReport", "getUploadUrl"})
        server.on(route, valve.holding([](const standin::Request&) { return Reply::error(503, "lent"); }));
    reports::retry_transcription(app);
    ASSERT_TRUE(valve.await_request());

    auto quit = std::async(std::launch::async, [this] { reports::stop_all(app); });
    bool ended_while_held =
        eventually([&] { return quit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    valve.open();
    quit.wait();
    EXPECT_TRUE(ended_while_held) << "the quit waited for the server's answer";
    EXPECT_TRUE(std::filesystem::exists(recordings() / (id + ".json")));
    EXPECT_EQ(files::read(recordings() / (id + ".pcm")).value_or(""), std::string(32'000, '\1'));
    EXPECT_EQ(server.count("setReportAudio"), 0u);
    auto shown = widget::card(app).card.phase;
    const auto* card = std::get_if<widget::Failed>(&shown);
    EXPECT_FALSE(card && card->message.starts_with("Envoi à Quorvel impossible")) << card->message;
}

// Moved to the patient on screen while it recorded, a take that the disk refused at its start and that is stopped
// signed out waits on the disk for the patient's consultation, not for the one it began in.
TEST_F(PipelineTest, ATakeKeptSignedOutWaitsForTheConsultationItWasMovedTo) {
    use_template();
    auto a = open_consultation("Dupont");
    const json::Json martin = {{"lastName", "Martin"}, {"firstName", "Claire"}, {"birthDate", "03.04.1985"}};
    (void)consultation::with(app, a, [](consultation::Consultation& record) {
        record.patient_key =
            api::PatientIdentity::read({{"lastName", "Dupont"}, {"firstName", "Jean"}, {"birthDate", "01.02.1970"}})
                ->key;
        return true;
    });
    consultation::placing_of(app).hooks.page_reader = [] {
        return consultation::PageReader([] { return std::optional<std::string>("Martin Claire"); });
    };
    server.on("identifyPatientOnPage", [martin](const standin::Request&) { return Reply::json(martin); });
    auto folder = recordings();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(files::write_atomic(folder, "un fichier à la place du dossier"));
    auto look_at = clock.now() + consultation::look_after;
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    std::filesystem::remove(folder);
    speak();
    ASSERT_TRUE(clock.await_wake_at(look_at));
    clock.advance(consultation::look_after);
    ASSERT_TRUE(eventually([&] { return consultation::current_id(app) != a; }));
    auto b = consultation::current_id(app);

    sign_out();
    press_key();
    ASSERT_TRUE(eventually([&] { return kept_copies() == 1; }));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(json::string_at(vault::read_meta(entry.path().stem().string()), "reportId"), b);
        }
    }
}

TEST_F(PipelineTest, AReportOfTheServerOpensAsTheCurrentConsultation) {
    server.store().with([](standin::Store& store) {
        store.reports["from-server"] = {{"id", "from-server"}, {"title", "Martin"}, {"status", "completed"}};
        store.reports["deleted"] = {{"id", "deleted"}, {"deletedAt", "2026-01-01T00:00:00.000Z"}};
    });
    EXPECT_FALSE(consultation::open_report(app, "deleted"));
    EXPECT_FALSE(consultation::open_report(app, "unknown"));
    ASSERT_TRUE(consultation::open_report(app, "from-server"));
    EXPECT_EQ(consultation::current_id(app), std::optional<std::string>("from-server"));
}

// Whether a take is streamed while it records: the configuration's "segmentedTranscription" when it says, else the
// account's own setting, which the configuration overrides either way.
TEST_F(PipelineTest, TheConfigurationDecidesWhetherTakesStreamAndWithoutItTheAccountDoes) {
    struct Case {
        std::optional<bool> configured;
        bool account_wants;
        bool streams;
    };
    for (const auto& c : {Case{true, false, true}, Case{false, true, false}, Case{std::nullopt, true, true},
                          Case{std::nullopt, false, false}}) {
        // Plain copies, which the lambdas below can capture.
        const auto configured = c.configured;
        const bool account_wants = c.account_wants;
        const bool streams = c.streams;
        SCOPED_TRACE(fmt::format("configured {}, account {}", configured ? (*configured ? "yes" : "no") : "unset",
                                 account_wants));
        json::Json settings = {{"account", "doc@example.org"}, {"textField", "transcript"}};
        if (configured) settings["segmentedTranscription"] = *configured;
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server, settings));
        server.on("getUserSettings", [account_wants](const standin::Request&) {
            return Reply::json({{"settings", {{"segmentedTranscription", account_wants}}}});
        });
        server.on("getReportPrompts", [](const standin::Request&) {
            return Reply::json({{"reportPrompts", json::Json::array({{{"id", "consult"}, {"name", "Consultation"}}})}});
        });
        modes::reload_for_session(app);
        ASSERT_TRUE(eventually([&] {
            auto list = flow::templates(app);
            return list && list->segmented_transcription == account_wants;
        }));
        use_template();
        auto id = open_consultation("Dupont");
        auto segments = server.count("transcribeAudioSegment");
        take();
        ASSERT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); }));
        EXPECT_EQ(server.count("transcribeAudioSegment") > segments, streams);
    }
}

}  // namespace
}  // namespace quorvel::testing
