// A take streamed while it records: segments leave during the take, the rest at its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
#include "app/reports/session.hpp"
#include "base/log.hpp"
#include "core/api/audio_functions.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/eventually.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// 250 ms of speech-like PCM16: never quiet, so that segments are cut at their longest.
std::string loud_chunk() {
    std::string bytes(8000, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        auto sample = static_cast<std::int16_t>((at / 2) % 2 ? 8000 : -8000);
        bytes[at] = static_cast<char>(sample & 0xff);
        bytes[at + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return bytes;
}

class SessionTest : public StandinTest {
protected:
    SessionTest() { standin::install_report_functions(server, {.clock = &clock}); }

    std::shared_ptr<reports::Session> session(reports::Session::SendSegment send = api::send_segment) {
        auto audio = api::AgentAudio::create(0, clock);
        audio.id = "audio-1";
        return std::make_shared<reports::Session>(app, api_for(server), "doc@example.org", audio,
                                                  ReportTemplate{.id = "t", .name = "T", .prompt = "p"}, "report-1",
                                                  std::move(send));
    }
    static void record(reports::Session& streamed, int seconds) {
        auto chunk = loud_chunk();
        for (int at = 0; at < seconds * 4; ++at) streamed.push(chunk);
    }
    std::vector<json::Json> segments_sent() const {
        std::vector<json::Json> sent;
        for (const auto& request : server.received("transcribeAudioSegment")) sent.push_back(request.json());
        return sent;
    }
    template <class Predicate>
    static bool eventually(Predicate done) {
        return testing::eventually(done);
    }

    TestClock clock;
    App app{clock};
    reports::State& state = app.manage<reports::State>();
};

TEST_F(SessionTest, A700SecondTakeSendsTwoSegmentsWhileRecordingAndTheLastAsFinal) {
    auto streamed = session();
    record(*streamed, 700);
    ASSERT_TRUE(eventually([&] { return segments_sent().size() == 2; }));
    for (const auto& sent : segments_sent()) EXPECT_EQ(sent["isFinal"], false);
    EXPECT_FALSE(streamed->retarget("report-2")) << "segments left under report-1";

    EXPECT_EQ(streamed->finish(), 3u);
    auto sent = segments_sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]["segmentIndex"], 2);
    EXPECT_EQ(sent[2]["isFinal"], true);
    EXPECT_EQ(sent[2]["storagePath"], "audios/doc@example.org/report-1/audio-1/segments/2.wav");
    EXPECT_EQ(state.sending_bytes.load(), 0u);
}

TEST_F(SessionTest, AShortTakeGoesWholeAtTheStopAndMayStillMove) {
    auto streamed = session();
    record(*streamed, 200);
    EXPECT_TRUE(streamed->retarget("report-2"));
    EXPECT_TRUE(segments_sent().empty());
    EXPECT_EQ(streamed->finish(), 1u);
    auto sent = segments_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["reportId"], "report-2");
    EXPECT_EQ(sent[0]["isFinal"], true);
    EXPECT_EQ(session()->finish(), 0u) << "a take without audio sends nothing";
}

// While placement decides where the take goes, a segment cut meanwhile waits, and leaves under the report that the
// take was moved to.
TEST_F(SessionTest, ASegmentCutWhileHeldLeavesUnderTheReportTheTakeMovedTo) {
    auto streamed = session();
    ASSERT_TRUE(streamed->hold());
    record(*streamed, 330);
    state.wait_all();
    EXPECT_TRUE(segments_sent().empty());
    EXPECT_TRUE(streamed->retarget("report-2"));
    streamed->release();
    ASSERT_TRUE(eventually([&] { return segments_sent().size() == 1; }));
    EXPECT_EQ(segments_sent()[0]["reportId"], "report-2");
    EXPECT_EQ(segments_sent()[0]["segmentIndex"], 0);
    EXPECT_FALSE(streamed->hold()) << "a segment has left";
    EXPECT_FALSE(streamed->retarget("report-3"));
    EXPECT_EQ(streamed->finish(), 2u);
}

TEST_F(SessionTest, ASegmentIsTriedTwiceAndOneBeyondTheBudgetIsNotSent) {
    log::Capture captured;
    server.script_next("transcribeAudioSegment", standin::Reply::error(500, "panne"));
    auto streamed = session();
    record(*streamed, 100);
    auto finishing = spawn("finish", [&](std::stop_token) { return streamed->finish(); });
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 2s));
    clock.advance(2s);
    EXPECT_EQ(*finishing.wait(), 1u);
    EXPECT_EQ(segments_sent().size(), 2u);
    EXPECT_TRUE(captured.contains("segment 0: "));
    EXPECT_FALSE(captured.contains("segments not sent"));

    state.sending_bytes = reports::State::sending_limit;
    auto over = session();
    record(*over, 10);
    EXPECT_EQ(over->finish(), 1u);
    EXPECT_EQ(segments_sent().size(), 2u);
    EXPECT_TRUE(captured.contains("1/1 segments not sent"));
}

// The budget counts the bytes that uploads hold: a segment that fills it to the byte is sent, one a byte larger
// than the room left is not, and either way the budget ends as it began.
TEST_F(SessionTest, ASegmentThatFillsTheBudgetExactlyIsSentAndOneByteMoreIsNot) {
    constexpr std::uint64_t ten_seconds = 10 * 16'000 * 2;
    for (auto [held, sent] : {std::pair{reports::State::sending_limit - ten_seconds, true},
                              std::pair{reports::State::sending_limit - ten_seconds + 1, false}}) {
        SCOPED_TRACE(held);
        state.sending_bytes = held;
        auto before = segments_sent().size();
        auto streamed = session();
        record(*streamed, 10);
        EXPECT_EQ(streamed->finish(), 1u);
        EXPECT_EQ(segments_sent().size(), before + (sent ? 1 : 0));
        EXPECT_EQ(state.sending_bytes.load(), held);
    }
    state.sending_bytes = 0;
}

// An upload that ends on an exception ends all the same: its bytes go back to the shared budget, the stop does not
// wait out the segment wait, a cancel's removal still goes out, and the segment counts as not sent, so that the take
// is kept as after any failed upload.
TEST_F(SessionTest, ASegmentUploadThatThrowsStillEnds) {
    server.on("deleteReportAudio", [](const standin::Request&) { return standin::Reply::json(json::Json::object()); });
    log::Capture captured;
    for (bool cancelled : {false, true}) {
        std::atomic<int> calls = 0;
        auto streamed = session([&](auto&&... arguments) -> ApiResult<void> {
            if (calls++ == 0) throw std::runtime_error("no memory left");
            return api::send_segment(arguments...);
        });
        record(*streamed, 330);
        ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
        if (cancelled) {
            streamed->abandon();
            EXPECT_TRUE(eventually([&] { return server.received("deleteReportAudio").size() == 1; }));
        } else {
            std::atomic<bool> finished = false;
            auto finishing = spawn("finish", [&](std::stop_token) {
                auto count = streamed->finish();
                finished = true;
                return count;
            });
            bool alone = eventually([&] { return finished.load(); });
            EXPECT_TRUE(alone) << "the stop waited out the segment wait";
            if (!alone) {
                ASSERT_TRUE(clock.await_wake_at(clock.now() + state.timings.segments_wait));
                clock.advance(state.timings.segments_wait);
            }
            EXPECT_EQ(*finishing.wait(), 2u);
            EXPECT_TRUE(captured.contains("1/2 segments not sent"));
        }
        state.wait_all();
        EXPECT_EQ(state.sending_bytes.load(), 0u);
    }
}

// The capture thread may still hand over a chunk while the cancel abandons the take: it must not send, behind the
// removal, a segment that the server then keeps. A segment that placement held back never leaves, and nothing
// waits for it.
TEST_F(SessionTest, AnAbandonedTakeCutsNothingMore) {
    server.on("deleteReportAudio", [](const standin::Request&) { return standin::Reply::json(json::Json::object()); });
    struct Case {
        const char* name;
        int before_cancel;
        bool held;
        std::size_t segments;
    };
    for (auto [name, before_cancel, held, segments] :
         {Case{"before its first segment", 100, false, 0}, Case{"after its first segment", 330, false, 1},
          Case{"while placement held its first segment", 330, true, 0}}) {
        auto earlier = server.received().size();
        auto streamed = session();
        if (held) {
            ASSERT_TRUE(streamed->hold());
        }
        record(*streamed, before_cancel);
        streamed->abandon();
        record(*streamed, 700);
        state.wait_all();
        std::vector<std::string> routes;
        auto received = server.received();
        for (auto at = received.begin() + std::ptrdiff_t(earlier); at != received.end(); ++at)
            if (at->route == "transcribeAudioSegment" || at->route == "deleteReportAudio") routes.push_back(at->route);
        std::vector<std::string> expected(segments, "transcribeAudioSegment");
        if (segments > 0) expected.emplace_back("deleteReportAudio");
        EXPECT_EQ(routes, expected) << name;
    }
}

}  // namespace
}  // namespace quorvel::testing
