// The vision field locator: its request, the reading of the model's answer, and both roads to the model, against
// the stand-in server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/ehr/zez.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "standins/server/server.hpp"
#include "support/signed_in.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::zez {
namespace {

using json::Json;

const std::vector<FieldRequest> button{{"import_button", "the ▼ button"}};

TEST(ZezRequest, SendsThePictureAndTwoQuestionsAFieldWithSortedKeys) {
    auto body = request_body("typesafe/zez-1.14", "\x89PNG", button);
    EXPECT_EQ(
        json::dump(body),
        R"({"assets":{"capture":{"data_base64":"iVBORw==","format":"png","type":"image"}},)"
        R"("model":"typesafe/zez-1.14","questions":{"import_button":{"instructions":"the ▼ button","type":"box"},)"
        R"("import_button_visible":{"instructions":"Is this visible, not hidden or cut off? the ▼ button",)"
        R"("type":"noul"}},"state":{"screen":"capture"}})");
}

TEST(ZezAnswer, ReadsEveryNumberFormAndLeavesOutUnreadableBoxes) {
    std::vector<FieldRequest> two{{"a", ""}, {"b", ""}};
    auto answer = Json::parse(R"({"answers":{
        "a":{"box":{"left":0,"top":0.25,"right":1,"bottom":0.5},"confidence":0.8},"a_visible":{"noul":0.7},
        "b":{"box":{"left":0.1,"top":"0.2","right":0.3,"bottom":0.4}}}})");
    auto zones = parse_answer(answer, two);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones.at("a"),
              (Found{.confidence = 0.8, .left = 0, .top = 0.25, .right = 1, .bottom = 0.5, .visible = 0.7}));
    auto bare = parse_answer(Json::parse(R"({"answers":{"b":{"box":{"left":1,"top":2,"right":3,"bottom":4}}}})"), two);
    EXPECT_EQ(bare.at("b").confidence, std::nullopt);
    EXPECT_EQ(bare.at("b").visible, 0);
    EXPECT_TRUE(parse_answer(Json(), two).empty());
}

Json model_answer(double visible) {
    return {{"answers",
             {{"import_button", {{"box", {{"left", 0.5}, {"top", 0.1}, {"right", 0.52}, {"bottom", 0.13}}}}},
              {"import_button_visible", {{"noul", visible}}}}}};
}

class ZezRoads : public ::testing::Test {
protected:
    ZezRoads() {
        ::unsetenv("OPENROUTER_API_KEY");
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        standin::install_account_functions(server);
        server.on(
            "api/alpha/decisions", [](const standin::Request&) { return standin::Reply::json(model_answer(0.9)); },
            standin::Access::open);
    }
    ~ZezRoads() override { ::unsetenv("XDG_CONFIG_HOME"); }

    void sign_in() { ASSERT_TRUE(testing::write_signed_in_config(*paths::data_folder() / "config.json", server)); }
    ZezConfig direct(std::string key) const {
        return {.api_key = std::move(key), .endpoint = server.base() + "/api/alpha/decisions"};
    }

    testing::TempFolder home;
    standin::Server server;
    TestClock clock;
};

TEST_F(ZezRoads, TheOwnKeyGoesOnlyToTheEndpointAsStoredAndIsNeverLogged) {
    log::Capture logged;
    auto zones = locate(direct("  sk-own key"), "png", button, clock);
    ASSERT_TRUE(zones) << zones.error().text();
    EXPECT_EQ(zones->at("import_button").visible, 0.9);
    auto request = server.last("api/alpha/decisions");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("authorization"), "Bearer   sk-own key");  // As stored, untrimmed.
    EXPECT_EQ(request->header("typesafe-danger-zone-images"), "true");
    EXPECT_EQ(request->header("x-openrouter-title"), "Quorvel");
    EXPECT_EQ(request->json()["model"], "typesafe/zez-1.14");
    EXPECT_EQ(server.count("ehrMappings/zez"), 0u);
    EXPECT_EQ(logged.text().find("sk-own"), std::string::npos);
}

TEST_F(ZezRoads, WithoutAKeyTheServerPlaysTheModelForASignedInDoctor) {
    auto blank = direct("   ");
    auto refused = locate(blank, "png", button, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Zez : connectez-vous à Quorvel");

    sign_in();
    server.store().with([](standin::Store& store) { store.extra["zez"] = model_answer(0.4); });
    auto zones = locate(blank, "png", button, clock);
    ASSERT_TRUE(zones) << zones.error().text();
    EXPECT_EQ(zones->at("import_button").visible, 0.4);
    EXPECT_EQ(server.count("api/alpha/decisions"), 0u);
    EXPECT_EQ(server.last("ehrMappings/zez")->json()["questions"].size(), 2u);
}

TEST_F(ZezRoads, AnAnswerWithoutARequestedZoneFailsWithTheWholeAnswer) {
    sign_in();
    auto zones = locate(ZezConfig{}, "png", button, clock);
    ASSERT_FALSE(zones);
    EXPECT_EQ(zones.error().text(), R"(Zez : réponse sans les zones demandées ({"answers":{}}))");
}

TEST_F(ZezRoads, AnErrorStatusFailsAtOnceWithTheModelsMessage) {
    server.script_next("api/alpha/decisions", standin::Reply::json({{"error", {{"message", "quota"}}}}, 500));
    auto zones = locate(direct("k"), "png", button, clock);
    ASSERT_FALSE(zones);
    EXPECT_EQ(zones.error().text(), "Zez : HTTP 500 \u2014 quota");
    EXPECT_EQ(server.count("api/alpha/decisions"), 1u);
}

// A reply whose head came with an error status is the model's answer, even when its body breaks off: no retry.
TEST_F(ZezRoads, AnErrorStatusCutShortIsNotRetried) {
    auto cut = standin::Reply::json({{"error", {{"message", "quota"}}}}, 503);
    cut.cut_after = 4;
    server.script_every("api/alpha/decisions", cut);
    auto call = std::async(std::launch::async, [&] { return locate(direct("k"), "png", button, clock); });
    // A retry would sleep on the clock: let it, so that the test ends either way.
    while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (clock.waiters() > 0) clock.advance(retry_pause);
    auto zones = call.get();
    ASSERT_FALSE(zones);
    EXPECT_EQ(zones.error().text(), "Zez : HTTP 503");
    EXPECT_EQ(server.count("api/alpha/decisions"), 1u);
}

// Three attempts, two pauses of 800 ms on the App's clock; an address without TLS elsewhere than on this machine
// never receives the key and fails the same way.
TEST_F(ZezRoads, UnreachableEndpointsAreTriedThreeTimes) {
    for (std::string endpoint : {"http://127.0.0.1:1/api/alpha/decisions", "http://model.quorvel.example/api"}) {
        auto settings = direct("k");
        settings.endpoint = endpoint;
        auto call = std::async(std::launch::async, [&] { return locate(settings, "png", button, clock); });
        for (int pause = 0; pause < 2; ++pause) {
            ASSERT_TRUE(clock.await_wake_at(clock.now() + retry_pause)) << endpoint;
            clock.advance(retry_pause);
        }
        auto zones = call.get();
        ASSERT_FALSE(zones);
        EXPECT_TRUE(zones.error().is<AgentError::Network>()) << zones.error().text();
    }
}

}  // namespace
}  // namespace quorvel::zez
