#include <gtest/gtest.h>

#include "core/live/session.hpp"

namespace quorvel::live {
namespace {

using json::Json;

std::string described(const std::vector<LiveEvent>& events) {
    std::string out;
    for (const auto& event : events) {
        if (!out.empty()) out += " | ";
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Interim>) out += "interim:" + e.text;
                if constexpr (std::is_same_v<E, event::Final>) out += "final:" + e.text;
                if constexpr (std::is_same_v<E, event::Failed>) out += "failed:" + e.message;
            },
            event);
    }
    return out;
}

std::string described(const MessageText& text) {
    if (auto* t = std::get_if<message::Text>(&text)) return "text:" + t->text;
    if (auto* f = std::get_if<message::Failure>(&text)) return "failure:" + f->text;
    return "none";
}

TEST(LiveMessages, DefaultSetupIsCompactWithItsKeysInOrder) {
    EXPECT_EQ(json::dump(default_setup()),
              R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},)"
              R"("inputAudioTranscription":{"languageCodes":["fr-FR"],"mode":"VERBATIM"},)"
              R"("model":"models/gemini-3.5-transcribe-live",)"
              R"("realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}}}})");
}

TEST(LiveMessages, TheTokenMayBringItsOwnSetup) {
    Json own = {{"setup", {{"model", "autre"}}}, {"extra", 1}};
    EXPECT_EQ(setup_for({"ws://x", own, true}), own);
    for (const Json& session : {Json(), Json("setup"), Json{{"other", 1}}})
        EXPECT_EQ(setup_for({"ws://x", session, true}), default_setup()) << session;
}

TEST(LiveMessages, ReadsFramesAsTextOrFailure) {
    struct Case {
        net::Incoming read;
        std::string expected;
    };
    std::vector<Case> cases = {
        {net::frame::Text{"{}"}, "text:{}"},
        {net::frame::Binary{"é"}, "text:é"},
        {net::frame::Binary{"\xff\xfe"}, "none"},
        {net::frame::Close{}, "failure:connexion fermée"},
        {net::frame::Close{"quota"}, "failure:quota"},
        {net::frame::Close{""}, "failure:"},
        {net::frame::Ended{}, "failure:connexion fermée"},
        {net::frame::Failure{"Connection reset by peer"}, "failure:Connection reset by peer"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(message_text(c.read)), c.expected) << c.expected;
}

TEST(LiveMessages, TurnsServiceMessagesIntoEvents) {
    struct Case {
        std::string_view message;
        std::string direct, pieces;
    };
    for (const auto& c : {
             Case{R"({"serverContent":{"interimInputTranscription":{"text":"euh le foie"}}})", "interim:le foie",
                  "interim:le foie"},
             Case{R"({"serverContent":{"interimInputTranscription":{"text":"a"},"inputTranscription":{"text":"b"}}})",
                  "interim:a | final:b", "interim:a | final:b"},
             Case{R"({"serverContent":{"inputTranscription":{"text":"Euh..."}}})", "", "final:"},
             Case{R"({"serverContent":{"inputTranscription":{"text":""}}})", "", "final:"},
             Case{R"({"serverContent":{"interimInputTranscription":{"text":"hmm"}}})", "", ""},
             Case{R"({"serverContent":{"turnComplete":true}})", "", ""},
             Case{R"({"error":{"message":"EMPTY input"}})", "", "final:"},
             Case{R"({"error":{"message":"No Audio received"}})", "", "final:"},
             Case{R"({"error":{"message":"Quota dépassé"}})", "failed:Quota dépassé", "failed:Quota dépassé"},
             Case{R"({"error":"boom"})", "failed:erreur Gemini", "failed:erreur Gemini"},
             Case{R"({"error":{"message":"x"},"goAway":{}})", "failed:x", "failed:x"},
             Case{R"({"goAway":{"timeLeft":"1s"},"serverContent":{"inputTranscription":{"text":"b"}}})",
                  "failed:session renouvelée", "failed:session renouvelée"},
             Case{R"({"setupComplete":{}})", "", ""},
             Case{R"([1,2])", "", ""},
         }) {
        auto value = json::parse(c.message).value_or(Json());
        EXPECT_EQ(described(events_of(value, false)), c.direct) << c.message;
        EXPECT_EQ(described(events_of(value, true)), c.pieces) << c.message;
    }
    EXPECT_TRUE(events_of(Json(), true).empty());
}

}  // namespace
}  // namespace quorvel::live
