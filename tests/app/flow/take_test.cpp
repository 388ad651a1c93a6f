// The dictation road through a whole agent: press, speak, press, and the text is at the caret.
#include <algorithm>

#include "app/consultation/consultation.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "flow_fixture.hpp"
#include "standins/server/functions/report_functions.hpp"

namespace quorvel::testing {
namespace {

using TakeTest = FlowTest;

TEST_F(TakeTest, ShortcutTakeEndsWithTheTranscriptAtTheCaretAndItsLogLine) {
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(microphone->open_now());
    speak();
    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }))
        << widget::log_name(phase()) << " "
        << (std::holds_alternative<widget::Failed>(phase()) ? std::get<widget::Failed>(phase()).message : "");
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Inséré · Mousepad"}));
    auto pasted = desktop->pasted.get();
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].text, standin::scripted_transcript);

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "inserted_verified");
    EXPECT_EQ(lines[0]["mode"], "dictation");
    EXPECT_EQ(lines[0]["validationLevel"], "pid_only");
    EXPECT_EQ(lines[0]["verifyMethod"], "caret_text");
    EXPECT_EQ(lines[0]["textLength"], text::utf16_length(standin::scripted_transcript));
    EXPECT_TRUE(lines[0]["transcribeMs"].is_number());

    // "Inséré" stays 2.5 s from the moment it was shown; the clock has not moved since.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(2500)));
    clock.advance(std::chrono::milliseconds(2500));
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<widget::Idle>(phase()); }));
}

TEST_F(TakeTest, RecordButtonStartsAndTheMenuCancelsWithoutText) {
    EXPECT_EQ(rejection(*shell.call("widget", "toggle_recording")), "");
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    speak();
    clock.advance(std::chrono::seconds(4));
    menus::on_menu(app, "recording-cancel");
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_TRUE(eventually([&] { return !microphone->open_now(); }));
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "cancelled");
    EXPECT_EQ(lines[0]["recordMs"], 4000);
    EXPECT_EQ(server.count("transcribe"), 0u);
}

// The application menu's cancel deletes the audio of the take that recorded when the menu opened: a take that
// began while the menu was open, after that one went to the server, is never the one deleted.
TEST_F(TakeTest, TheMenuCancelsOnlyTheTakeThatRecordedWhenItOpened) {
    press_key();
    speak();
    EXPECT_EQ(value(*shell.call("widget", "show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.open_menu());
    EXPECT_EQ(shell.open_menu()->menu.front().id, "recording-cancel");
    clock.advance(std::chrono::seconds(3));
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    press_key();
    speak();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));

    ASSERT_TRUE(shell.close_menu("recording-cancel"));
    shell.run_posted();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(microphone->open_now());
    EXPECT_FALSE(logged("cancelled"));

    // Opened over this take, the menu cancels it.
    EXPECT_EQ(value(*shell.call("widget", "show_app_menu")), json::Json(nullptr));
    ASSERT_TRUE(shell.close_menu("recording-cancel"));
    shell.run_posted();
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_TRUE(logged("cancelled"));
}

TEST_F(TakeTest, PillStopsTheTakeAndPressesDuringTranscriptionAreIgnored) {
    hold_transcription(standin::Reply::json({{"transcript", "Bonjour"}}));
    press_key();
    speak();
    (void)shell.call("widget", "pill_clicked");
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
    press_key();
    (void)shell.call("widget", "toggle_recording");
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
    EXPECT_TRUE(eventually([&] { return !microphone->open_now(); }));
    release_transcription();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(desktop->pasted.get().at(0).text, "Bonjour");
}

TEST_F(TakeTest, StartFailuresShowTheirCardAndWriteTheirLine) {
    microphone->fail_with({desktop::MicrophoneError::Kind::no_device, "none"});
    press_key();
    auto shown = phase();
    const auto* failed = std::get_if<widget::Failed>(&shown);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->text.has_value());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "failed_microphone");
    EXPECT_EQ(lines[0]["recordMs"], 0);
}

TEST_F(TakeTest, SignedOutPressOpensTheSignInAndRecordsNothing) {
    sign_out();
    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::SigningIn{}));
    EXPECT_FALSE(microphone->open_now());
    EXPECT_TRUE(log_lines().empty());
}

// A press on a live take's card dictates the next take; signed out, the sign-in opens and the card keeps its text.
TEST_F(TakeTest, SignedOutAPressLeavesTheCardOfATakeOnShow) {
    flow::show_take_card(app, "Cliquez dans le compte rendu, puis « Insérer ».", "Pas d'épanchement.", std::nullopt);
    sign_out();
    press_key();
    press_key();  // The sign-in window is open already.
    auto shown = phase();
    const auto* card = std::get_if<widget::Failed>(&shown);
    ASSERT_NE(card, nullptr) << widget::log_name(shown);
    EXPECT_EQ(card->text, "Pas d'épanchement.");
    EXPECT_FALSE(microphone->open_now());
}

// Signed out with a card on show, a press opens the sign-in window behind the card: the log says so, not that
// there is no sign-in.
TEST_F(TakeTest, SignedOutAPressOverACardLogsThatTheSignInOpened) {
    flow::show_take_card(app, "Cliquez dans le compte rendu, puis « Insérer ».", "Pas d'épanchement.", std::nullopt);
    sign_out();
    Guarded<std::vector<std::string>> lines;
    auto sink = log::add_sink([&](const log::Line& line) {
        if (line.target == flow::log_target) lines.with([&](auto& all) { all.push_back(line.message); });
    });
    press_key();
    log::remove_sink(sink);
    shell.run_posted();
    EXPECT_TRUE(shell.window("login").has_value());
    EXPECT_EQ(lines.get(),
              std::vector<std::string>{"not signed in: the sign-in window opens, and the widget keeps what it shows"});
}

// The take's report is written with the note the doctor was typing, and with the account's settings of now.
TEST_F(TakeTest, ATakeStartCommitsTheNoteBeingEditedAndRereadsTheAccount) {
    modes::stop_loads(app);  // The start-up load has ended: every later settings read is the take's.
    auto reads = server.count("getUserSettings");
    consultation::begin_editing(app, "note-1", false);
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_EQ(emitted("note_commit").size(), 1u);
    EXPECT_TRUE(eventually([&] { return server.count("getUserSettings") > reads; }));
}

TEST_F(TakeTest, SignOutDuringTheTakeEndsItWithItsCard) {
    press_key();
    clock.advance(std::chrono::seconds(2));
    sign_out();
    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Failed{std::string(flow::not_signed_in), std::nullopt}));
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "failed_microphone");
    EXPECT_EQ(lines[0]["recordMs"], 2000);
}

// With a report job the widget is free at the stop; the old take's failure must not cover the next take.
TEST_F(TakeTest, FailedStoppedTakeNeverReplacesTheNextTakesRecording) {
    app.state<flow::State>().hooks.stop_capture = [](App&) { return flow::StoppedTake{.frees_widget = true}; };
    hold_transcription(standin::Reply::error(500, "panne"));
    press_key();
    speak();
    press_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    ASSERT_TRUE(eventually([&] { return server.count("transcribe") == 1; }));
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    release_transcription();
    ASSERT_TRUE(eventually([&] { return logged("failed_transcription"); }));
    flow::stop_all(app);
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(microphone->open_now());
}

// Another task's late outcome may lay its card over the take that records: the press still stops that take, from
// its own start, and its text is written; the menu still cancels it.
TEST_F(TakeTest, ATakeCoveredByAnotherCardIsStillStoppedOrCancelled) {
    const std::vector<widget::Phase> covers{widget::Done{"Inséré · Mousepad"}, widget::Idle{}, widget::Inserting{},
                                            widget::Failed{"Aucun champ texte actif.", std::string("Texte gardé")}};
    for (std::size_t i = 0; i < covers.size(); ++i) {
        SCOPED_TRACE(widget::log_name(covers[i]));
        press_key();
        ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
        speak();
        clock.advance(std::chrono::seconds(3));
        widget::set_phase(app, covers[i]);
        press_key();
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == i + 1; }));
        EXPECT_EQ(desktop->pasted.get().back().text, standin::scripted_transcript);
        // The insertion's line is written once the paste is over.
        ASSERT_TRUE(eventually([&] { return log_lines().size() == i + 1; }));
        EXPECT_EQ(log_lines().back()["recordMs"], 3000);
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
        // The take's thread closes the device once it handed the take over, at its own pace.
        EXPECT_TRUE(eventually([&] { return !microphone->open_now(); }));
    }

    press_key();
    speak();
    widget::set_phase(app, widget::Done{"Inséré · Mousepad"});
    menus::on_menu(app, "recording-cancel");
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_TRUE(eventually([&] { return !microphone->open_now(); }));
    ASSERT_TRUE(eventually([&] { return log_lines().size() == covers.size() + 1; }));
    EXPECT_EQ(log_lines().back()["outcome"], "cancelled");
    EXPECT_EQ(desktop->pasted.get().size(), covers.size());
}

// « Insérer » on a dictation of the consultation panel brings it back as a card over a free widget only: never in
// place of another kept text, nor of the take that records, whose next press must stop it.
TEST_F(TakeTest, ADictationOfferedAgainNeverReplacesAKeptTextOrATake) {
    log::Capture captured;
    auto id = consultation::start_titled(app, "Genou");
    (void)consultation::with(app, id, [](consultation::Consultation& c) {
        c.local_audios = {{"a1", "t", 1000, "Genou droit"}, {"a2", "t", 1000, "Genou gauche"}};
        return true;
    });
    auto refusals = [&] {
        auto lines = captured.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const log::Line& line) { return line.message.starts_with("dictée non proposée"); });
    };
    // Its answer comes from a task: the card changed, or the offer was refused.
    auto offer_again = [&](const char* audio) {
        auto card = widget::revision(app);
        auto refused = refusals();
        EXPECT_EQ(rejection(*shell.call("widget", "insert_audio", {{"id", audio}})), "");
        return eventually([&] { return widget::revision(app) != card || refusals() > refused; });
    };
    auto kept_text = [&] { return std::get<widget::Failed>(phase()).text; };

    ASSERT_TRUE(offer_again("a1"));
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_EQ(kept_text(), "Genou droit");
    ASSERT_TRUE(offer_again("a2"));
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase()));
    EXPECT_EQ(kept_text(), "Genou droit") << "the first kept text stays";

    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    ASSERT_TRUE(offer_again("a2"));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    press_key();
    EXPECT_FALSE(std::holds_alternative<widget::Recording>(phase())) << "the press stops the take";
}

// A late failure takes a resting card's place, but never a take's nor a card that keeps a text not yet inserted:
// that text may be the only copy of a dictation.
TEST_F(TakeTest, ALateFailureNeverCoversATakeOrAKeptText) {
    struct Case {
        widget::Phase on_show;
        bool replaced;
    };
    for (const auto& [on_show, replaced] : std::vector<Case>{
             {widget::Idle{}, true},
             {widget::Done{"Inséré · Mousepad"}, true},
             {widget::Failed{"Aucun champ texte actif.", std::nullopt}, true},
             {widget::Recording{}, false},
             {widget::Failed{"Aucun champ texte actif.", std::string("Genou droit")}, false},
         }) {
        SCOPED_TRACE(widget::log_name(on_show));
        widget::set_phase(app, on_show);
        EXPECT_EQ(flow::show_late_failure(app, "Transcription échouée : panne"), replaced);
        EXPECT_EQ(phase(),
                  replaced ? widget::Phase(widget::Failed{"Transcription échouée : panne", std::nullopt}) : on_show);
    }
}

TEST_F(TakeTest, FailedTranscriptionShowsItsCard) {
    server.script_next("transcribe", standin::Reply::error(500, "panne"));
    press_key();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto failed = std::get<widget::Failed>(phase());
    EXPECT_TRUE(failed.message.starts_with("Transcription échouée : ")) << failed.message;
    EXPECT_TRUE(logged("failed_transcription"));
}

TEST_F(TakeTest, PauseCountsOnlyInTemplateModeAndLeavesThePausedTimeOut) {
    press_key();
    (void)shell.call("widget", "toggle_pause");
    clock.advance(std::chrono::seconds(3));
    auto started = std::get<widget::Recording>(phase()).started;
    EXPECT_EQ(flow::recorded(app, started), std::chrono::seconds(3));  // Plain dictation does not pause.
    flow::cancel_recording(app);

    flow::set_mode(app, AgentMode::Template{ReportTemplate{.id = "t1", .name = "Compte rendu"}});
    press_key();
    started = std::get<widget::Recording>(phase()).started;
    clock.advance(std::chrono::seconds(2));
    (void)shell.call("widget", "toggle_pause");
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(flow::recorded(app, started), std::chrono::seconds(2));
    (void)shell.call("widget", "toggle_pause");
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(flow::recorded(app, started), std::chrono::seconds(3));
}

// A paused take whose mode became plain dictation meanwhile (a list that arrived, the return to live dictation
// after another report) must still resume: else every word the doctor says from then on is dropped.
TEST_F(TakeTest, APausedTakeResumesAfterTheModeChangedUnderIt) {
    flow::set_mode(app, AgentMode::Template{ReportTemplate{.id = "t1", .name = "Compte rendu"}});
    press_key();
    auto started = std::get<widget::Recording>(phase()).started;
    (void)shell.call("widget", "toggle_pause");
    clock.advance(std::chrono::seconds(2));
    flow::set_mode(app, AgentMode::Dictation{});
    auto shown = widget::view(app);
    EXPECT_TRUE(shown.paused);
    EXPECT_TRUE(shown.pausable) << "the page keeps its « Reprendre »";
    (void)shell.call("widget", "toggle_pause");
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(flow::recorded(app, started), std::chrono::seconds(1)) << "the take records again";
}

}  // namespace
}  // namespace quorvel::testing
