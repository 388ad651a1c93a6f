// The realtime session against the stand-in's realtime service on loopback.
#include "core/live/session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "core/api/account_functions.hpp"
#include "pcm.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"

namespace quorvel::live {
namespace {

using json::Json;
using standin::LiveAnswer;
using standin::LiveKind;
using standin::LiveTrouble;

// Waits for the next event; a session that falls silent fails the test instead of hanging it.
std::optional<LiveEvent> next(Receiver<LiveEvent>& events) {
    // An empty optional comes back both when the channel has ended and when ten real seconds have
    // passed, so a caller can't tell the two apart. The wait uses the real clock even in the test
    // that gives the session a TestClock.
    return events.receive_until(real_clock(), real_clock().now() + std::chrono::seconds(10));
}

// Folds the kind and the text of an event into one string, so that a single comparison checks
// both. An empty optional becomes "nothing", which lets a test expect the end of the events in the
// same way.
std::string described(const std::optional<LiveEvent>& event) {
    if (!event) return "nothing";
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // An alternative added to LiveEvent needs a branch of its own here. Without a match
            // the lambda would run off its end with no string to return.
            if constexpr (std::is_same_v<E, event::Interim>) return "interim:" + e.text;
            if constexpr (std::is_same_v<E, event::Final>) return "final:" + e.text;
            if constexpr (std::is_same_v<E, event::Failed>) return "failed:" + e.message;
        },
        *event);
}

// Gives each test its own channel. A session sends through the sender it was handed while the
// fixture keeps one too, so the channel ends only after the session has let go and the test has
// also cleared `sender`.
class LiveSessionTest : public testing::StandinTest {
protected:
    // The last field tells the relay from the direct service. The relay token's session value is
    // an empty object, the direct one's is null; neither holds a "setup" key, so the session has
    // to supply one.
    LiveToken relay_token() { return {server.realtime().relay_url(), Json::object(), true}; }
    LiveToken direct_token() { return {server.realtime().direct_url(), Json(), false}; }

    LiveSession connect(const LiveToken& token) {
        auto session = LiveSession::connect(token, sender);
        if (!session) ADD_FAILURE() << session.error().text();
        return std::move(*session);
    }
    // Reads from the fixture's receiver, so it sees sessions opened on the fixture's sender. A
    // test that makes its own channel has to call next() on that one.
    std::string next_event() { return described(next(receiver)); }

    Sender<LiveEvent> sender;
    Receiver<LiveEvent> receiver;
    void SetUp() override {
        std::tie(sender, receiver) = channel<LiveEvent>();
        standin::install_account_functions(server);
    }
};

// No call opens a take: the first non-empty send_audio puts activity_start before its audio, and
// end_take sends activity_end. Two takes therefore give eight messages: the setup, then start,
// audio, audio, end, and start, audio, end.
TEST_F(LiveSessionTest, TheServiceSeesSetupThenEachTakeInItsBracket) {
    auto session = connect(relay_token());
    // The two chunks differ in loudness, so their bytes differ and a swapped order would show in
    // the comparisons of the received audio.
    auto first = testing::repeated(800, 12), second = testing::repeated(300, 12);
    ASSERT_TRUE(session.send_audio(first));
    ASSERT_TRUE(session.send_audio(second));
    EXPECT_TRUE(session.take_open());
    ASSERT_TRUE(session.end_take());
    // The second call succeeds but sends nothing. The list of kinds below would otherwise hold two
    // activity_end in a row.
    EXPECT_TRUE(session.end_take()) << "a second end has nothing to close";
    EXPECT_EQ(next_event(), "interim:Texte de remplacement");
    EXPECT_EQ(next_event(), std::string("final:") + std::string(standin::scripted_live_final));

    // The next take goes over the same socket.
    ASSERT_TRUE(session.send_audio(first));
    ASSERT_TRUE(session.end_take());
    EXPECT_EQ(next_event(), "interim:Texte de remplacement");
    EXPECT_EQ(next_event(), std::string("final:") + std::string(standin::scripted_live_final));

    // The service's lists are read after the second final has arrived, so the last take has gone
    // through by then.
    auto& service = server.realtime();
    EXPECT_EQ(service.kinds(),
              (std::vector{LiveKind::setup, LiveKind::activity_start, LiveKind::audio, LiveKind::audio,
                           LiveKind::activity_end, LiveKind::activity_start, LiveKind::audio, LiveKind::activity_end}));
    auto received = service.received();
    EXPECT_EQ(received[0].value, default_setup()) << "the token's session value holds no setup of its own";
    // Index 0 is the setup and 1 the activity_start, so the two chunks of the first take are at 2
    // and 3.
    EXPECT_EQ(received[2].audio, first);
    EXPECT_EQ(received[3].audio, second);
    EXPECT_EQ(json::string_at(received[2].value["realtimeInput"]["audio"], "mimeType"), "audio/pcm;rate=16000");
    EXPECT_EQ(service.connections().size(), 1u);
    for (const auto& message : received) EXPECT_EQ(message.connection, 1u);
}

// An empty chunk is accepted as a success but starts nothing, so the end_take after it has nothing
// to close. The service sees one bracket, that of the real chunk.
TEST_F(LiveSessionTest, AnEmptyChunkOpensNoTake) {
    auto session = connect(direct_token());
    EXPECT_TRUE(session.send_audio(""));
    EXPECT_FALSE(session.take_open());
    EXPECT_TRUE(session.end_take());
    ASSERT_TRUE(session.send_audio(testing::repeated(800, 2)));
    ASSERT_TRUE(session.end_take());
    EXPECT_EQ(next_event(), "interim:Texte de remplacement");
    EXPECT_EQ(next_event().substr(0, 6), "final:");
    EXPECT_EQ(server.realtime().kinds(),
              (std::vector{LiveKind::setup, LiveKind::activity_start, LiveKind::audio, LiveKind::activity_end}));
}

TEST_F(LiveSessionTest, ATokenWithASetupSendsItAsItIs) {
    // The extra key "z" shows that the token's setup is neither filtered nor merged with the
    // default one.
    Json own = {{"setup", {{"model", "models/autre"}, {"z", 1}}}};
    auto session = connect({server.realtime().direct_url(), own, false});
    // Makes sure a message has been recorded before received()[0] is read.
    ASSERT_TRUE(server.realtime().await_messages(1));
    EXPECT_EQ(server.realtime().received()[0].value, own);
}

TEST_F(LiveSessionTest, ReportsInterimsCleanedAndTheFinalAfterThem) {
    // Fillers are removed from interims and final alike. "euh le foie" becomes "le foie", and
    // "Euh, le foie est normal." loses its comma with the filler and then starts in lower case.
    server.realtime().script_take({.interims = {"euh le foie", "le foie est"}, .final = "Euh, le foie est normal."});
    auto session = connect(direct_token());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.send_audio(testing::repeated(800, 12)));
    ASSERT_TRUE(session.end_take());
    EXPECT_EQ(next_event(), "interim:le foie");
    EXPECT_EQ(next_event(), "interim:le foie est");
    EXPECT_EQ(next_event(), "final:le foie est normal.");
}

// A piece answered with nothing (a cough, a lone "euh") still gets its final, so that the next piece is not
// judged against the cough's voice.
TEST_F(LiveSessionTest, InPieceModeAnEmptyAnswerIsAnEmptyFinal) {
    for (bool relay : {true, false}) {
        SCOPED_TRACE(relay ? "relay" : "direct");
        // The two scripts are used up one per take: the first take gets "euh...", which cleans
        // down to nothing, and the second gets "Rate normale.".
        server.realtime().script_take({.interims = {}, .final = "euh..."});
        server.realtime().script_take({.interims = {}, .final = "Rate normale."});
        auto session = connect(relay ? relay_token() : direct_token());
        for (int take = 0; take < 2; ++take) {
            ASSERT_TRUE(session.send_audio(testing::repeated(800, 12)));
            ASSERT_TRUE(session.end_take());
        }
        // Over the relay the empty take arrives as a final without text. Over the direct service
        // it gives no event, so the first one read is already the second take's final. Both passes
        // share the fixture's channel, so each must read what it caused.
        if (relay) {
            EXPECT_EQ(next_event(), "final:");
        }
        EXPECT_EQ(next_event(), "final:Rate normale.");
    }
}

TEST_F(LiveSessionTest, EndsWithOneFailureWhenTheServiceInterrupts) {
    struct Case {
        LiveTrouble trouble;
        std::string failure;
    };
    // A go_away and a drop get a text of the session's own, while a close and an error pass on the
    // service's message. The trouble comes after two chunks, the number sent below, so both
    // interims are out and the final "jamais" is not.
    for (const auto& c : {
             Case{{.after_audio = 2, .kind = LiveTrouble::Kind::go_away}, "failed:session renouvelée"},
             Case{{.after_audio = 2, .kind = LiveTrouble::Kind::drop}, "failed:connexion fermée"},
             Case{{.after_audio = 2, .kind = LiveTrouble::Kind::close, .message = "trop long"}, "failed:trop long"},
             Case{{.after_audio = 2, .kind = LiveTrouble::Kind::error, .message = "Quota"}, "failed:Quota"},
         }) {
        SCOPED_TRACE(c.failure);
        // Each case has its own channel, so nothing left from one can be read in the next, and its
        // sender can be dropped here.
        auto [events, incoming] = channel<LiveEvent>();
        server.realtime().script_take({.interims = {"Le foie", "Le foie est"}, .final = "jamais"});
        server.realtime().script_trouble(c.trouble);
        auto session = LiveSession::connect(relay_token(), events);
        ASSERT_TRUE(session) << session.error().text();
        // Compared again at the end of the case: an interrupted session does not reconnect by
        // itself.
        std::size_t already = server.realtime().connections().size();
        ASSERT_TRUE(session->send_audio(testing::repeated(800, 12)));
        ASSERT_TRUE(session->send_audio(testing::repeated(800, 12)));
        // The interim that came before the interruption arrives first: the caller keeps it.
        EXPECT_EQ(described(next(incoming)), "interim:Le foie");
        EXPECT_EQ(described(next(incoming)), "interim:Le foie est");
        EXPECT_EQ(described(next(incoming)), c.failure);
        // Without the test's own sender, the next read can end as soon as the session has released
        // its copy.
        events = {};
        EXPECT_EQ(described(next(incoming)), "nothing") << "nothing follows a failure";
        EXPECT_EQ(server.realtime().connections().size(), already);
    }
}

TEST_F(LiveSessionTest, AnErrorThatOnlySaysNothingWasHeardKeepsTheSession) {
    // The kind of trouble is the same as in the "Quota" case, which ends the session. Here the
    // message "No audio" makes the difference: no failure is reported, the take still gets its
    // final and the session stays open.
    server.realtime().script_trouble({.after_audio = 1, .kind = LiveTrouble::Kind::error, .message = "No audio"});
    server.realtime().script_take({.interims = {}, .final = "ignoré"});
    server.realtime().script_take({.interims = {}, .final = "Suite."});
    auto session = connect(direct_token());
    ASSERT_TRUE(session.send_audio(testing::repeated(800, 2)));
    ASSERT_TRUE(session.end_take());
    EXPECT_EQ(next_event(), "final:ignoré");
    EXPECT_TRUE(session.is_open());
}

TEST_F(LiveSessionTest, ADroppedSessionSaysNothingMore) {
    // Held in an optional so that it can be destroyed before the events are read.
    auto session = std::make_optional(connect(direct_token()));
    ASSERT_TRUE(session->send_audio(testing::repeated(800, 2)));
    ASSERT_TRUE(session->end_take());
    session.reset();
    // The loop below runs until the channel ends, which needs this sender gone as well as the
    // session's. Interims and finals already queued are accepted, but dropping a session must not
    // be reported as a failure.
    sender = {};
    // The final that the service may still send never reaches a later take; the channel simply ends.
    while (auto event = next(receiver)) EXPECT_FALSE(std::holds_alternative<event::Failed>(*event));
}

// connect waits for the answer to its setup, so a refused setup is its own error and not a later
// event. The text is a prefix followed by the service's error object as JSON.
TEST_F(LiveSessionTest, ConnectFailsWithTheServicesSetupError) {
    server.realtime().answer_setup(standin::SetupAnswer::error);
    auto session = LiveSession::connect(direct_token(), sender);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), R"(dictée en direct : {"code":400,"message":"modèle inconnu"})");
    sender = {};
    EXPECT_EQ(next_event(), "nothing") << "the events sender is dropped on failure";
}

TEST_F(LiveSessionTest, ConnectGivesUpWhenTheSetupIsNeverAnswered) {
    server.realtime().answer_setup(standin::SetupAnswer::silence);
    TestClock clock;
    std::optional<ApiResult<LiveSession>> outcome;
    // connect blocks until the test clock moves, so it runs on another thread. `outcome` is read
    // after the join, once that thread has finished writing it.
    std::thread connecting([&] { outcome = LiveSession::connect(direct_token(), sender, clock); });
    ASSERT_TRUE(server.realtime().await_messages(1));  // the setup is flushed: its wait has begun
    // The clock may be advanced only once connect is waiting on it. An earlier advance could pass
    // before the limit is set, and the 9999 + 1 ms below would then fall short of it.
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(clock.await_waiters(1)) << "still waiting just before the limit";
    clock.advance(std::chrono::milliseconds(1));
    connecting.join();
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text(), "dictée en direct : pas de réponse");
}

TEST_F(LiveSessionTest, ARefusedConnectionNamesNoCredential) {
    // The capture starts before the connection, so that what is logged during the attempt is
    // searched for the credential as well as the error text.
    log::Capture log;
    server.realtime().refuse_next(1, 403);
    auto session = LiveSession::connect(relay_token(), sender);
    ASSERT_FALSE(session);
    auto text = session.error().text();
    EXPECT_EQ(text, fmt::format("connexion en direct : 127.0.0.1:{} : connexion refusée (HTTP 403)", server.port()));
    EXPECT_EQ(text.find(server.realtime().credential()), std::string::npos);
    EXPECT_EQ(log.text().find(server.realtime().credential()), std::string::npos);
}

TEST_F(LiveSessionTest, ARefusedConnectionAsksOnceForAFallbackToken) {
    auto client = testing::api_for(server);
    server.realtime().refuse_next(1);
    // Without a cached token open_session asks the server for one, here the relay's. When that
    // connection is refused it asks again with "fallback" set to true, and the first request
    // leaves the key out instead of sending false.
    auto opened = open_session(client, std::nullopt, sender);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->session.relay()) << "the fallback is the direct service";
    // `fetched` holds the token that worked, not the refused one, so a caller that keeps it starts
    // with the direct service.
    ASSERT_TRUE(opened->fetched);
    EXPECT_EQ(opened->fetched->url, server.realtime().direct_url());
    auto asked = server.received("getRealtimeToken");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(json::bool_at(asked[0].json(), "fallback"), std::nullopt);
    EXPECT_EQ(json::bool_at(asked[1].json(), "fallback"), true);
    // A refused attempt is not counted among the connections, so the one listed is the fallback.
    ASSERT_EQ(server.realtime().connections().size(), 1u);
    EXPECT_EQ(server.realtime().connections()[0].path, "/live/direct");

    ASSERT_TRUE(opened->session.send_audio(testing::repeated(800, 2)));
    ASSERT_TRUE(opened->session.end_take());
    EXPECT_EQ(next_event(), "interim:Texte de remplacement");
}

TEST_F(LiveSessionTest, ACachedTokenIsUsedWithoutAskingTheServer) {
    auto client = testing::api_for(server);
    auto token = api::realtime_token(client);
    ASSERT_TRUE(token) << token.error().text();
    auto opened = open_session(client, *token, sender);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->fetched);
    EXPECT_TRUE(opened->session.relay());
    // The single request is the test's own call above; open_session added none and so leaves
    // `fetched` empty.
    EXPECT_EQ(server.count("getRealtimeToken"), 1u);
    ASSERT_EQ(server.realtime().connections().size(), 1u);
    EXPECT_EQ(server.realtime().connections()[0].final_wait, "8000");
}

TEST_F(LiveSessionTest, BothRefusalsFailWithTheLastAndNoCredential) {
    log::Capture log;
    auto client = testing::api_for(server);
    // One refusal is for the first token and one for the fallback. The second failure is the one
    // returned, and no third token is asked for.
    server.realtime().refuse_next(2, 503);
    auto opened = open_session(client, std::nullopt, sender);
    ASSERT_FALSE(opened);
    EXPECT_EQ(server.count("getRealtimeToken"), 2u) << "one fallback, not more";
    EXPECT_EQ(server.realtime().refused(), 2u);
    EXPECT_NE(opened.error().text().find("HTTP 503"), std::string::npos);
    EXPECT_EQ(opened.error().text().find(server.realtime().credential()), std::string::npos);
    EXPECT_EQ(log.text().find(server.realtime().credential()), std::string::npos);
}

}  // namespace
}  // namespace quorvel::live
