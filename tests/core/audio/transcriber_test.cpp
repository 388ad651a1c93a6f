/*
 * Runs Transcriber against scripted answers and checks which WAV parts it sends and how it
 * combines the texts. A take of up to 180 s, or one that cannot be read as WAV, goes out
 * unchanged. A longer one is split, its parts are sent in order and their texts are joined with
 * spaces. A silent part is skipped unless all are silent, and another error ends the work at once.
 */
#include "core/audio/transcriber.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/audio/wav.hpp"

namespace quorvel {
namespace {

// A server that answers each part from a script and keeps what it was sent.
struct ScriptedServer {
    // Each request uses up the front answer, so a test must script at least as many as will be
    // asked for: reading the front of an empty deque is undefined.
    std::deque<ApiResult<std::string>> answers;
    std::vector<std::string> sent;

    // The callback holds a pointer to this object, so the server must stay in place and outlive
    // the transcriber.
    Transcriber transcriber() {
        return Transcriber(
            [this](std::string wav) {
                sent.push_back(std::move(wav));
                auto answer = answers.front();
                answers.pop_front();
                return answer;
            },
            [](std::string_view path) -> ApiResult<std::string> { return std::string(path); });
    }
};

// A constant level has no quietest spot, which makes the cut points predictable.
std::string take_of_seconds(std::size_t seconds) {
    return wav::encode_wav(std::vector<float>(seconds * 16000, 0.25f), 16000);
}

ApiResult<std::string> empty() { return fail(AgentError::other("transcription vide")); }

TEST(Transcriber, SendsATakeOfUpToThreeMinutesAsItStands) {
    // 180 s is the longest take that is still sent whole. The text that is not a WAV shows that
    // unreadable input is passed on and not refused.
    for (const auto& wav : {take_of_seconds(180), std::string("not a wav")}) {
        ScriptedServer server{{std::string("bonjour")}};
        EXPECT_EQ(server.transcriber().transcribe(wav), "bonjour");
        ASSERT_EQ(server.sent.size(), 1u);
        EXPECT_EQ(server.sent[0], wav);
    }
    // With a single part there is nothing to skip to, so the empty-transcription error comes back
    // to the caller.
    ScriptedServer silent{{empty()}};
    auto result = silent.transcriber().transcribe(take_of_seconds(10));
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_empty_transcription(result.error()));
}

TEST(Transcriber, JoinsThePartsOfALongTakeAndSkipsSilentOnes) {
    struct Case {
        const char* name;
        std::vector<ApiResult<std::string>> answers;
        ApiResult<std::string> expected;
        std::size_t requests;
    };
    auto timeout = ApiResult<std::string>(fail(AgentError(AgentError::Timeout{60})));
    std::vector<Case> cases = {
        {"all spoken", {std::string("un"), std::string("deux"), std::string("trois")}, std::string("un deux trois"), 3},
        {"middle silent", {std::string("un"), empty(), std::string("trois")}, std::string("un trois"), 3},
        {"all silent", {empty(), empty(), empty()}, empty(), 3},
        {"first times out", {timeout, std::string("deux"), std::string("trois")}, timeout, 1},
        {"last fails", {std::string("un"), std::string("deux"), timeout}, timeout, 3},
    };
    // Cut at even loudness, 400 s become parts of 170.05, 170.05 and 59.9 s, hence three answers
    // per case.
    auto take = take_of_seconds(400);
    for (auto& c : cases) {
        ScriptedServer server{{c.answers.begin(), c.answers.end()}};
        auto result = server.transcriber().transcribe(take);
        // The count shows when sending stops: after a timeout on the first part the other two are
        // not sent. When the last part fails, all three were sent and the texts already received
        // are not returned.
        EXPECT_EQ(server.sent.size(), c.requests) << c.name;
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name;
        if (result) {
            EXPECT_EQ(*result, *c.expected) << c.name;
        } else {
            // Only the kind of error is compared, not its contents.
            EXPECT_EQ(result.error().value().index(), c.expected.error().value().index()) << c.name;
        }
    }
}

TEST(Transcriber, SendsEachPartAsAWavOfItsOwn) {
    ScriptedServer server{{std::string("a"), std::string("b")}};
    EXPECT_EQ(server.transcriber().transcribe(take_of_seconds(300)), "a b");
    ASSERT_EQ(server.sent.size(), 2u);
    std::size_t total = 0;
    for (auto& part : server.sent) {
        auto decoded = wav::decode_wav(part);
        ASSERT_TRUE(decoded);
        EXPECT_LE(decoded->samples.size(), 180u * 16000);
        total += decoded->samples.size();
    }
    // The parts must add up to the whole take, so no sample is lost or sent twice at a cut.
    EXPECT_EQ(total, 300u * 16000);
    // The search starts at 170 s, sample 2,720,000, and the cut is the middle of the first
    // 1,600-sample window, 800 further on.
    EXPECT_EQ(wav::decode_wav(server.sent[0])->samples.size(), 2'720'800u);  // 170.05 s: even loudness.
}

}  // namespace
}  // namespace quorvel
