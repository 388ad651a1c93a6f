// The address of the page in the linked browser in front, as the « Audio » panel and the page links ask for it,
// on the agent's real bridge.
#include <future>

#include "app/consultation/page_audio.hpp"
#include "app/flow/flow_fixture.hpp"
#include "bridge/bridge_file.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using BrowserPageTest = FlowTest;

bool asked_for_address(const ScriptedBrowser& browser) {
    const auto operations = browser.operations();
    return std::any_of(operations.begin(), operations.end(),
                       [](const json::Json& request) { return request.value("op", "") == "pageUrl"; });
}

// A browser that quits while it is asked is no longer linked: the panel tells the doctor to check the extension,
// not that it failed to answer and should be asked again.
TEST_F(BrowserPageTest, ABrowserThatQuitsWhileAskedIsNotLinked) {
    desktop->front.set("org.chromium.Chromium");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                         [](const json::Json& request) -> std::optional<json::Json> {
                                             if (request.value("op", "") == "pageUrl") return std::nullopt;
                                             return json::Json{{"ok", true}};
                                         });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    auto page = std::async(std::launch::async, [&] { return app.state<page_audio::State>().hooks.page_url(); });
    ASSERT_TRUE(eventually([&] { return asked_for_address(*browser); }));
    browser->close();
    auto answer = page.get();
    EXPECT_TRUE(std::holds_alternative<page_audio::NotLinked>(answer)) << "answer of kind " << answer.index();
}

}  // namespace
}  // namespace quorvel::testing
