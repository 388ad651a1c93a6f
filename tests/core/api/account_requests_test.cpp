/*
 * Pins down how JSON replies become typed values and how request bodies are built, by running
 * literal inputs through free functions and comparing results. Replies go through parse into a
 * reader such as live_token_of, and refusals are checked by their exact French text or its prefix.
 * Bodies are compared as json::dump strings, so key names, alphabetical key order and left-out
 * keys are all part of the contract. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/api/account_requests.hpp"

namespace quorvel::api {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Dereferences the parse result without checking it, so the text must be well-formed JSON.
Json parse(std::string_view text) { return *json::parse(text); }

// Returns a marker when the error holds another alternative, so a wrong error kind shows up as a
// readable mismatch instead of a null dereference.
std::string other_text(const AgentError& error) {
    const auto* other = error.as<AgentError::Other>();
    return other ? other->text : "(not Other)";
}

TEST(LiveTokenOf, NeedsGeminiThenAnAddress) {
    // The provider is judged before the address: a null reply lacks both, yet gets the provider
    // message. The match is case-sensitive, and a numeric wsUrl counts as no address.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"wsUrl":"wss://x"})", "dictée en direct indisponible sur ce compte"},
        {R"({"provider":"Gemini","wsUrl":"wss://x"})", "dictée en direct indisponible sur ce compte"},
        {R"({"provider":"gemini"})", "jeton de dictée en direct sans adresse"},
        {R"({"provider":"gemini","wsUrl":7})", "jeton de dictée en direct sans adresse"},
        {"null", "dictée en direct indisponible sur ce compte"},
    };
    for (auto [reply, text] : refused) {
        auto token = live_token_of(parse(reply));
        ASSERT_FALSE(token) << reply;
        EXPECT_EQ(other_text(token.error()), text) << reply;
    }
}

TEST(LiveTokenOf, MakesRelayAddressesWaitForTheLastWords) {
    struct Case {
        const char* reply;
        const char* url;
        bool relay;
    };
    // Only the relay rows gain finalWaitMs, joined with "?" or, when the address already has a
    // query, with "&". Engine names are case-sensitive, so "Scribe" leaves the URL untouched. An
    // empty wsUrl string is accepted, unlike a missing or numeric one.
    const Case cases[] = {
        {R"({"provider":"gemini","wsUrl":"wss://r/a","engine":"scribe"})", "wss://r/a?finalWaitMs=8000", true},
        {R"({"provider":"gemini","wsUrl":"wss://r/a?k=1","engine":"ultimed"})", "wss://r/a?k=1&finalWaitMs=8000", true},
        {R"({"provider":"gemini","wsUrl":"wss://g/a","engine":"Scribe"})", "wss://g/a", false},
        {R"({"provider":"gemini","wsUrl":"","engine":3})", "", false},
    };
    for (const auto& c : cases) {
        auto token = live_token_of(parse(c.reply));
        ASSERT_TRUE(token) << c.reply;
        EXPECT_EQ(token->url, c.url);
        EXPECT_EQ(token->relay, c.relay);
        EXPECT_TRUE(token->session.is_null());
    }
    EXPECT_EQ(live_token_of(parse(R"({"provider":"gemini","wsUrl":"u","session":{"a":[1]}})"))->session,
              parse(R"({"a":[1]})"));
    // The fallback key is left out when false rather than sent as false.
    EXPECT_EQ(json::dump(realtime_token_body(false)), R"({"mode":"radiology"})");
    EXPECT_EQ(json::dump(realtime_token_body(true)), R"({"fallback":true,"mode":"radiology"})");
}

TEST(FormatTake, GivesLongerTakesMoreTime) {
    auto take = [](std::size_t n, const char* c = "a") {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += c;
        return s;
    };
    // The timeout starts at 60s and grows by 30s for each further thousand begun, up to 180s: 3001
    // characters begin a fourth thousand, giving 60 + 3 * 30 = 150s. The "é" row is 2000 bytes in
    // UTF-8 but still gets 60s, so the length must be counted in characters, not bytes.
    const std::pair<std::string, Duration> cases[] = {
        {take(0), 60s},     {take(1000), 60s},  {take(1001), 90s},   {take(2000), 90s},
        {take(3001), 150s}, {take(4001), 180s}, {take(50000), 180s}, {take(1000, "é"), 60s},
    };
    for (const auto& [text, timeout] : cases) EXPECT_EQ(format_take_timeout(text), timeout) << text.size();
}

TEST(FormatTake, SendsTheTemplateOnlyWhenThereIsOne) {
    ReportTemplate t{"k", "n", "p", {}, std::nullopt, {}, {}, {}};
    EXPECT_EQ(json::dump(format_take_body("t", "b", "a", std::nullopt, false)),
              R"({"after":"a","before":"b","take":"t"})");
    EXPECT_EQ(json::dump(format_take_body("t", "b", "a", t, true)),
              R"({"after":"a","before":"b","kind":"dictation","take":"t","templateKey":"k","templatePrompt":"p"})");
    // Until example is set, templateExample is absent from the body, as the dump above shows.
    t.example = "ex";
    EXPECT_EQ(format_take_body("t", "", "", t, false).at("templateExample"), "ex");
    // The reply text keeps its outer spaces, and a non-string text reads as empty.
    EXPECT_EQ(formatted_text_of(parse(R"({"text":" x "})")), " x ");
    EXPECT_EQ(formatted_text_of(parse(R"({"text":3})")), "");
}

TEST(MappingContent, SendsTheFirstTargetOfEachKey) {
    using ehr_mapping::Target;
    using ehr_mapping::TargetKind;
    // The third target repeats key "a" and is dropped, while the first keeps its place and
    // purpose. An empty field kind omits fieldKind, but an empty purpose is still sent.
    std::vector<Target> targets = {
        {"a", "diagnostic", TargetKind::list, std::nullopt, true, {{"field", parse(R"({"kind":"textarea"})")}}},
        {"b", "", TargetKind::number, std::nullopt, false, {{"field", parse(R"({"kind":""})")}}},
        {"a", "second", TargetKind::text, std::nullopt, true, {}},
    };
    EXPECT_EQ(json::dump(mapping_content_body("r", targets)),
              R"({"reportId":"r","targets":[{"fieldKind":"textarea","key":"a","kind":"list","purpose":"diagnostic"},)"
              R"({"key":"b","kind":"number","purpose":""}]})");
}

TEST(MappingValuesOf, NeedsAnObject) {
    auto values = mapping_values_of(parse(R"({"values":{"a":"x","b":[1]}})"));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at("b"), parse("[1]"));
    // An array, a missing member and a null reply are all refused; only the prefix is compared,
    // leaving the rest of the message free to vary.
    for (const char* reply : {R"({"values":[1]})", "{}", "null"}) {
        auto refused = mapping_values_of(parse(reply));
        ASSERT_FALSE(refused) << reply;
        EXPECT_TRUE(other_text(refused.error()).starts_with("valeurs illisibles : ")) << reply;
    }
}

TEST(PatientRecordOf, TrimsTheNote) {
    EXPECT_EQ(patient_record_of(parse(R"({"note":" \n ant\u00e9c\u00e9dents \n"})")), "antécédents");
    EXPECT_EQ(patient_record_of(parse(R"({"note":" \n "})")), "");
    EXPECT_EQ(patient_record_of(parse(R"({"note":1})")), "");
}

TEST(TemplateSettings, PreferDictionaryWordsOverSettings) {
    // A dictionaryWords value of the wrong type counts as absent and falls back to settings, while
    // a non-string inside a valid array is just skipped: ["a",3,"b"] gives a and b. With neither
    // source the result is nullopt, not an empty list.
    const std::tuple<const char*, std::optional<std::vector<std::string>>, std::optional<std::string>> cases[] = {
        {R"({"dictionaryWords":{"enabledReportPromptIds":["a",3,"b"],"defaultReportPromptId":"w"},
             "settings":{"enabledReportPromptIds":["s"],"defaultReportPromptId":"s"}})",
         std::vector<std::string>{"a", "b"}, "w"},
        {R"({"dictionaryWords":{"enabledReportPromptIds":"a","defaultReportPromptId":1},
             "settings":{"enabledReportPromptIds":["s"],"defaultReportPromptId":"s"}})",
         std::vector<std::string>{"s"}, "s"},
        {R"({"settings":{}})", std::nullopt, std::nullopt},
    };
    for (const auto& [reply, enabled, default_id] : cases) {
        EXPECT_EQ(enabled_template_ids(parse(reply)), enabled) << reply;
        EXPECT_EQ(default_template_id(parse(reply)), default_id) << reply;
    }
    // The numeric doctorSpecialty is left out of the body instead of being converted.
    EXPECT_EQ(json::dump(report_prompts_body(parse(R"({"settings":{"appLanguage":"fr","doctorSpecialty":3}})"))),
              R"({"appLanguage":"fr","includeAllTemplates":true})");
}

TEST(TemplateListOf, ReadsTheAccountSettings) {
    // The two replies carry different viewerEmail values to prove that the address comes from the
    // prompts reply.
    auto settings = parse(R"({"settings":{"specialty":"","doctorSpecialty":"radiology","dpi":"  edl ",
        "consultationLanguage":"de","appLanguage":"fr","segmentedTranscription":"false","fontFamily":"Arial",
        "enabledReportPromptIds":["b","a"]},"viewerEmail":"not-here"})");
    auto prompts = parse(R"({"viewerEmail":"dr@x","reportPrompts":[{"id":"a","titles":{"fr":"Titre A"}},
        {"id":"b","name":"B"},{"id":1},{"id":"c","name":"C"}]})");
    auto list = template_list_of(settings, prompts);
    // The enabled ids both filter and order the list: b comes before a, c is dropped because it
    // isn't enabled, and the entry with a numeric id is skipped.
    ASSERT_EQ(list.templates.size(), 2u);
    EXPECT_EQ(list.templates[0].name, "B");
    EXPECT_EQ(list.templates[1].name, "Titre A");
    EXPECT_EQ(list.language, "de");
    // The empty specialty is passed over in favour of doctorSpecialty.
    EXPECT_EQ(list.specialty, "radiology");
    EXPECT_EQ(list.dpi, "edl");
    EXPECT_FALSE(list.edl_radiology);  // the EDL test compares "dpi" untrimmed
    EXPECT_TRUE(list.diagnostic_radiology);
    // The string "false" reads as true; the JSON boolean false, tested below, reads as false.
    EXPECT_EQ(list.segmented_transcription, true);
    EXPECT_EQ(list.font.family, "Arial");
    EXPECT_EQ(list.viewer_email, "dr@x");

    // A null prompts reply yields no templates rather than an error, and a blank dpi becomes
    // nullopt after trimming, not an empty string.
    auto plain = template_list_of(parse(R"({"settings":{"dpi":"  ","segmentedTranscription":false}})"), Json());
    EXPECT_TRUE(plain.templates.empty());
    EXPECT_EQ(plain.dpi, std::nullopt);
    EXPECT_EQ(plain.specialty, std::nullopt);
    EXPECT_EQ(plain.segmented_transcription, false);
}

}  // namespace
}  // namespace quorvel::api
