// A text for a page in a Chromium-family browser goes through the linked extension on the agent's real bridge,
// with its log line, and the clipboard is left alone unless the page had no field to take it.
#include "bridge/bridge_file.hpp"
#include "flow_fixture.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using BrowserInsertionTest = FlowTest;

// The stand-in page: a focused field that takes the text, or none.
ScriptedBrowser::Script page_with_field(bool field) {
    return [field](const json::Json& request) -> std::optional<json::Json> {
        if (request.value("op", "") != "fillFocused") return json::Json{{"ok", true}};
        if (!field) return json::Json{{"ok", true}, {"status", "none"}};
        return json::Json{{"ok", true}, {"status", "filled"}, {"verified", true}, {"lengthDelta", 5}};
    };
}

// The requests that write into the page; after an insertion the usage note may read the page as well.
std::vector<json::Json> writes(const ScriptedBrowser& browser) {
    std::vector<json::Json> found;
    for (const auto& request : browser.operations()) {
        auto op = request.value("op", "");
        if (op == "fillFocused" || op == "insertTake") found.push_back(request);
    }
    return found;
}

TEST_F(BrowserInsertionTest, TextForAChromiumPageLandsThroughTheExtensionWithoutTheClipboard) {
    desktop->front.set("org.chromium.Chromium");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(true));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    auto paste = flow::Paste::plain(flow::paste_facts(app), "Texte");
    flow::insert_with(app, paste, flow::Context{.mode = "dictation", .record_ms = 1200});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));

    ASSERT_EQ(writes(*browser).size(), 1u);
    auto request = writes(*browser).front();
    EXPECT_EQ(request["op"], "fillFocused");
    EXPECT_EQ(request["text"], "Texte");
    EXPECT_EQ(request["html"], paste.web_html);
    EXPECT_EQ(request["front"], true);  // The bridge knows that the browser is in front.
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto line = log_lines().back();
    EXPECT_EQ(line["outcome"], "inserted_verified");
    EXPECT_EQ(line["verifyMethod"], "web_extension");
    EXPECT_EQ(line["lengthDelta"], 5);
    EXPECT_EQ(line["destinationBundleId"], "org.chromium.Chromium");
    EXPECT_EQ(line["recordMs"], 1200);
}

// A second browser in front, the linked one with another patient's record behind it: the text goes to the front
// one by the clipboard, and nothing reaches the linked browser's page.
TEST_F(BrowserInsertionTest, AnotherBrowserInFrontThanTheLinkedOneGetsTheClipboardPaste) {
    desktop->front.set("org.chromium.Chromium");
    desktop->front_pid_now.set(300);
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(true), 400);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    auto paste = flow::Paste::plain(flow::paste_facts(app), "Texte");
    flow::insert_with(app, paste, flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_TRUE(writes(*browser).empty());
    ASSERT_EQ(desktop->pasted.get().size(), 1u);
    EXPECT_EQ(desktop->pasted.get().front().text, "Texte");
    EXPECT_EQ(log_lines().back()["verifyMethod"], "caret_text");
}

TEST_F(BrowserInsertionTest, TheLinkedBrowserInFrontGetsTheTextThroughTheExtension) {
    desktop->front.set("org.chromium.Chromium");
    desktop->front_pid_now.set(300);
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(true), 300);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    ASSERT_EQ(writes(*browser).size(), 1u);
    EXPECT_EQ(writes(*browser).front()["front"], true);
    EXPECT_TRUE(desktop->pasted.get().empty());
}

TEST_F(BrowserInsertionTest, APageWithoutAFocusedFieldGetsTheClipboardPasteAndOneLogLine) {
    desktop->front.set("org.chromium.Chromium");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(false));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    auto paste = flow::Paste::plain(flow::paste_facts(app), "Texte");
    flow::insert_with(app, paste, flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    ASSERT_EQ(desktop->pasted.get().size(), 1u);
    EXPECT_EQ(desktop->pasted.get().front().html, paste.web_html);
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines().back()["verifyMethod"], "caret_text");
}

// Without the right to type, a text goes in only through the extension of the browser in front. The card tells the
// doctor what is missing for that browser: the desktop's right when its own extension is linked, its extension when
// the link belongs to another browser, whose page is never written into.
TEST_F(BrowserInsertionTest, ARefusedPasteInABrowserNamesWhatThatBrowserLacks) {
    struct Case {
        const char* name;
        std::int32_t linked_pid;
        std::string_view message_start;
        bool allow_button;
    };
    desktop->front.set("org.chromium.Chromium");
    desktop->front_pid_now.set(300);
    desktop->report.set({.failure = flow::PasteReport::Failure::no_accessibility});
    for (const auto& c : {
             Case{"its own extension, no field on the page", 300, "Rien n'a été écrit : macOS n'autorise pas", true},
             Case{"another browser's extension", 400,
                  "Rien n'a été écrit : l'extension Quorvel de Chrome n'est pas connectée.", false},
         }) {
        SCOPED_TRACE(c.name);
        auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(false), c.linked_pid);
        ASSERT_TRUE(browser);
        ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
        auto shown = widget::card(app).card;
        const auto& card = std::get<widget::Failed>(shown.phase);
        EXPECT_TRUE(card.message.starts_with(c.message_start)) << card.message;
        EXPECT_EQ(card.text, "Texte");
        EXPECT_EQ(shown.action.has_value(), c.allow_button);
        EXPECT_EQ(log_lines().back()["outcome"], "failed_no_accessibility");

        widget::set_phase(app, widget::Idle{});
        browser->close();
        ASSERT_TRUE(eventually([&] { return !app.state<flow::State>().platform.browser->connected(); }));
    }
}

// A report in the agent's markdown, as it goes to a page while the exam features are on.
flow::Paste report_paste(App& app) {
    auto paste = flow::Paste::plain(flow::paste_facts(app), "Conclusion");
    paste.markdown = "**Conclusion**";
    return paste;
}

TEST_F(BrowserInsertionTest, AReportInMarkdownGoesInAtTheCaretWithoutExpectingAnyTextAroundIt) {
    desktop->front.set("org.chromium.Chromium");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [](const json::Json&) {
        return std::optional<json::Json>(json::Json{{"ok", true}, {"result", {{"ok", true}}}});
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    flow::insert_with(app, report_paste(app), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    ASSERT_EQ(writes(*browser).size(), 1u);
    auto request = writes(*browser).front();
    EXPECT_EQ(request["op"], "insertTake");
    EXPECT_EQ(request["markdown"], "**Conclusion**");
    EXPECT_EQ(request["expected"], nullptr) << "no caret check: the page is asked to check nothing";
}

// The page wrote the report but its answer never came: a second write could put it twice in the patient's record.
TEST_F(BrowserInsertionTest, AReportWriteThatTimedOutIsNeverWrittenAgainAndShowsAsNotConfirmed) {
    desktop->front.set("org.chromium.Chromium");
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [](const json::Json& request) {
        if (request.value("op", "") == "insertTake") return std::optional<json::Json>{};
        return std::optional<json::Json>(json::Json{{"ok", true}, {"status", "filled"}, {"verified", true}});
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));

    flow::insert_with(app, report_paste(app), flow::Context{.mode = "dictation"});
    // The clock runs on only once the write is out, so that no earlier exchange is the one that times out.
    ASSERT_TRUE(eventually([&] { return writes(*browser).size() == 1; }));
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return std::holds_alternative<widget::Failed>(phase());
    }));
    EXPECT_EQ(writes(*browser).size(), 1u) << "the one insertTake, never a fillFocused after it";
    EXPECT_TRUE(desktop->pasted.get().empty());
    auto card = std::get<widget::Failed>(phase());
    EXPECT_TRUE(card.message.starts_with("Collage non confirmé")) << card.message;
    EXPECT_EQ(card.text, "Conclusion");
    auto line = log_lines().back();
    EXPECT_EQ(line["outcome"], "pasted_unconfirmed");
    EXPECT_EQ(line["verifyMethod"], "web_extension");
}

TEST_F(BrowserInsertionTest, AnEditorInFrontNeverReachesTheExtension) {
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page_with_field(true));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_TRUE(writes(*browser).empty());
    EXPECT_EQ(desktop->pasted.get().size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
