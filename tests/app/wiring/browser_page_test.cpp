// The address of the page in the linked browser in front, as the « Audio » panel and the page links ask for it,
// on the agent's real bridge.
#include <future>

#include "app/consultation/page_audio.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow_fixture.hpp"
#include "app/wiring/browser.hpp"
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

// The patient lookup reads the page through the link as it was when its look began, and nothing of the agent: a
// lookup that its look gave up on may still be reading at quit, once the agent has let its bridge state go.
TEST_F(BrowserPageTest, APatientLookupReadsThePageThroughItsOwnLinkAndNothingOfTheAgent) {
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(),
                                         [](const json::Json& request) -> std::optional<json::Json> {
                                             if (request.value("op", "") == "pageText")
                                                 return json::Json{{"text", "Dupont Jean, né le 02/03/1950"}};
                                             return json::Json{{"ok", true}};
                                         });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] {
        auto handle = app.state<wiring::Browser>().current.get();
        return handle && handle->connected();
    }));
    const auto& take_reader = consultation::placing_of(app).hooks.page_reader;
    ASSERT_TRUE(take_reader);
    auto reader = take_reader();
    ASSERT_TRUE(reader);

    app.state<wiring::Browser>().current.set(std::nullopt);  // As the agent lets its bridge go at quit.
    EXPECT_EQ(reader(), std::optional<std::string>("Dupont Jean, né le 02/03/1950"));
    EXPECT_FALSE(take_reader()) << "a look that begins with no link has no page to read";
}

}  // namespace
}  // namespace quorvel::testing
