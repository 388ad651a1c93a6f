// How the generic insertion reaches the program in front: through the browser extension when a linked
// Chromium-family browser is in front, through the clipboard otherwise, and never both for one text.
#include <gtest/gtest.h>

#include <functional>

#include "app/flow/platform.hpp"

namespace quorvel::flow {
namespace {

using Error = BrowserLink::Error;
using Write = BrowserLink::MarkdownWrite;
using Exam = web_bridge::ExamOfWrite;

// The exam a write names, as the calls below list it.
std::string naming(const std::optional<Exam>& exam) {
    // An absent exam adds nothing, while an exam without a key adds " for no exam". The two must
    // read differently in the call list: the first is a write that names no exam at all, the
    // second a write that says its text belongs to none.
    return exam ? " for " + exam->key.value_or("no exam") : std::string();
}

// Stands in for the desktop under insert(): it answers with a scripted front program and keeps the
// HTML that a clipboard paste was given. It holds a single HTML value, so a second paste would
// overwrite the first instead of being counted.
class ScriptedDesktop final : public DesktopPaste {
public:
    explicit ScriptedDesktop(std::string front) : front_(std::move(front)) {}
    // Read afresh at each call, so a bring_forward() made in the middle of an insertion shows at
    // the next question.
    std::optional<std::string> front_app() override { return front_; }
    std::optional<std::int32_t> front_pid() override { return front_pid_now; }
    std::optional<std::string> app_name(std::string_view) override { return std::nullopt; }
    PasteReport paste(std::string_view, std::string_view html) override {
        pasted_html = std::string(html);
        // The destination is the program in front at the moment of the paste, not the one in front
        // when the insertion began; the tests that change the front program rely on this.
        return {.destination = front_, .clipboard_restored = true};
    }
    std::optional<std::string> raise_window_behind() override { return std::nullopt; }
    bool allowed() override { return true; }
    // Changes the program's id only. front_pid_now keeps its value, so a test that compares
    // processes has to set that as well.
    void bring_forward(std::string front) { front_ = std::move(front); }

    std::optional<std::string> pasted_html;  // What the clipboard paste offered as HTML; none: no paste.
    // The process of the front program. 300 is also the number that the table of linked browsers
    // uses for a match.
    std::optional<std::int32_t> front_pid_now = 300;

private:
    std::string front_;
};

// Stands in for the link to the browser extension: each write is noted in `calls`, in order, then
// gets its scripted answer. Comparing the whole list shows which requests were made, in what
// order, and that no other write followed.
class ScriptedLink final : public BrowserLink {
public:
    bool linked = true;
    std::vector<std::optional<std::int32_t>> pids{std::nullopt};  // By default a host that does not say its browser.
    // Left empty, the write succeeds: insert_markdown() then answers Write::written.
    std::optional<Result<Write, Error>> markdown_answer;
    // A fill that worked and was read back, the field having grown by 5; web(true, 5) is the
    // report expected for it.
    Result<Fill, Error> fill_answer = Fill{.filled = true, .verified = true, .length_delta = 5};
    std::vector<std::string> calls;
    std::function<void()> while_writing_markdown;  // What the doctor does while the page answers the write.

    bool connected() override { return linked; }
    std::vector<std::optional<std::int32_t>> browser_pids() override {
        // An unlinked extension names no browser at all. That differs from the default list, whose
        // one empty entry is a linked host that does not name its process.
        return linked ? pids : std::vector<std::optional<std::int32_t>>{};
    }
    Result<Write, Error> insert_markdown(std::string_view markdown, const std::optional<Exam>& exam) override {
        // Noted before the answer is given, so a write that times out or is refused still counts
        // as a request made.
        calls.push_back("markdown " + std::string(markdown) + naming(exam));
        // Runs before the answer returns, so the caller finds the new front program as soon as it
        // deals with that answer.
        if (while_writing_markdown) while_writing_markdown();
        return markdown_answer.value_or(Write::written);
    }
    Result<Fill, Error> fill_focused(std::string_view text, std::string_view web_html,
                                     const std::optional<Exam>& exam) override {
        // Both the text and the web HTML go into the entry, so a fill given the desktop HTML would
        // not match "fill Texte <p>web</p>".
        calls.push_back("fill " + std::string(text) + " " + std::string(web_html) + naming(exam));
        return fill_answer;
    }
    std::optional<std::string> extension_version() override { return std::nullopt; }
    web_bridge::ExtensionUpdate update_extension() override { return {web_bridge::ExtensionUpdate::UpToDate{}}; }
};

constexpr std::string_view chromium = "org.chromium.Chromium";

// The report expected when the text went through the extension. It sets no clipboard_restored,
// since the clipboard plays no part there. An unknown outcome is web(false, 0): unverified, with
// no growth.
PasteReport web(bool verified, std::int64_t delta) {
    return {.verification = PasteReport::Verification{verified, "web_extension", delta},
            .destination = std::string(chromium)};
}
// The report expected after a clipboard paste, with the same fields that ScriptedDesktop::paste()
// fills in. It has no verification, which sets it apart from every web() report.
PasteReport clipboard(std::string_view front) {
    return {.destination = std::string(front), .clipboard_restored = true};
}
// A refusal because the page shows another exam: it carries neither a verification nor a restored
// clipboard, as nothing was written or pasted.
PasteReport other_exam() { return {.destination = std::string(chromium), .failure = PasteReport::Failure::other_exam}; }

// The answer decides what follows. "Not connected", a plain rejection or a moved caret mean that
// nothing landed, so the next way is tried: markdown, then fill, then clipboard. A timeout, a lost
// link or an answer not understood leave that open, so the insertion stops with web(false, 0). A
// rejection for another exam stops it too, with a failure.
TEST(GenericInsertion, TriesTheExtensionOnlyForALinkedChromiumInFrontAndPastesOnlyWhenNothingReachedThePage) {
    // The rows name only the fields they change; the others keep these defaults. Designated
    // initializers must follow the declaration order, so moving a field here breaks the rows that
    // use it.
    struct Case {
        std::string name;
        std::string front;
        std::string text = "Texte";
        // Without markdown the insertion starts at the fill, so the call list holds no markdown
        // entry.
        std::optional<std::string> markdown;
        std::optional<Exam> exam;
        bool linked = true;
        std::optional<Result<Write, Error>> markdown_answer;
        // Also the answer for the rows where the markdown write falls through: "markdown caret
        // moved" goes on to this fill and so expects web(true, 5), where a markdown write that
        // landed expects web(true, 0).
        Result<BrowserLink::Fill, Error> fill_answer = BrowserLink::Fill{true, true, 5};
        PasteReport expected;
        std::vector<std::string> calls;
        // Left empty, the row demands that no clipboard paste took place.
        std::optional<std::string> pasted_html;
    };
    const std::string fill = "fill Texte <p>web</p>";
    // For example, "fill timed out" expects one fill, web(false, 0) and no pasted HTML, whereas
    // "fill refused by the page" expects the same single fill followed by a paste of the web HTML.
    // The clipboard rows also tell which HTML is offered: Chromium and Firefox get "<p>web</p>",
    // the editor gets "<p>desk</p>".
    const std::vector<Case> cases{
        {.name = "filled", .front = std::string(chromium), .expected = web(true, 5), .calls = {fill}},
        {.name = "filled, not read back",
         .front = std::string(chromium),
         .fill_answer = BrowserLink::Fill{true, false, 0},
         .expected = web(false, 0),
         .calls = {fill}},
        {.name = "no focused field",
         .front = std::string(chromium),
         .fill_answer = BrowserLink::Fill{},
         .expected = clipboard(chromium),
         .calls = {fill},
         .pasted_html = "<p>web</p>"},
        {.name = "link gone before the request",
         .front = std::string(chromium),
         .fill_answer = fail(Error::not_connected()),
         .expected = clipboard(chromium),
         .calls = {fill},
         .pasted_html = "<p>web</p>"},
        {.name = "fill timed out",
         .front = std::string(chromium),
         .fill_answer = fail(Error::timeout()),
         .expected = web(false, 0),
         .calls = {fill}},
        {.name = "fill refused by the page",
         .front = std::string(chromium),
         .fill_answer = fail(Error::rejected("unknown-op")),
         .expected = clipboard(chromium),
         .calls = {fill},
         .pasted_html = "<p>web</p>"},
        {.name = "link lost during the fill",
         .front = std::string(chromium),
         .fill_answer = fail(Error::disconnected()),
         .expected = web(false, 0),
         .calls = {fill}},
        {.name = "markdown written",
         .front = std::string(chromium),
         .markdown = "**A**",
         .expected = web(true, 0),
         .calls = {"markdown **A**"}},
        {.name = "markdown mismatch",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = Write::mismatch,
         .expected = web(false, 0),
         .calls = {"markdown **A**"}},
        {.name = "markdown caret moved",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = Write::moved,
         .expected = web(true, 5),
         .calls = {"markdown **A**", fill}},
        {.name = "link gone before the markdown write",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = fail(Error::not_connected()),
         .expected = web(true, 5),
         .calls = {"markdown **A**", fill}},
        // A write that may have reached the page is never followed by a second one, there or by the clipboard.
        {.name = "markdown timed out",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = fail(Error::timeout()),
         .expected = web(false, 0),
         .calls = {"markdown **A**"}},
        {.name = "link lost during the markdown write",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = fail(Error::disconnected()),
         .expected = web(false, 0),
         .calls = {"markdown **A**"}},
        {.name = "markdown answer not understood",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = fail(Error::protocol("no result")),
         .expected = web(false, 0),
         .calls = {"markdown **A**"}},
        {.name = "markdown refused by an older extension",
         .front = std::string(chromium),
         .markdown = "**A**",
         .markdown_answer = fail(Error::rejected("unknown-op")),
         .expected = web(true, 5),
         .calls = {"markdown **A**", fill}},
        // A text of an exam goes only into that exam: the page that shows another refuses it, and nothing else
        // takes it then.
        {.name = "an exam's report written",
         .front = std::string(chromium),
         .markdown = "**A**",
         .exam = Exam{"exa:1"},
         .expected = web(true, 0),
         .calls = {"markdown **A** for exa:1"}},
        {.name = "an exam's report refused by a page that shows another",
         .front = std::string(chromium),
         .markdown = "**A**",
         .exam = Exam{"exa:1"},
         .markdown_answer = Write::other_exam,
         .expected = other_exam(),
         .calls = {"markdown **A** for exa:1"}},
        {.name = "a text of no exam filled",
         .front = std::string(chromium),
         .exam = Exam{},
         .expected = web(true, 5),
         .calls = {fill + " for no exam"}},
        {.name = "an exam's text refused by a page that shows another",
         .front = std::string(chromium),
         .exam = Exam{"exa:1"},
         .fill_answer = fail(Error::rejected("other-exam")),
         .expected = other_exam(),
         .calls = {fill + " for exa:1"}},
        {.name = "an exam's report moved, then its fill refused",
         .front = std::string(chromium),
         .markdown = "**A**",
         .exam = Exam{"exa:1"},
         .markdown_answer = Write::moved,
         .fill_answer = fail(Error::rejected("other-exam")),
         .expected = other_exam(),
         .calls = {"markdown **A** for exa:1", fill + " for exa:1"}},
        {.name = "empty text",
         .front = std::string(chromium),
         .text = "",
         .expected = clipboard(chromium),
         .pasted_html = "<p>web</p>"},
        {.name = "extension not linked",
         .front = std::string(chromium),
         .linked = false,
         .expected = clipboard(chromium),
         .pasted_html = "<p>web</p>"},
        {.name = "Firefox",
         .front = "org.mozilla.firefox",
         .expected = clipboard("org.mozilla.firefox"),
         .pasted_html = "<p>web</p>"},
        {.name = "an editor",
         .front = "org.xfce.mousepad",
         .expected = clipboard("org.xfce.mousepad"),
         .pasted_html = "<p>desk</p>"},
    };
    for (const auto& c : cases) {
        // A new desktop and a new link for each row, so that no call or pasted HTML is carried
        // over from the row before.
        ScriptedDesktop desktop(c.front);
        ScriptedLink link;
        link.linked = c.linked;
        link.markdown_answer = c.markdown_answer;
        link.fill_answer = c.fill_answer;
        // The two HTML texts differ on purpose: the one that comes out shows which version was
        // chosen for the program in front.
        EXPECT_EQ(insert(desktop, &link, c.text, "<p>desk</p>", "<p>web</p>", c.markdown, c.exam), c.expected)
            << c.name;
        EXPECT_EQ(link.calls, c.calls) << c.name;
        // The report alone would not reveal a paste made on top of a write through the page; this
        // comparison does.
        EXPECT_EQ(desktop.pasted_html, c.pasted_html) << c.name;
    }
}

// Another browser in front than the one whose extension is linked: the text goes to the program in front by the
// clipboard, never into the linked browser's page behind it.
TEST(GenericInsertion, GoesThroughTheExtensionOnlyWhenTheLinkedBrowserIsTheProgramInFront) {
    struct Case {
        std::string name;
        std::vector<std::optional<std::int32_t>> pids;
        // Empty when the system cannot tell the front program's process. With a browser that did
        // name its own, here 400, that counts as no match.
        std::optional<std::int32_t> front_pid;
        bool through_extension;
    };
    // The program in front is Chromium in every row, so only the process numbers decide. With
    // {400, 300} against 300, one match among the linked browsers is enough; an entry without a
    // number is accepted as it is.
    const std::vector<Case> cases{
        {"the linked browser in front", {300}, 300, true},
        {"another browser in front", {400}, 300, false},
        {"the front program's process unknown", {400}, std::nullopt, false},
        {"an older host that does not say its browser", {std::nullopt}, 300, true},
        {"one of two linked browsers in front", {400, 300}, 300, true},
        {"neither of two linked browsers in front", {400, 500}, 300, false},
    };
    for (const auto& c : cases) {
        ScriptedDesktop desktop{std::string(chromium)};
        desktop.front_pid_now = c.front_pid;
        ScriptedLink link;
        link.pids = c.pids;
        // No markdown and no exam are given, so the fill is the only request that the link can
        // receive.
        auto report = insert(desktop, &link, "Texte", "<p>desk</p>", "<p>web</p>", std::nullopt);
        if (c.through_extension) {
            EXPECT_EQ(report, web(true, 5)) << c.name;
            EXPECT_EQ(link.calls, std::vector<std::string>{"fill Texte <p>web</p>"}) << c.name;
            EXPECT_EQ(desktop.pasted_html, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(report, clipboard(chromium)) << c.name;
            // Not even a refused attempt is allowed: a request sent to the linked browser could
            // write into a page that is not in front.
            EXPECT_TRUE(link.calls.empty()) << c.name;
            // The front program is still a browser, so the clipboard offers it the web HTML
            // although the extension was passed over.
            EXPECT_EQ(desktop.pasted_html, "<p>web</p>") << c.name;
        }
    }
}

// A report write that did not land takes a while to answer; a doctor who went to another program meanwhile gets
// the text there, never in the page left behind.
TEST(GenericInsertion, AReportWriteThatDidNotLandFillsThePageOnlyWhileItsBrowserIsStillInFront) {
    struct Case {
        std::string name;
        Result<Write, Error> markdown_answer;
        // Empty means that Chromium stays in front during the write, and the fill may follow.
        std::optional<std::string> front_after;  // The program brought forward during the write; none: none.
        PasteReport expected;
        std::vector<std::string> calls;
        std::optional<std::string> pasted_html;
    };
    const std::string markdown = "markdown **A**";
    const std::string fill = "fill Texte <p>web</p>";
    // In the second row the markdown write answers "moved" once the editor is in front: the calls
    // stop at the markdown entry and the editor gets the desktop HTML. With Firefox in front the
    // paste offers the web HTML instead, so the choice follows the program in front after the
    // write.
    const std::vector<Case> cases{
        {"caret moved, browser still in front", Write::moved, std::nullopt, web(true, 5), {markdown, fill}, {}},
        {"caret moved to an editor",
         Write::moved,
         "org.xfce.mousepad",
         clipboard("org.xfce.mousepad"),
         {markdown},
         "<p>desk</p>"},
        {"refused, then Firefox in front",
         Write::refused,
         "org.mozilla.firefox",
         clipboard("org.mozilla.firefox"),
         {markdown},
         "<p>web</p>"},
        {"older extension, then an editor in front",
         fail(Error::rejected("unknown-op")),
         "org.xfce.mousepad",
         clipboard("org.xfce.mousepad"),
         {markdown},
         "<p>desk</p>"},
    };
    for (const auto& c : cases) {
        ScriptedDesktop desktop{std::string(chromium)};
        ScriptedLink link;
        link.markdown_answer = c.markdown_answer;
        // The hook holds references to `desktop` and `c`, which is sound because it runs only
        // inside the insert() call of the same turn of the loop.
        if (c.front_after) link.while_writing_markdown = [&] { desktop.bring_forward(*c.front_after); };
        EXPECT_EQ(insert(desktop, &link, "Texte", "<p>desk</p>", "<p>web</p>", "**A**"), c.expected) << c.name;
        EXPECT_EQ(link.calls, c.calls) << c.name;
        // The first row expects no paste, as its fill succeeded; the others expect the HTML suited
        // to the program that came forward.
        EXPECT_EQ(desktop.pasted_html, c.pasted_html) << c.name;
    }
}

TEST(GenericInsertion, WithoutABridgePastesThroughTheClipboard) {
    ScriptedDesktop desktop{std::string(chromium)};
    // A null link is a valid argument and means that there is no extension to ask, even with
    // Chromium in front.
    EXPECT_EQ(insert(desktop, nullptr, "Texte", "<p>desk</p>", "<p>web</p>", std::nullopt), clipboard(chromium));
    EXPECT_EQ(desktop.pasted_html, "<p>web</p>");
}

}  // namespace
}  // namespace quorvel::flow
