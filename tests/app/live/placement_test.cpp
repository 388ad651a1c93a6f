// A live take is formatted for the text around the caret in front and lands spaced for its place: read by
// accessibility in a desktop program, by the extension in a linked browser page.
#include "app/live/caret.hpp"
#include "base/log.hpp"
#include "live_fixture.hpp"

namespace quorvel::testing {
namespace {

const std::string final_text(standin::scripted_live_final);
// The stand-in fits a take that continues a sentence by its first letter only.
const std::string continuing = "t" + final_text.substr(1);

// The caret's three texts are what stands before it, what is selected and what follows; `pasted`
// is the exact text expected, leading space included.
struct Place {
    std::string_view what;
    flow::CaretText caret;
    std::string pasted;
};

TEST_F(LiveTest, TheTextLandsSpacedForItsPlace) {
    // Two choices are checked at once: a leading space and the case of the first letter. After
    // "Genou droit" the take continues the sentence, so it gets a space and a small letter; after
    // "Examen normal." it gets a space but keeps its capital; after a space or a line break no
    // space is added. The selection row expects no space although "Genou" ends on a letter, as in
    // the first row.
    const std::vector<Place> places{
        {"after a word without a space", {"Genou droit", "", ""}, " " + continuing},
        {"at the start of the field", {"", "", ""}, final_text},
        {"at the start of a sentence", {"Examen normal. ", "", ""}, final_text},
        {"right after a full stop", {"Examen normal.", "", " Suite."}, " " + final_text},
        {"on a line of its own", {"Examen normal\n", "", ""}, final_text},
        {"over a selected word", {"Genou", "gauche", ""}, continuing},
    };
    start_with_session();
    for (std::size_t take = 0; take < places.size(); ++take) {
        const auto& place = places[take];
        // The caret is set before the key is pressed, so that the take finds this row's place
        // whenever it reads it.
        desktop->caret.set(place.caret);
        press_key();
        for (int i = 0; i < 8; ++i) speak();
        press_key();
        // Pastes accumulate over the rows, so the third take waits for a size of 3. Without this
        // wait, `back()` could be the paste of the row before.
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == take + 1; })) << place.what;
        EXPECT_EQ(pasted().back(), place.pasted) << place.what;
        auto asked = server.last("formatRadiologyTake")->json();
        EXPECT_EQ(asked["before"], place.caret.before) << place.what << ": formatted for the text before the caret";
        EXPECT_EQ(asked["after"], place.caret.after) << place.what;
        // A press while the last take is still being written would not start a new one.
        ASSERT_TRUE(idle_again());
    }
    auto reads = desktop->caret_reads.get();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), (std::pair<std::int64_t, std::int64_t>{2000, 600}));
}

// No caret is set on the desktop here. The request must still carry an empty `before`, and the
// text lands as at the start of a field: capital kept, no space.
TEST_F(LiveTest, WithoutACaretTheTakeIsFormattedForAnEmptyPlace) {
    log::Capture logs;
    start_with_session();
    press_key();
    for (int i = 0; i < 8; ++i) speak();
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(pasted(), std::vector{final_text});
    EXPECT_EQ(server.last("formatRadiologyTake")->json()["before"], "");
    EXPECT_TRUE(logs.contains("texte lu par l'accessibilité"));
}

// The browser's side, as the extension reads it.
class FakeBrowser final : public flow::BrowserLink {
public:
    bool connected() override { return linked; }
    // Three answers are possible: an empty list when not linked, one entry without a value when
    // the host did not name its browser, and one entry holding the process number otherwise.
    std::vector<std::optional<std::int32_t>> browser_pids() override {
        return linked ? std::vector{browser_pid} : std::vector<std::optional<std::int32_t>>{};
    }
    Result<MarkdownWrite, Error> insert_markdown(std::string_view, const std::optional<Exam>&) override {
        return MarkdownWrite::refused;
    }
    Result<Fill, Error> fill_focused(std::string_view, std::string_view, const std::optional<Exam>&) override {
        return fail(Error::protocol("no"));
    }
    std::optional<std::string> extension_version() override { return std::nullopt; }
    web_bridge::ExtensionUpdate update_extension() override { return {web_bridge::ExtensionUpdate::Failed{"no"}}; }
    // Answers even when `linked` is false, so the unlinked case passes only if the caller checks
    // the link itself.
    std::optional<flow::CaretText> caret_context(std::uint64_t, std::uint64_t) override { return caret; }

    bool linked = true;
    std::optional<std::int32_t> browser_pid;  // None: a host that did not say its browser.
    std::optional<flow::CaretText> caret;
};

TEST(LiveCaretTest, ALinkedBrowserInFrontReadsTheCaretElseAccessibilityDoes) {
    struct Case {
        std::string_view what;
        std::string front;
        bool linked;
        bool browser_reads;
        std::string read_from;                                   // "browser" or "desktop".
        // Rows that leave this out stand for a host that named no process: the browser is then
        // still expected to be read.
        std::optional<std::int32_t> browser_pid = std::nullopt;  // The front program is process 300.
    };
    const std::vector<Case> cases{
        {"Chromium in front, linked", "org.chromium.Chromium", true, true, "browser"},
        {"Chromium in front, the extension reads nothing", "org.chromium.Chromium", true, false, "desktop"},
        {"Chromium in front, not linked", "org.chromium.Chromium", false, true, "desktop"},
        {"an editor in front", "mousepad", true, true, "desktop"},
        {"the linked Chromium in front", "org.chromium.Chromium", true, true, "browser", 300},
        {"another Chromium in front than the linked one", "org.chromium.Chromium", true, true, "desktop", 400},
    };
    for (const auto& c : cases) {
        // Fresh fakes for each row keep a caret or a process number from leaking into the next
        // one.
        auto desktop = std::make_shared<FakeDesktop>();
        desktop->front.set(c.front);
        desktop->front_pid_now.set(300);
        // The desktop can read in every row, so "desktop" in the result means that the browser was
        // passed over or had nothing to give.
        desktop->caret.set(flow::CaretText{"desktop", "", ""});
        auto browser = std::make_shared<FakeBrowser>();
        browser->linked = c.linked;
        browser->browser_pid = c.browser_pid;
        if (c.browser_reads) browser->caret = flow::CaretText{"browser", "", ""};
        auto caret = live::caret_in_front(flow::Platform{.desktop = desktop, .browser = browser});
        ASSERT_TRUE(caret) << c.what;
        EXPECT_EQ(caret->before, c.read_from) << c.what;
        EXPECT_EQ(caret->from_browser, c.read_from == "browser") << c.what;
    }
    EXPECT_FALSE(live::caret_in_front(flow::Platform{})) << "nothing to read with";
}

}  // namespace
}  // namespace quorvel::testing
