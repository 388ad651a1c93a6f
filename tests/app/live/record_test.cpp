// The live record against the stand-in's realtime service on loopback: what a session that dies under a take
// leaves to the take.
#include "app/live/record.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/standin.hpp"

namespace quorvel::live {
namespace {

using standin::LiveTrouble;

// Waits for the next event; a session that falls silent fails the test instead of hanging it.
std::optional<LiveEvent> next(Receiver<LiveEvent>& events) {
    return events.receive_until(real_clock(), real_clock().now() + std::chrono::seconds(10));
}

class LiveRecordTest : public testing::StandinTest {
protected:
    LiveSession connect() {
        auto session = LiveSession::connect({server.realtime().direct_url(), json::Json(), false}, sender);
        if (!session) ADD_FAILURE() << session.error().text();
        return std::move(*session);
    }

    Sender<LiveEvent> sender;
    Receiver<LiveEvent> receiver;
    void SetUp() override { std::tie(sender, receiver) = channel<LiveEvent>(); }
};

// A warm-up can put a new session in place of one that died before its pump heard of it; that pump then stops at
// the new number without a word. The words the dead session showed must stay in the take, and its final, which
// never comes now, must send the stop to the recording.
TEST_F(LiveRecordTest, ASessionReplacedBeforeItsFailureWasHeardLeavesItsWordsAndWhatItOwed) {
    server.realtime().script_take({.interims = {"Le foie"}, .final = std::nullopt});
    server.realtime().script_trouble({.after_audio = 1, .kind = LiveTrouble::Kind::drop});
    Record record;
    record.taking = true;
    auto now = real_clock().now();
    (void)record.install(connect(), now);
    ASSERT_TRUE(record.session->send_audio(std::string(640, '\x10')));
    ASSERT_TRUE(record.session->end_take());
    ++record.owed;  // As the stop counts the take's end.

    auto shown = next(receiver);
    ASSERT_TRUE(shown && std::holds_alternative<event::Interim>(*shown));
    record.interim = std::get<event::Interim>(*shown).text;  // As the pump shows it.
    auto failed = next(receiver);
    ASSERT_TRUE(failed && std::holds_alternative<event::Failed>(*failed)) << "the session died";

    (void)record.install(connect(), now);
    EXPECT_EQ(record.text_from(0), "Le foie") << "the words shown stay";
    EXPECT_TRUE(record.finals == std::vector<std::string>{"Le foie"}) << "as a final of their own";
    EXPECT_TRUE(record.voice_unanswered) << "the final it owed is only in the recording";
    EXPECT_EQ(record.owed, 0u) << "the new session owes nothing";
}

// The stop waits for the finals that can still come, and no longer. A session that can send no more, its failure
// not heard yet, never received the end of the take: nothing answers the words it showed, which are only in the
// recording. A session still sending may yet answer them, and is waited for.
TEST_F(LiveRecordTest, TheStopWaitsForNoFinalFromASessionThatCouldNotSendTheEndOfTheTake) {
    server.realtime().script_take({.interims = {"Le foie"}, .final = std::nullopt});
    server.realtime().script_trouble({.after_audio = 2, .kind = LiveTrouble::Kind::drop});
    Record record;
    record.taking = true;
    (void)record.install(connect(), real_clock().now());
    const std::string chunk(640, '\x10');
    ASSERT_TRUE(record.session->send_audio(chunk));
    auto shown = next(receiver);
    ASSERT_TRUE(shown && std::holds_alternative<event::Interim>(*shown));
    record.interim = std::get<event::Interim>(*shown).text;  // As the pump shows it.
    EXPECT_FALSE(record.finals_settled()) << "the session still sends: the final of these words may come";

    // The connection drops; the failure is not handed to the record, as when the pump has not heard it yet.
    ASSERT_TRUE(record.session->send_audio(chunk));
    ASSERT_TRUE(testing::eventually([&] {
        (void)record.session->send_audio(chunk);
        return !record.session->is_open();
    })) << "the session can send no more";
    EXPECT_FALSE(record.end_for_stop()) << "outside piece mode";
    EXPECT_EQ(record.owed, 0u) << "no final answers an end that never left";
    EXPECT_TRUE(record.voice_unanswered) << "the take's voice goes to the recording";
    EXPECT_TRUE(record.finals_settled());
    EXPECT_EQ(record.text_from(0), "Le foie") << "the words shown stay in the take";
}

// A session can die under the stop before its pump has heard what it said: the stop waits for nothing from it, and
// its pump still holds words of the take. The take's end retires it, so that its pump stops at its next event and
// none of those words lands in the next take, perhaps another patient's.
TEST_F(LiveRecordTest, ASessionThatDiedUnderTheStopSaysNothingIntoTheNextTake) {
    server.realtime().script_take({.interims = {"Le foie"}, .final = std::nullopt});
    server.realtime().script_trouble({.after_audio = 2, .kind = LiveTrouble::Kind::drop});
    Record record;
    record.taking = true;
    auto number = record.install(connect(), real_clock().now());
    const std::string chunk(640, '\x10');
    ASSERT_TRUE(record.session->send_audio(chunk));
    ASSERT_TRUE(testing::eventually([&] {
        (void)record.session->send_audio(chunk);
        return !record.session->is_open();
    })) << "the session can send no more";
    (void)record.end_for_stop();
    ASSERT_TRUE(record.finals_settled()) << "the stop waits for nothing more";
    ASSERT_FALSE(record.late()) << "nothing owed, nothing shown: the pump heard nothing yet";

    record.close_take();
    EXPECT_FALSE(record.session) << "the dead session does not outlive its take";
    EXPECT_NE(record.generation, number) << "its pump stops at its next event";
    auto held = next(receiver);
    ASSERT_TRUE(held && std::holds_alternative<event::Interim>(*held)) << "the pump still held the take's words";
    EXPECT_EQ(std::get<event::Interim>(*held).text, "Le foie");
}

// A session that answered all it owed stays for the next take, which streams without a new connection.
TEST_F(LiveRecordTest, ASessionThatAnsweredTheWholeTakeServesTheNextOne) {
    server.realtime().script_take({.interims = {"Le foie"}, .final = "Le foie est normal."});
    Record record;
    record.taking = true;
    auto number = record.install(connect(), real_clock().now());
    ASSERT_TRUE(record.session->send_audio(std::string(640, '\x10')));
    ASSERT_TRUE(record.session->end_take());
    ++record.owed;  // As the stop counts the take's end.
    for (auto event = next(receiver); event; event = next(receiver)) {
        if (auto* final = std::get_if<event::Final>(&*event)) {
            record.finals.push_back(final->text);
            --record.owed;  // As the pump counts it.
            break;
        }
    }
    ASSERT_EQ(record.owed, 0u) << "the final came";

    record.close_take();
    EXPECT_TRUE(record.session && record.session->is_open()) << "the session stays";
    EXPECT_EQ(record.generation, number) << "and its pump with it";
    EXPECT_TRUE(record.finals.empty() && !record.taking) << "the take is over";
}

}  // namespace
}  // namespace quorvel::live
