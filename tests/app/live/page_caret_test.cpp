// A live take outside any exam, with a linked browser page in front: the extension writes the take at the caret
// that was read and formatted for, read in the page as the doctor sees it. A page that changed during the
// formatting is read and formatted once more; a page that keeps changing gets the take by the ordinary insertion,
// and a page that may hold the take without saying so gets nothing more.
#include "app/radiology/exam_page.hpp"
#include "app/wiring/browser.hpp"
#include "base/log.hpp"
#include "bridge/bridge_file.hpp"
#include "live_fixture.hpp"

namespace quorvel::testing {
namespace {

const std::string final_text(standin::scripted_live_final);
// The stand-in fits a take that continues a sentence by its first letter only.
const std::string continuing = "t" + final_text.substr(1);

constexpr std::string_view changed_line =
    "radiologie en direct : le document a changé pendant la mise en forme, nouvelle lecture";

class LivePageTest : public LiveTest {
protected:
    // A field of a Chromium page holds the keyboard, its caret after `text`.
    void open_page(std::string text) {
        start_with_session();
        desktop->front.set("org.chromium.Chromium");
        page.set_report(std::move(text));
        page.focus_report();
        browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), page.script());
        ASSERT_TRUE(browser);
        ASSERT_TRUE(eventually([&] {
            auto bridge = app.state<wiring::Browser>().current.get();
            return bridge && bridge->connected();
        }));
    }
    void dictate() {
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        press_key();
    }
    bool done() {
        return eventually([&] { return std::holds_alternative<widget::Done>(phase()); });
    }
    std::vector<json::Json> formatted_for() {
        std::vector<json::Json> asked;
        for (const auto& request : server.received("formatRadiologyTake")) asked.push_back(request.json());
        return asked;
    }

    ExamPage page;
    std::unique_ptr<ScriptedBrowser> browser;
};

TEST_F(LivePageTest, TheExtensionWritesTheTakeAtTheCaretItWasFormattedFor) {
    log::Capture logs;
    open_page("Genou droit");
    dictate();
    ASSERT_TRUE(done());
    EXPECT_EQ(page.report(), "Genou droit " + continuing);
    EXPECT_TRUE(pasted().empty()) << "nothing went through the clipboard";
    EXPECT_EQ(std::get<widget::Done>(phase()).message, "Inséré · org.chromium.Chromium");
    EXPECT_EQ(page.count("insertTake"), 1);
    EXPECT_EQ(server.count("formatRadiologyTake"), 1u);
    EXPECT_TRUE(logs.contains("page lue par l'extension"));
    EXPECT_FALSE(logs.contains(changed_line));
    // The insertion log holds the page's write as its one line.
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "inserted_verified");
    EXPECT_EQ(lines[0]["verifyMethod"], "web_extension");
    EXPECT_EQ(lines[0]["mode"], "radiology_live");
    EXPECT_EQ(lines[0]["destinationBundleId"], "org.chromium.Chromium");
}

// The page wrote the take but its answer never came: pasting the take after it could put it twice in the record.
TEST_F(LivePageTest, ATakeWhoseWriteInThePageTimedOutIsNeverWrittenAgainAndShowsAsNotConfirmed) {
    open_page("Genou droit");
    browser->set_script([script = page.script()](const json::Json& request) {
        auto answer = script(request);
        if (request.value("op", "") == "insertTake") return std::optional<json::Json>{};
        return answer;
    });
    dictate();
    // Time runs on only once the write is out, so that the reads before it never run out of time.
    ASSERT_TRUE(eventually([&] { return page.count("insertTake") == 1; }));
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return std::holds_alternative<widget::Failed>(phase());
    }));
    EXPECT_EQ(page.report(), "Genou droit " + continuing) << "written once";
    EXPECT_EQ(page.count("insertTake"), 1);
    EXPECT_EQ(page.count("fillFocused"), 0);
    EXPECT_TRUE(pasted().empty()) << "nothing went through the clipboard";
    auto card = std::get<widget::Failed>(phase());
    EXPECT_TRUE(card.message.starts_with("Collé sans vérification possible")) << card.message;
    EXPECT_EQ(card.text, " " + continuing) << "the take as a paste at that caret would have written it";
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "pasted_unconfirmed");
    EXPECT_EQ(lines[0]["verifyMethod"], "web_extension");
    EXPECT_EQ(lines[0]["mode"], "radiology_live");
    EXPECT_EQ(lines[0]["destinationBundleId"], "org.chromium.Chromium");
}

TEST_F(LivePageTest, TheConsultationOfATakeWrittenInThePageIsLinkedToThatPage) {
    page.set_url("https://dpi.example/patient/7");
    open_page("Genou droit");
    dictate();
    ASSERT_TRUE(done());
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1; }));
    EXPECT_EQ(json::string_at(server.last("linkReportPage")->json(), "url"), "https://dpi.example/patient/7");
}

// The doctor opened another patient's page before the stop: the take's consultation stays linked to the page it
// was dictated on, never to that one.
TEST_F(LivePageTest, ATakeIsLinkedToThePageItBeganOnAlone) {
    page.set_url("https://dpi.example/patient/7");
    open_page("Genou droit");
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    // The take reads its page on a thread of its own as it begins: the doctor's click comes once it knows it.
    ASSERT_TRUE(eventually([&] {
        return live::controller_of(app)->live().with(
            [](const live::Record& record) { return record.page && record.page->get().has_value(); });
    }));
    page.set_url("https://dpi.example/patient/8");
    press_key();
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1; }));
    for (const auto& link : server.received("linkReportPage"))
        EXPECT_EQ(json::string_at(link.json(), "url"), "https://dpi.example/patient/7");
}

TEST_F(LivePageTest, APageEditedDuringTheFormattingIsReadAndFormattedAgain) {
    log::Capture logs;
    // The server answers the take as dictated, once the doctor has typed a little more.
    server.on("formatRadiologyTake", valve.holding([](const standin::Request& request) {
        return standin::Reply::json({{"text", json::string_at(request.json(), "take").value_or("")}});
    }));
    open_page("Genou droit");
    dictate();
    ASSERT_TRUE(valve.await_request());
    page.type(", genou gauche.");
    valve.open();
    ASSERT_TRUE(done());
    EXPECT_EQ(page.report(), "Genou droit, genou gauche. " + final_text) << "written once, after the doctor's words";
    auto asked = formatted_for();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["before"], "Genou droit");
    EXPECT_EQ(asked[1]["before"], "Genou droit, genou gauche.") << "formatted again for the page as it is now";
    EXPECT_EQ(page.count("caretContext"), 2);
    EXPECT_TRUE(logs.contains(changed_line));
    EXPECT_TRUE(pasted().empty());
}

TEST_F(LivePageTest, APageThatKeepsChangingGetsTheTakeByTheOrdinaryInsertion) {
    log::Capture logs;
    open_page("Genou droit");
    page.move_caret_on_next_writes(2);
    dictate();
    ASSERT_TRUE(done());
    EXPECT_EQ(page.report(), "Genou droit " + continuing) << "filled into the field once, with the second formatting";
    EXPECT_EQ(page.count("insertTake"), 2);
    EXPECT_EQ(page.count("fillFocused"), 1);
    EXPECT_EQ(server.count("formatRadiologyTake"), 2u) << "two reads and two formattings, no third";
    std::size_t said = 0;
    for (const auto& line : logs.lines()) said += line.message == changed_line;
    EXPECT_EQ(said, 1u);
}

}  // namespace
}  // namespace quorvel::testing
