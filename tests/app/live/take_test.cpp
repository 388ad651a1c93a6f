// Live takes through a whole agent: the words show while the doctor speaks, the text lands at the caret at the
// stop, and what the service misses is taken from the recording.
#include <atomic>
#include <filesystem>
#include <future>

#include "app/live/record.hpp"
#include "app/vault/vault.hpp"
#include "app/wiring/startup.hpp"
#include "base/log.hpp"
#include "core/live/voice_gate.hpp"
#include "live_fixture.hpp"

namespace quorvel::testing {
namespace {

using standin::LiveAnswer;
using standin::LiveTrouble;

const std::string interim(standin::scripted_live_interim);
const std::string final_text(standin::scripted_live_final);

// The live texts that the widget's views carried, in order, once the main thread applied them.
std::vector<std::string> shown_live_texts(shell::FakeShell& shell) {
    shell.run_posted();
    std::vector<std::string> texts;
    auto window = shell.window("widget");
    for (const auto& [name, payload] : window->events) {
        if (name != "view") continue;
        auto view = json::parse(payload.text).value_or(json::Json());
        if (auto text = json::string_at(view, "liveText")) texts.push_back(*text);
    }
    return texts;
}

std::size_t kept_copies() {
    auto folder = vault::dir();
    if (!folder || !std::filesystem::exists(*folder)) return 0;
    return vault::list_metadata(*folder).size();
}

TEST_F(LiveTest, StreamsTheTakeShowsItsWordsAndInsertsTheTextAtTheStop) {
    start_with_session();
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == interim; })) << live_text().value_or("(none)");
    auto shown = shown_live_texts(shell);
    EXPECT_NE(std::find(shown.begin(), shown.end(), interim), shown.end()) << "the widget shows the words";
    auto bubble = shell.window("live");
    ASSERT_TRUE(bubble);
    EXPECT_TRUE(bubble->visible) << "and so does the live bubble";
    EXPECT_EQ(bubble->events.back(), (std::pair{std::string("live_text"),
                                                shell::as_text(json::Json{{"text", interim}, {"formatting", false}})}));

    press_key();
    // The stop shows "direct" while it formats; a quick stop can already be past it when this looks.
    auto stopping = phase();
    EXPECT_TRUE(stopping == widget::Phase(widget::Transcribing{"direct"}) ||
                !(std::holds_alternative<widget::Recording>(stopping) ||
                  std::holds_alternative<widget::Transcribing>(stopping) ||
                  std::holds_alternative<widget::Idle>(stopping)))
        << widget::log_name(stopping);
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text}) << "the stand-in formats a take as it was dictated";
    EXPECT_EQ(server.last("formatRadiologyTake")->json()["kind"], "dictation");
    EXPECT_EQ(server.count("transcribe"), 0u) << "the text came live";

    auto kinds = kinds_on(1);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), Kind::setup);
    EXPECT_EQ(kinds[1], Kind::activity_start);
    EXPECT_EQ(kinds.back(), Kind::activity_end);
    for (std::size_t i = 2; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], Kind::audio);
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_FALSE(live_text()) << "the live area is cleared before the outcome shows";
    shell.run_posted();
    bubble = shell.window("live");
    EXPECT_FALSE(bubble->visible);
    EXPECT_EQ(bubble->events.back(),
              (std::pair{std::string("live_text"), shell::as_text(json::Json{{"text", ""}, {"formatting", false}})}))
        << "the hidden bubble forgets the take's words, so the next take never flashes them";
}

// The bubble stands above the widget, its right edge on the pill's. The widget's status line grows upward with the
// words of the take, and the bubble rises with it; a widget moved against the screen's left edge keeps the wider
// bubble on that screen.
TEST_F(LiveTest, TheBubbleRisesWithTheGrowingWidgetAndStaysOnItsScreen) {
    const std::string long_take =
        "Le foie est de taille normale, de contours réguliers, sans lésion focale décelable. La vésicule est "
        "alithiasique, à paroi fine. Les voies biliaires intra- et extra-hépatiques ne sont pas dilatées. Le "
        "pancréas est vu dans sa totalité, homogène. La rate est homogène et de taille normale.";
    server.realtime().script_take({.interims = {"Le foie", long_take}, .final = long_take});
    start_with_session();
    press_key();
    auto bubble_shows = [&](const std::string& text) {
        shell.run_posted();
        auto events = shell.window("live")->events;
        return !events.empty() &&
               events.back().second == shell::as_text(json::Json{{"text", text}, {"formatting", false}});
    };
    speak();
    ASSERT_TRUE(eventually([&] { return bubble_shows("Le foie"); }));
    shell.run_posted();
    auto widget = shell.window("widget")->frame;
    auto bubble = shell.window("live")->frame;
    // The pill keeps 4 points inside its window, the bubble of the live page 6.
    EXPECT_EQ(bubble.x + bubble.width - 6, widget.x + widget.width - 4) << "the bubble's right edge is the pill's";

    app.state<Agent>().widget_position.set(widget::Point{360, 1000});
    for (int i = 0; i < 4; ++i) speak();
    ASSERT_TRUE(eventually([&] { return bubble_shows(long_take); }));
    shell.run_posted();
    widget = shell.window("widget")->frame;
    bubble = shell.window("live")->frame;
    ASSERT_GT(widget.height, 200) << "the long take grew the widget";
    EXPECT_LE(bubble.y + bubble.height, widget.y) << "the bubble stands above the grown widget, not over its words";
    EXPECT_GE(bubble.x, 0) << "the bubble is wider than the widget and stays on the screen";
}

TEST_F(LiveTest, SpeechCapturedBeforeTheSessionOpenedArrivesFirstAndInOrder) {
    hold_tokens();
    start();
    press_key();
    ASSERT_TRUE(valve.await_request());
    silence();  // Nothing before the first word is kept.
    for (float level : {0.1f, 0.2f, 0.3f}) speak(level);
    valve.open();
    ASSERT_TRUE(server.realtime().await_messages(5)) << "setup, activity start and the three waiting chunks";
    speak(0.4f);
    ASSERT_TRUE(server.realtime().await_messages(6));

    auto audio = audio_on(1);
    ASSERT_EQ(audio.size(), 4u) << "the silence before speech is never sent";
    std::vector<double> levels;
    for (const auto& chunk : audio)
        levels.push_back(live::loudness(std::string_view(chunk).substr(chunk.size() / 4 * 2, 640)));
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end())) << "in the order they were spoken";
    EXPECT_EQ(kinds_on(1)[1], Kind::activity_start);
}

TEST_F(LiveTest, TwoTakesShareOneSocketAndOneToken) {
    start_with_session();
    for (int take = 0; take < 2; ++take) {
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        press_key();
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == std::size_t(take + 1); }));
        ASSERT_TRUE(idle_again());
    }
    EXPECT_EQ(server.realtime().connections().size(), 1u);
    EXPECT_EQ(server.count("getRealtimeToken"), 1u);
    EXPECT_EQ(pasted(), (std::vector{final_text, final_text}));
}

// A session that carried no audio for more than five minutes is not trusted with the next take, and a token opens
// sessions for 25 minutes from its fetch; exactly at either limit the older one still serves.
struct Ageing {
    const char* name;
    Duration elapsed;         // Before the next take, counted from the last chunk that the session took...
    bool from_token = false;  // ... or from the token's fetch.
    std::size_t connections = 0;
    std::size_t tokens = 0;
};

class LiveAgeing : public LiveTest, public ::testing::WithParamInterface<Ageing> {
protected:
    void take(std::size_t number) {
        press_key();
        // The session opens before the first chunk moves the clock: it reads the token's age at this very instant.
        ASSERT_TRUE(eventually([&] { return session_installed(); }));
        for (int i = 0; i < 8; ++i) speak();
        press_key();
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == number; }));
        ASSERT_TRUE(idle_again());
    }
};

TEST_P(LiveAgeing, ReplacesTheSessionAndTheTokenOnlyPastTheirTime) {
    start_with_session();
    ASSERT_NO_FATAL_FAILURE(take(1));
    auto since = live::controller_of(app)->live().with(
        [&](const live::Record& record) { return GetParam().from_token ? record.token->second : *record.last_sent; });
    auto until = since + GetParam().elapsed;
    ASSERT_GT(until, clock.now());
    clock.advance(until - clock.now());
    ASSERT_NO_FATAL_FAILURE(take(2));
    EXPECT_EQ(server.realtime().connections().size(), GetParam().connections);
    EXPECT_EQ(server.count("getRealtimeToken"), GetParam().tokens);
    EXPECT_EQ(pasted(), (std::vector{final_text, final_text}));
}

INSTANTIATE_TEST_SUITE_P(Limits, LiveAgeing,
                         ::testing::Values(Ageing{"SessionAtItsLimit", std::chrono::seconds(300), false, 1, 1},
                                           Ageing{"SessionPastItsLimit",
                                                  std::chrono::seconds(300) + std::chrono::nanoseconds(1), false, 2, 1},
                                           Ageing{"TokenBeforeItsLimit", std::chrono::milliseconds(1'499'900), true, 2,
                                                  1},
                                           Ageing{"TokenAtItsLimit", std::chrono::seconds(1500), true, 2, 2}),
                         [](const ::testing::TestParamInfo<Ageing>& row) { return std::string(row.param.name); });

TEST_F(LiveTest, ARefusedConnectionAsksOnceForAFallbackToken) {
    server.realtime().refuse_next(1);
    start();
    live::controller_of(app)->warm_up(app);
    ASSERT_TRUE(server.realtime().await_messages(1));
    ASSERT_EQ(server.count("getRealtimeToken"), 2u);
    auto asked = server.received("getRealtimeToken");
    EXPECT_FALSE(asked[0].json().contains("fallback"));
    EXPECT_EQ(asked[1].json()["fallback"], true);
    EXPECT_EQ(server.realtime().refused(), 1u);
    ASSERT_EQ(server.realtime().connections().size(), 1u);
    EXPECT_EQ(server.realtime().connections()[0].path, "/live/direct");
}

TEST_F(LiveTest, GoAwayKeepsTheInterimTextAndWhatWasSaidMeanwhileGoesFirstOnTheNewSession) {
    server.realtime().script_take({.interims = {"Le foie est normal"}, .final = std::nullopt});
    server.realtime().script_take({.interims = {}, .final = "La rate aussi."});
    server.realtime().script_trouble({.after_audio = 1, .kind = LiveTrouble::Kind::go_away});
    start_with_session();
    // The new session is refused once, and its fallback token waits: what is said meanwhile waits too.
    server.realtime().refuse_next(1);
    hold_tokens();
    press_key();
    speak(0.2f);
    ASSERT_TRUE(valve.await_request()) << "the goAway asked for a new session";
    speak(0.3f);
    speak(0.4f);
    valve.open();
    ASSERT_TRUE(eventually([&] { return audio_on(2).size() == 2; }));
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector<std::string>{"Le foie est normal La rate aussi."});
    EXPECT_EQ(kinds_on(2),
              (std::vector{Kind::setup, Kind::activity_start, Kind::audio, Kind::audio, Kind::activity_end}));
}

TEST_F(LiveTest, WithoutLiveTextTheRecordingIsTranscribed) {
    server.script_every("getRealtimeToken", standin::Reply::error(503, "indisponible"));
    start();
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{std::string(standin::scripted_transcript)});
    EXPECT_EQ(server.count("transcribe"), 1u);
}

// The server hears nothing in the recording: asking again would hear nothing either, and the retries would keep
// the doctor from the next take. A slip of the finger ends at once; a longer take keeps its audio.
TEST_F(LiveTest, AnEmptyTranscriptionOfTheRecordingIsNotAskedForAgain) {
    server.script_every("getRealtimeToken", standin::Reply::error(503, "indisponible"));
    server.on("transcribe", [](const standin::Request&) { return standin::Reply::json({{"transcript", ""}}); });
    start();
    press_key();
    speak();
    press_key();
    // The stop ends without asking again, and only its end lets the next take start.
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Idle>(phase()) && stop_ended(); }));
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase())) << "the next take starts at once";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }));
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "Transcription impossible (réseau ?) : l'audio est gardé dans Quorvel");
    EXPECT_EQ(server.count("transcribe"), 2u);
    EXPECT_EQ(kept_copies(), 1u);
}

TEST_F(LiveTest, AReconnectThatFailsHasTheWholeRecordingTranscribed) {
    ASSERT_NO_FATAL_FAILURE(speak_through_a_lost_connection());
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{std::string(standin::scripted_transcript)})
        << "the words said after the failure are not lost";
}

// The words heard before the connection failed go in; the rest of the voice, neither heard nor transcribed, is in
// the recording, which the vault keeps.
TEST_F(LiveTest, VoiceThatNothingAnsweredKeepsTheRecordingBesideTheWordsHeard) {
    server.script_every("transcribe", standin::Reply::error(503, "indisponible"));
    ASSERT_NO_FATAL_FAILURE(speak_through_a_lost_connection());
    // The three attempts at the recording wait 2, 4 and 6 s between them.
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(500));
        return !desktop->pasted.get().empty();
    }));
    EXPECT_EQ(pasted(), std::vector<std::string>{"Le début"});
    EXPECT_EQ(kept_copies(), 1u);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
        << "not shown as written whole: " << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "Dictée écrite en partie : une partie de la voix n'a été ni entendue ni transcrite, l'audio est gardé "
              "dans Quorvel.");
}

// The same take, when its words cannot go in: the card keeps them for « Insérer » and « Copier », which must not be
// taken for the whole dictation, so after its own message it says what is missing.
struct PartialCard {
    std::string_view name;
    flow::PasteReport report;
    std::string_view message;  // The card's own.
    friend void PrintTo(const PartialCard& row, std::ostream* out) { *out << row.name; }
};

class LiveTakeLackingVoiceTest : public LiveTest {
protected:
    // A take that lost some of its voice, whose recording the server cannot transcribe either, ends in a card with
    // the paste answered as `report`.
    void lose_voice_into_a_card(const flow::PasteReport& report) {
        desktop->report.set(report);
        server.script_every("transcribe", standin::Reply::error(503, "indisponible"));
        ASSERT_NO_FATAL_FAILURE(speak_through_a_lost_connection());
        // The three attempts at the recording wait 2, 4 and 6 s between them.
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::milliseconds(500));
            return std::holds_alternative<widget::Failed>(phase());
        })) << widget::log_name(phase());
    }
};

class LiveTakeLackingVoice : public LiveTakeLackingVoiceTest, public ::testing::WithParamInterface<PartialCard> {};

TEST_P(LiveTakeLackingVoice, SaysOnTheCardThatKeepsItThatItIsIncomplete) {
    ASSERT_NO_FATAL_FAILURE(lose_voice_into_a_card(GetParam().report));
    auto card = std::get<widget::Failed>(phase());
    EXPECT_EQ(card.message, std::string(GetParam().message) +
                                " Dictée incomplète : une partie de la voix n'a été ni entendue ni transcrite, "
                                "l'audio est gardé dans Quorvel. Complétez le texte après « Insérer » ou « Copier ».");
    EXPECT_EQ(card.text, std::string("Le début"));
    EXPECT_EQ(kept_copies(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, LiveTakeLackingVoice,
    ::testing::Values(
        PartialCard{"NoField",
                    {.failure = flow::PasteReport::Failure::not_read},
                    "Aucun champ texte actif. Cliquez dans le bon champ, puis « Insérer »."},
        PartialCard{
            "Unconfirmed",
            {.verification = flow::PasteReport::Verification{false, "caret_text", 0}, .destination = "mousepad"},
            "Collé sans vérification possible — vérifiez dans Mousepad ; s'il manque : « Copier »"},
        PartialCard{"NotAllowed",
                    {.destination = "mousepad", .failure = flow::PasteReport::Failure::no_accessibility},
                    "Rien n'a été écrit : macOS n'autorise pas encore Quorvel Agent à écrire dans vos logiciels. "
                    "Cliquez sur « Autoriser », cochez Quorvel Agent dans la liste (déjà coché : décochez-le puis "
                    "recochez-le). Ensuite, cliquez dans le champ de Mousepad, puis « Insérer »."}),
    [](const ::testing::TestParamInfo<PartialCard>& row) { return std::string(row.param.name); });

// « Insérer » on that card puts in the same incomplete text: wherever it ends, it says so too, never « Inséré ».
TEST_F(LiveTakeLackingVoiceTest, InsertingItsCardStillSaysItIsIncomplete) {
    const std::string incomplete =
        " Dictée incomplète : une partie de la voix n'a été ni entendue ni transcrite, l'audio est gardé dans "
        "Quorvel. Complétez le texte après « Insérer » ou « Copier ».";
    const std::string no_field = "Aucun champ texte actif. Cliquez dans le bon champ, puis « Insérer ».";
    auto inserted = desktop->report.get();
    ASSERT_NO_FATAL_FAILURE(lose_voice_into_a_card({.failure = flow::PasteReport::Failure::not_read}));

    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] {
        auto shown = phase();
        return desktop->pasted.get().size() == 2 && std::holds_alternative<widget::Failed>(shown);
    })) << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message, no_field + incomplete) << "the card that keeps it again";

    desktop->report.set(inserted);
    (void)shell.call("widget", "insert_pending", json::Json::object());
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "Dictée écrite en partie : une partie de la voix n'a été ni entendue ni transcrite, l'audio est gardé "
              "dans Quorvel.");
    EXPECT_EQ(pasted(), (std::vector<std::string>{"Le début", "Le début", "Le début"}));
}

// Signed out before the stop, the recording cannot be transcribed either: the words heard go in, and the doctor is
// told that the rest of the voice is only in the recording, never that the take was written whole.
TEST_F(LiveTest, VoiceThatNothingAnsweredBeforeASignOutIsNotShownAsWrittenWhole) {
    ASSERT_NO_FATAL_FAILURE(speak_through_a_lost_connection([&] {
        ASSERT_TRUE(eventually([] { return AgentConfig::load().account.has_value(); }))
            << "the agent knows whom it dictates for";
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"textField", "transcript"}, {"apiToken", nullptr}}));
    }));
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector<std::string>{"Le début"});
    ASSERT_TRUE(eventually([&] { return kept_copies() == 1; })) << "the recording waits for the account";
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }))
        << "not shown as written whole: " << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "Dictée écrite en partie : une partie de la voix n'a été ni entendue ni transcrite, l'audio est gardé "
              "dans Quorvel.");
    EXPECT_EQ(server.count("transcribe"), 0u);
}

TEST_F(LiveTest, OnlyInventedTextWritesNothingKeepsTheAudioAndNamesTheMicrophone) {
    server.realtime().script_take(
        {.interims = {}, .final = "Un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze."});
    start_with_session();
    press_key();
    speak();  // A quarter of a second of voice cannot carry fourteen words.
    for (int i = 0; i < 5; ++i) silence();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }));
    EXPECT_EQ(std::get<widget::Notice>(phase()).message,
              "Attention : le micro « Fake input » ne capte pas votre voix. Rien n'a été écrit, l'audio est gardé "
              "dans Quorvel.");
    EXPECT_TRUE(pasted().empty());
    EXPECT_EQ(kept_copies(), 1u) << "the vault delivers it later";
}

// The end of a take breaks off, here as the caret in front is read: the widget does not stay busy, where no press
// acts, the doctor is told, and the recording waits in the vault.
TEST_F(LiveTest, AStopThatBreaksOffSaysSoAndKeepsTheRecording) {
    start_with_session();
    live::controller_of(app)->hooks.caret_context = [](App&) -> std::optional<live::CaretContext> {
        throw std::runtime_error("lecture du curseur impossible");
    };
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "La fin de la dictée a été interrompue par une erreur : l'audio est gardé dans Quorvel.");
    EXPECT_FALSE(live_text());
    EXPECT_TRUE(pasted().empty());
    EXPECT_EQ(kept_copies(), 1u) << "the vault delivers it later";
    EXPECT_TRUE(eventually([&] { return stop_ended(); })) << "and the next take may start";
}

TEST_F(LiveTest, WithoutKeepAudioTheNoticeDoesNotClaimTheAudioIsKept) {
    sign_in(false);
    server.script_every("getRealtimeToken", standin::Reply::error(503, "indisponible"));
    server.script_every("transcribe", standin::Reply::error(503, "indisponible"));
    start();
    press_key();
    for (int i = 0; i < 6; ++i) speak();
    press_key();
    // The three attempts at the recording wait 2, 4 and 6 s between them.
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(500));
        return std::holds_alternative<widget::Notice>(phase());
    }));
    EXPECT_EQ(std::get<widget::Notice>(phase()).message, "Transcription impossible (réseau ?)");
    EXPECT_EQ(kept_copies(), 0u);
    EXPECT_EQ(server.count("transcribe"), 3u);
}

TEST_F(LiveTest, CancelWritesAndKeepsNothingAndItsWordsNeverReachTheNextTake) {
    server.realtime().script_take({.interims = {"Patient A"}, .final = "Patient A, la suite."});
    start_with_session();
    press_key();
    for (int i = 0; i < 4; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == "Patient A"; }));
    flow::cancel_recording(app);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_FALSE(live_text());
    ASSERT_TRUE(eventually([&] { return !microphone->open_now(); })) << "the cancelled take let the microphone go";

    press_key();
    ASSERT_TRUE(second_session_installed())
        << "the session that heard the cancelled take is gone: the next take opens its own";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text});
    EXPECT_EQ(server.count("transcribe"), 0u);
    EXPECT_EQ(kept_copies(), 0u);
    EXPECT_EQ(server.count("formatRadiologyTake"), 1u);
}

TEST_F(LiveTest, AFinalThatMissedItsDeadlineNeverReachesTheNextTake) {
    ASSERT_NO_FATAL_FAILURE(stop_before_the_final());
    // The relay's pieces get 9.5 s for their last final; the interim text stands in for it.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(9500)));
    clock.advance(std::chrono::milliseconds(9500));
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector<std::string>{"Le rein droit"});
    ASSERT_TRUE(idle_again());

    press_key();
    ASSERT_TRUE(second_session_installed()) << "the session that still owed a final is gone";
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 2; }));
    EXPECT_EQ(pasted()[1], final_text);
    EXPECT_EQ(server.count("transcribe"), 0u) << "the second take's text came live";
}

// The service answers a bracket twice, the second time only as the next take begins, perhaps another patient's:
// that take neither shows nor writes those words, and its own come from its recording.
TEST_F(LiveTest, ASecondFinalOfATakeNeverReachesTheNextTake) {
    server.realtime().script_take(
        {.interims = {"Patient A"}, .final = "Patient A, le foie.", .late_final = "Patient A, la rate."});
    start_with_session();
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector<std::string>{"Patient A, le foie."});
    ASSERT_TRUE(idle_again());

    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 2; }));
    EXPECT_EQ(pasted()[1], standin::scripted_transcript);
    auto shown = shown_live_texts(shell);
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](const std::string& text) {
        return text.find("la rate") != std::string::npos;
    })) << "the next take never shows the words of the one before";
    EXPECT_EQ(server.realtime().connections().size(), 1u) << "the session still serves the takes";
}

// The doctor quits while the take is still being written: the quit cuts the wait for its last final short, and the
// take, written with the words shown, is still kept in its consultation before the agent goes.
TEST_F(LiveTest, ATakeStillBeingWrittenAtTheQuitIsKept) {
    ASSERT_NO_FATAL_FAILURE(stop_before_the_final());
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(9500))) << "the take waits for its final";
    run_while_time_passes(clock, [&] { live::controller_of(app)->shutdown(); });
    auto kept = server.store().with([](const standin::Store& store) {
        return std::any_of(store.reports.begin(), store.reports.end(), [](const auto& report) {
            return json::string_at(report.second, "content").value_or("").find("Le rein droit") != std::string::npos;
        });
    });
    EXPECT_TRUE(kept) << "the take's consultation holds it";
}

// The doctor quits while still dictating: nothing is written as the agent goes, but the recording waits in the vault
// for the next start, as an ordinary take's does.
// Its consultation lives in memory alone: the copy names its title, which a report that the server lacks by the
// delivery at the next start takes.
TEST_F(LiveTest, ATakeStillRecordingAtTheQuitKeepsItsRecording) {
    start_with_session();
    auto id = consultation::start_titled(app, "Dupont");
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == interim; }));
    run_while_time_passes(clock, [&] { wiring::stop(app); });
    EXPECT_EQ(kept_copies(), 1u);
    for (const auto& copy : vault::list_metadata(*vault::dir())) {
        auto metadata = vault::read_meta(copy.stem().string());
        EXPECT_EQ(json::string_at(metadata, "reportId"), id);
        EXPECT_EQ(json::string_at(metadata, "title"), "Dupont");
    }
    EXPECT_FALSE(live::controller_of(app)->taking());
    EXPECT_FALSE(live_text());
    EXPECT_TRUE(pasted().empty());
}

// The quit comes as the take cut short by it is pasted: the agent goes only once that paste, which holds the agent,
// has ended, as it does at every quit.
TEST_F(LiveTest, TheQuitWaitsForThePasteOfATakeItCutShort) {
    Valve paste;
    desktop->on_paste = [&paste] { paste.pass(); };
    ASSERT_NO_FATAL_FAILURE(stop_before_the_final());
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(9500))) << "the take waits for its final";
    std::atomic<bool> gone{false};
    std::thread quitting([&] {
        run_while_time_passes(clock, [&] {
            flow::stop_all(app);
            wiring::stop(app);
        });
        gone = true;
    });
    ASSERT_TRUE(paste.await_request()) << "the take is being pasted";
    EXPECT_FALSE(quorvel::testing::eventually([&] { return gone.load(); }, std::chrono::seconds(2)))
        << "the agent went during the paste";
    paste.open();
    quitting.join();
    EXPECT_EQ(pasted(), std::vector<std::string>{"Le rein droit"});
}

// A piece answered, then the connection lost under the next one: what was shown of it stands as a final that
// answers no piece, so the take still waits for the new session's answer to its last words, and that answer never
// goes to the next take, perhaps another patient's.
TEST_F(LiveTest, TheLastWordsAfterALostConnectionStayWithTheirTake) {
    server.realtime().script_take({.interims = {}, .final = "Première phrase."});
    server.realtime().script_take({.interims = {"Deuxième phrase"}, .final = std::nullopt});
    server.realtime().script_take({.interims = {}, .final = "Fin de la première prise."});
    start_with_session();
    press_key();
    speak();
    for (int i = 0; i < 41; ++i) silence();  // The relay's first piece ends.
    ASSERT_TRUE(eventually([&] { return live_text() == "Première phrase."; }));
    server.realtime().script_trouble({.after_audio = audio_on(1).size() + 2, .kind = standin::LiveTrouble::Kind::drop});
    speak();
    ASSERT_TRUE(eventually([&] { return live_text() == "Première phrase. Deuxième phrase"; }));
    speak();
    ASSERT_TRUE(second_session_installed()) << "a new session opened under the take";
    for (int i = 0; i < 4; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector<std::string>{"Première phrase. Deuxième phrase Fin de la première prise."});
    ASSERT_TRUE(idle_again());

    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 2; }));
    EXPECT_EQ(pasted()[1], final_text) << "the next take holds only its own words";
}

// The connection fails while a cut piece's words are still to come: the new session never answers them, so the
// whole recording is transcribed rather than the take going in without them.
TEST_F(LiveTest, APieceWhoseWordsTheLostConnectionTookIsFoundInTheRecording) {
    ASSERT_NO_FATAL_FAILURE(cut_a_piece_left_unanswered(
        {{.interims = {"Deuxième phrase"}, .final = std::nullopt}, {.interims = {}, .final = "Fin de la prise."}}));
    ASSERT_NO_FATAL_FAILURE(lose_the_connection_and_stop());
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{std::string(standin::scripted_transcript)}) << "the recording's transcript";
}

// The connection drops under the piece being spoken before the service showed a word of it: the new session hears
// only what follows, so the whole recording is transcribed rather than the take going in without those words.
TEST_F(LiveTest, WordsTheLostConnectionTookBeforeAnyWasShownAreFoundInTheRecording) {
    server.realtime().script_take({.interims = {}, .final = std::nullopt});
    server.realtime().script_take({.interims = {}, .final = "Fin de la prise."});
    start_with_session();
    press_key();
    ASSERT_NO_FATAL_FAILURE(lose_the_connection_and_stop());
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{std::string(standin::scripted_transcript)}) << "the recording's transcript";
}

// A cut piece's final has still not come when the wait for the last ones ends, and the last piece's answer took
// the words shown for it away: they are not in the live text, so the whole recording is transcribed rather than
// the take going in without them.
TEST_F(LiveTest, APieceWhoseFinalNeverCameIsFoundInTheRecording) {
    ASSERT_NO_FATAL_FAILURE(cut_a_piece_left_unanswered({{.interims = {}, .final = "Fin de la prise."}}));
    for (int i = 0; i < 4; ++i) speak();
    press_key();
    ASSERT_TRUE(eventually([&] { return live_text() == "Fin de la prise."; })) << live_text().value_or("(none)");
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::milliseconds(9500)));
    clock.advance(std::chrono::milliseconds(9500));
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{std::string(standin::scripted_transcript)}) << "the recording's transcript";
}

// The relay cuts a take into pieces at pauses, and the voice behind each piece judges its final.
TEST_F(LiveTest, APieceAnsweredWithNothingLeavesTheNextPieceItsOwnVoice) {
    const std::string fourteen = "Le foie est de taille normale et homogène, sans lésion focale visible ce jour.";
    server.realtime().script_take({.interims = {}, .final = ""});  // A cough.
    server.realtime().script_take({.interims = {}, .final = fourteen});
    start_with_session();
    press_key();
    speak();
    for (int i = 0; i < 41; ++i) silence();  // Ten seconds of piece, then a pause: the relay's piece ends.
    ASSERT_TRUE(eventually([&] { return kinds_on(1).back() == Kind::activity_end; })) << "the first piece was cut";
    for (int i = 0; i < 12; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{fourteen}) << "three seconds of voice carry fourteen words";
}

// The doctor opens the next patient's consultation while still dictating for the first: the take's text is the
// first patient's, and the next one's report stays empty.
TEST_F(LiveTest, ATakeIsKeptInTheConsultationItBeganInWhenThePatientChangesMidTake) {
    start_with_session();
    auto first = consultation::start_titled(app, "Premier patient");
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    auto next = consultation::start_titled(app, "Patient suivant");
    press_key();
    ASSERT_TRUE(pasted_once());
    auto content = [&](const std::string& id) {
        return server.store().with([&](const standin::Store& store) {
            auto report = store.reports.find(id);
            return report == store.reports.end() ? std::string()
                                                 : json::string_at(report->second, "content").value_or("");
        });
    };
    EXPECT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(200));
        shell.run_posted();
        return content(first).find(standin::scripted_live_final) != std::string::npos;
    })) << "the first patient's report holds the take";
    EXPECT_EQ(content(next), "") << "the next patient's report holds nothing of it";
    EXPECT_EQ(consultation::current_id(app), next) << "and the doctor stays with the next patient";
}

// The take began in an empty new consultation, which went when the doctor opened the next patient's mid-take:
// the take gets a report of its own, the next patient's holds nothing of it and stays the one open.
TEST_F(LiveTest, ATakeWhoseEmptyConsultationWentNeverLandsInTheOneOpenedMeanwhile) {
    log::Capture capture;
    start_with_session();
    auto next = consultation::start_titled(app, "Patient suivant");
    consultation::new_draft(app, false);
    auto draft = consultation::current_id(app);
    ASSERT_TRUE(draft && *draft != next);
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(consultation::switch_to(app, next));
    ASSERT_FALSE(consultation::with(app, *draft, [](consultation::Consultation&) { return true; }))
        << "the empty draft went";
    press_key();
    ASSERT_TRUE(pasted_once());
    auto holding_the_take = [&] {
        return server.store().with([&](const standin::Store& store) {
            std::vector<std::string> ids;
            for (const auto& [id, report] : store.reports)
                if (json::string_at(report, "content").value_or("").find(standin::scripted_live_final) !=
                    std::string::npos)
                    ids.push_back(id);
            return ids;
        });
    };
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(200));
        shell.run_posted();
        return !holding_the_take().empty();
    })) << capture.text();
    auto holders = holding_the_take();
    EXPECT_EQ(std::count(holders.begin(), holders.end(), next), 0) << "the next patient's report holds nothing of it";
    EXPECT_EQ(consultation::current_id(app), next) << "and the doctor stays with the next patient";
}

// A take that writes nothing keeps its audio for the patient it was dictated for, not the one opened meanwhile.
TEST_F(LiveTest, AKeptTakeBelongsToTheConsultationItBeganIn) {
    server.realtime().script_take(
        {.interims = {}, .final = "Un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze."});
    start_with_session();
    auto first = consultation::start_titled(app, "Premier patient");
    press_key();
    speak();
    for (int i = 0; i < 5; ++i) silence();
    (void)consultation::start_titled(app, "Patient suivant");
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }));
    auto kept = vault::list_metadata(*vault::dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(vault::report_of(kept.front().stem().string()), first);
}

}  // namespace
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// A start while a take records would reset its words; one while the last take is still written would have that
// take's outcome shown over the new recording. Both are refused, and the take ends as it would have.
TEST_F(LiveTest, NoTakeStartsWhileAnotherRecordsOrIsStillBeingWritten) {
    server.on("formatRadiologyTake", valve.holding([](const standin::Request& request) {
        return standin::Reply::json({{"text", json::string_at(request.json(), "take").value_or("")}});
    }));
    start_with_session();
    auto& live = *live::controller_of(app);
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == interim; }));
    EXPECT_FALSE(live.start(app)) << "while the take records";
    EXPECT_EQ(live_text(), interim) << "its words stay";

    press_key();
    ASSERT_TRUE(valve.await_request()) << "the take is being formatted";
    // Another feature's late card takes the widget meanwhile: a press there would start a take.
    widget::set_phase(app, widget::Failed{"Une autre panne", std::nullopt});
    EXPECT_FALSE(live.start(app)) << "while the last take is still being written";
    valve.open();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text});
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
}

// The stopped take's text leaves the widget a moment before its outcome shows: a take begun in that moment would
// have that outcome laid over its recording, and the end of the older stop would clear the guard of its own.
TEST_F(LiveTest, NoTakeStartsBetweenTheHidingOfTheLastTakesTextAndItsOutcome) {
    start_with_session();
    auto& live = *live::controller_of(app);
    std::atomic<bool> held{false};
    std::promise<void> release;
    auto& hooks = app.state<flow::State>().hooks;
    hooks.before_insert = [&held, released = release.get_future().share(), previous = hooks.before_insert](App& app) {
        held = true;
        released.wait();
        if (previous) previous(app);
    };
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == interim; }));
    press_key();
    ASSERT_TRUE(eventually([&] { return held.load(); })) << "the take's text is hidden and its insertion begins";
    EXPECT_FALSE(live_text());
    EXPECT_FALSE(live.start(app)) << "while the last take's outcome is still to show";
    release.set_value();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text});
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_TRUE(eventually([&] { return live.start(app).has_value(); })) << "and once it shows, the next take starts";
}

// A late card of other work laid over the live take's « Recording » never keeps the press from ending the take.
TEST_F(LiveTest, ALiveTakeCoveredByAnotherCardIsStoppedByThePressAndWritten) {
    start_with_session();
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    ASSERT_TRUE(eventually([&] { return live_text() == interim; }));
    widget::set_phase(app, widget::Done{"Inséré · Mousepad"});
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text});
    EXPECT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_FALSE(live::controller_of(app)->taking());
}

// Signed out during a take: its recording waits on the disk for the account it was dictated under, whether the
// service heard it live or not, and a take left without text says why.
TEST_F(LiveTest, ATakeStoppedAfterASignOutKeepsItsRecordingForItsAccount) {
    std::optional<std::string> account;
    auto sign_out = [&] {
        account = AgentConfig::load().account;
        ASSERT_TRUE(account) << "the agent knows whom it dictates for";
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"textField", "transcript"}, {"apiToken", nullptr}}));
    };
    start_with_session();
    // The agent learns the account from the server as it starts: a take begun before that has none to keep.
    ASSERT_TRUE(eventually([] { return AgentConfig::load().account.has_value(); }));
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    sign_out();
    press_key();
    ASSERT_TRUE(pasted_once()) << "the words heard live are written";
    ASSERT_TRUE(eventually([&] { return kept_copies() == 1; })) << "and the recording is kept";
    ASSERT_TRUE(idle_again());

    ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                       {{"textField", "transcript"}, {"account", *account}}));
    server.realtime().script_take({.interims = {}, .final = std::nullopt});
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    sign_out();
    press_key();
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(500));
        return std::holds_alternative<widget::Failed>(phase());
    })) << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message, flow::not_signed_in);
    EXPECT_EQ(kept_copies(), 2u);
    auto folder = vault::dir();
    ASSERT_TRUE(folder);
    for (const auto& copy : vault::list_metadata(*folder))
        EXPECT_EQ(vault::read_meta(copy.stem().string())["account"], *account);
}

// Someone switched accounts in the web application while a take was dictated: the take's note and audio belong to
// the account it was dictated under, never to the one the server serves at its stop. The recording waits on the
// disk for that account's session, whether the take was heard live, its text going in at the caret, which is
// local to the screen, or the stop kept the recording of a take that heard only invented words.
class TakeUnderAnotherAccount : public LiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TakeUnderAnotherAccount, WaitsOnTheDiskForIt) {
    bool heard = GetParam();
    if (!heard)
        server.realtime().script_take(
            {.interims = {}, .final = "Un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze."});
    start_with_session();
    // The server's first naming of the session's account, at the start, comes before the switches below.
    ASSERT_TRUE(eventually([] { return AgentConfig::load().named_account.has_value(); }));
    work_for("a@x.ch");
    press_key();
    // The take began for a@x.ch, which the warm-up's session does not serve: the take is heard live only once its
    // own session opened, and a stop before then keeps the recording unheard.
    ASSERT_TRUE(eventually([&] { return session_installed(); })) << "the take's own session opened";
    for (int i = 0; i < 8; ++i) speak(heard || i == 0 ? 0.25f : 0.0f);
    auto kept_by_the_server = [&] {
        return server.count("setReport") + server.count("setReportAudio") + server.count(standin::upload_route) +
               server.count("linkReportPage");
    };
    auto before = kept_by_the_server();
    auto formatted = server.count("formatRadiologyTake");
    work_for("b@x.ch");
    press_key();
    if (heard) {
        ASSERT_TRUE(pasted_once()) << "the words heard live are written";
        EXPECT_EQ(pasted(), std::vector{final_text});
    }
    EXPECT_TRUE(eventually([&] { return kept_copies() == 1; })) << "the recording waits on the disk";
    if (heard) {
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
            << "shown as kept: " << widget::log_name(phase());
        EXPECT_EQ(std::get<widget::Failed>(phase()).message,
                  "Rien n'a été envoyé à Quorvel : cette dictée est faite pour le compte de a@x.ch. Son audio est "
                  "gardé sur ce poste et sera envoyé quand vous travaillerez de nouveau sur ce compte.");
    } else {
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Notice>(phase()); }));
    }
    EXPECT_EQ(kept_by_the_server(), before) << "the take was kept under the other account";
    EXPECT_EQ(server.count("formatRadiologyTake"), formatted) << "the take was formatted for the other account";
    auto folder = vault::dir();
    ASSERT_TRUE(folder);
    auto copies = vault::list_metadata(*folder);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vault::read_meta(copies.front().stem().string())["account"], "a@x.ch");
}

INSTANTIATE_TEST_SUITE_P(LiveTest, TakeUnderAnotherAccount, ::testing::Bool());

// The same take, whose text is still going in at the caret when its keeping finds that the server serves another
// account: once the text went in, the widget still says that nothing was sent, never « Inséré » alone.
TEST_F(LiveTest, ATakeKeptForItsAccountStillSaysSoOnceItsPasteEnds) {
    start_with_session();
    ASSERT_TRUE(eventually([] { return AgentConfig::load().named_account.has_value(); }));
    work_for("a@x.ch");
    press_key();
    ASSERT_TRUE(eventually([&] { return session_installed(); })) << "the take's own session opened";
    for (int i = 0; i < 8; ++i) speak();
    // A route that holds the insertion until the test lets it go on, and then leaves the text to the paste.
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    auto& routes = app.state<flow::State>().hooks.routes;
    routes.insert(routes.begin(), [held, released = release->get_future().share()](App&, const flow::Paste&,
                                                                                   const flow::Context&, bool) {
        *held = true;
        released.wait();
        return flow::RouteAnswer{};
    });
    work_for("b@x.ch");
    press_key();
    ASSERT_TRUE(eventually([&] { return held->load() && kept_copies() == 1; }))
        << "the recording waits on the disk for its account while the text goes in";
    release->set_value();
    ASSERT_TRUE(pasted_once());
    auto logged_inserted = [&] {
        for (const auto& line : log_lines())
            if (line.value("mode", "") == "radiology_live" && line.value("outcome", "").starts_with("inserted"))
                return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return logged_inserted() && !std::holds_alternative<widget::Inserting>(phase()); }))
        << "the insertion ended";
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(phase())) << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Rien n'a été envoyé à Quorvel : cette dictée est faite pour le compte de a@x.ch. Son audio est gardé "
              "sur ce poste et sera envoyé quand vous travaillerez de nouveau sur ce compte.");
}

// No word of the take came live, and the server came to serve another account before its stop: the recording is
// never transcribed under that account's session, whose words it would write in front of the doctor. It waits on
// the disk for the account it was dictated for, and the card says that nothing was sent.
TEST_F(LiveTest, ARecordingOfAnotherAccountIsNeverTranscribedUnderTheSessionServingItNow) {
    server.script_every("getRealtimeToken", standin::Reply::error(503, "indisponible"));
    start();
    ASSERT_TRUE(eventually([] { return AgentConfig::load().named_account.has_value(); }))
        << "the server named the session's account";
    work_for("a@x.ch");
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    work_for("b@x.ch");
    press_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }))
        << widget::log_name(phase());
    EXPECT_EQ(std::get<widget::Failed>(phase()).message,
              "Rien n'a été envoyé à Quorvel : cette dictée est faite pour le compte de a@x.ch. Son audio est gardé "
              "sur ce poste et sera envoyé quand vous travaillerez de nouveau sur ce compte.");
    EXPECT_EQ(server.count("transcribe"), 0u);
    EXPECT_TRUE(pasted().empty());
    auto folder = vault::dir();
    ASSERT_TRUE(folder);
    auto copies = vault::list_metadata(*folder);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vault::read_meta(copies.front().stem().string())["account"], "a@x.ch");
}

// The doctor acted for changed in the web application, or another doctor signed in on this computer, since the
// live session opened: the next take is heard through a session and a token got for the doctor it is dictated
// for, never through the first doctor's, which the relay would hear under that doctor's account.
TEST_F(LiveTest, ATakeIsNeverHeardThroughTheSessionOfTheDoctorBefore) {
    auto bearers = std::make_shared<Guarded<std::vector<std::string>>>();
    server.on("getRealtimeToken", tokens_noting(bearers), standin::Access::open);
    start_with_session();
    ASSERT_TRUE(eventually([] { return AgentConfig::load().account.has_value(); }));
    struct Case {
        std::string what;
        std::function<void()> change;
        std::string bearer;
    };
    std::size_t sessions = 1;
    for (const auto& [what, change, bearer] :
         {Case{"acting for another doctor", [&] { work_for("b@x.ch"); }, "Bearer " + server.token()},
          Case{"another doctor signed in", [&] { sign_in_as("c@x.ch"); }, "Bearer jeton-de-c@x.ch"}}) {
        change();
        press_key();
        ASSERT_TRUE(live::controller_of(app)->taking()) << what;
        ++sessions;
        EXPECT_TRUE(eventually([&] { return server.realtime().connections().size() == sessions; })) << what;
        EXPECT_EQ(server.count("getRealtimeToken"), sessions) << what;
        EXPECT_EQ(bearers->with([](std::vector<std::string>& seen) { return seen.back(); }), bearer) << what;
        flow::cancel_recording(app);
    }
}

// A session still opening for the doctor before when another doctor signs in and begins a take: the take's start
// had no session to set aside, so the session, once open, is refused, and the take is heard through its own.
TEST_F(LiveTest, ASessionOpenedForTheDoctorBeforeNeverHearsTheTakeBegunMeanwhile) {
    auto bearers = std::make_shared<Guarded<std::vector<std::string>>>();
    server.on("getRealtimeToken", valve.holding(tokens_noting(bearers)), standin::Access::open);
    start();
    live::controller_of(app)->warm_up(app);
    ASSERT_TRUE(valve.await_request()) << "the session opens for the first doctor";
    sign_in_as("c@x.ch");
    press_key();
    ASSERT_TRUE(live::controller_of(app)->taking());
    speak();
    valve.open();
    ASSERT_TRUE(eventually([&] { return server.count("getRealtimeToken") == 2 && session_installed(); }))
        << "the take opened its own session";
    EXPECT_EQ(bearers->with([](std::vector<std::string>& seen) { return seen; }),
              (std::vector<std::string>{"Bearer " + server.token(), "Bearer jeton-de-c@x.ch"}));
    EXPECT_TRUE(eventually([&] { return audio_on(2).size() == 1; })) << "the take's voice went to its own session";
    EXPECT_TRUE(audio_on(1).empty()) << "nothing of the take reached the first doctor's session";
}

// The token is the server's answer, whatever the service then makes of it: the next opening uses it again.
TEST_F(LiveTest, ATokenFetchedForAFailedConnectionServesTheNextOne) {
    server.on("getRealtimeToken", [&server = server](const standin::Request& request) {
        if (json::bool_at(request.json(), "fallback") == true) return standin::Reply::error(503, "indisponible");
        return standin::Reply::json({{"provider", "gemini"},
                                     {"engine", "gemini"},
                                     {"wsUrl", server.realtime().direct_url()},
                                     {"session", json::Json::object()}});
    });
    server.realtime().refuse_next(1);
    // The templates' arrival opens the session ahead of the first take, as in plain dictation: refused here.
    start();
    auto& live = *live::controller_of(app);
    auto opening = [&] { return live.live().with([](const live::Record& record) { return record.connecting; }); };
    ASSERT_TRUE(eventually([&] { return server.count("getRealtimeToken") == 2 && !opening(); }));
    ASSERT_FALSE(session_installed());
    live.warm_up(app);
    ASSERT_TRUE(eventually([&] { return session_installed(); }));
    EXPECT_EQ(server.count("getRealtimeToken"), 2u) << "the first token and its fallback, asked once each";
}

}  // namespace
}  // namespace quorvel::testing
