#pragma once
// How a text reaches the program in front: through the browser extension when a Chromium-family browser is in
// front and linked, otherwise through the clipboard and the paste shortcut, with web HTML for browsers. The
// desktop paste layer and the browser bridge are reached through the two small interfaces below, which start-up
// connects to the real layers and tests to fakes. Every call here blocks: run it on the insertion thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/error.hpp"
#include "bridge/page_records.hpp"
#include "desktop/windows.hpp"

namespace quorvel::flow {

// What one paste did, as the paste layer reports it, without judging it.
struct PasteReport {
    // target_changed: another window came forward before the shortcut, which was not posted.
    // other_exam: the page shows another exam than the text's, and refused it; nothing was written.
    enum class Failure { no_accessibility, modifiers_held, not_read, target_changed, other_exam };
    struct Verification {
        bool verified = false;
        std::string method;                        // "caret_text", "length", "not_text_field", "web_extension".
        std::optional<std::int64_t> length_delta;  // None when the field's length could not be followed.
        bool operator==(const Verification&) const = default;
    };
    std::optional<std::int64_t> read_ms;
    std::optional<Verification> verification;
    std::optional<std::string> destination;  // The application identifier of the target.
    std::optional<std::string> paste_key;    // "cmd" or "ctrl".
    std::optional<bool> clipboard_restored;
    std::optional<Failure> failure;
    bool operator==(const PasteReport&) const = default;
};

// The text around the caret of the program in front, and what is selected there.
struct CaretText {
    std::string before;
    std::string selected;
    std::string after;
    bool operator==(const CaretText&) const = default;
};

// The desktop paste layer.
class DesktopPaste {
public:
    virtual ~DesktopPaste() = default;
    // The application identifier of the program in front (its WM_CLASS mapped), or none.
    virtual std::optional<std::string> front_app() = 0;
    // The process id of the program in front; none when this layer cannot tell.
    virtual std::optional<std::int32_t> front_pid() { return std::nullopt; }
    // The program's display name, for the widget's messages.
    virtual std::optional<std::string> app_name(std::string_view app_id) = 0;
    virtual PasteReport paste(std::string_view text, std::string_view html) = 0;
    // Brings the window behind the widget to the front; the identifier of what it raised, if any.
    virtual std::optional<std::string> raise_window_behind() = 0;
    // The selected text of the program in front: by accessibility, else by the copy shortcut, whose copy alone
    // counts (never what the clipboard held before, never the primary selection). A layer that cannot read the
    // selection reads none.
    virtual std::optional<std::string> selected_text() { return std::nullopt; }
    // By accessibility only; never sends a key.
    virtual std::optional<std::string> selected_text_passive() { return std::nullopt; }
    // The plain text on the clipboard.
    virtual std::optional<std::string> clipboard_text() { return std::nullopt; }
    // Up to `before` characters before the selection and `after` after it, by accessibility; none when the
    // focused element holds no text. A layer that cannot read it reads none.
    virtual std::optional<CaretText> caret_context(std::int64_t /*before*/, std::int64_t /*after*/) {
        return std::nullopt;
    }
    // Whether the agent may type into other programs now: what a paste needs, asked again at each call.
    virtual bool allowed() = 0;
    // A PNG of the window behind the widget, its larger side at most `max_side`, with where it stands on screen;
    // otherwise the text that tells the doctor why not. A layer that cannot picture windows says so.
    virtual Result<desktop::Capture, std::string> capture_window_behind(std::uint32_t max_side) {
        (void)max_side;
        return fail(std::string("capture de la fenêtre impossible dans cette version"));
    }
    // The window behind the widget as the window list gives it now; none when there is none, or when this layer
    // cannot tell. A click on an earlier capture lands right only while this is still the captured window.
    virtual std::optional<desktop::WindowInfo> window_behind() { return std::nullopt; }
    // A left click at a screen point; false when this layer cannot click.
    virtual bool click(double x, double y) {
        (void)x, (void)y;
        return false;
    }
};

// The browser extension, through the bridge.
class BrowserLink {
public:
    using Error = web_bridge::BridgeError;
    using Exam = web_bridge::ExamOfWrite;
    // other_exam: the page shows another exam than the one the write named.
    enum class MarkdownWrite { written, mismatch, moved, refused, other_exam };
    struct Fill {
        bool filled = false;  // False: the extension found no focused field.
        bool verified = false;
        std::int64_t length_delta = 0;
    };

    virtual ~BrowserLink() = default;
    virtual bool connected() = 0;
    // The process ids of the linked browsers; none for a link that did not say which browser it came from.
    virtual std::vector<std::optional<std::int32_t>> browser_pids() = 0;
    // With `exam`, the page takes the text only while it shows that exam (see web_bridge::ExamOfWrite); a fill
    // that it refuses for that fails with `Error::rejected` of `web_bridge::other_exam_refusal`.
    virtual Result<MarkdownWrite, Error> insert_markdown(std::string_view markdown,
                                                         const std::optional<Exam>& exam) = 0;
    virtual Result<Fill, Error> fill_focused(std::string_view text, std::string_view web_html,
                                             const std::optional<Exam>& exam) = 0;
    // The extension's version; none on any error.
    virtual std::optional<std::string> extension_version() = 0;
    // Asks the extension to update itself; errors are folded into the answer.
    virtual web_bridge::ExtensionUpdate update_extension() = 0;
    // The text around the caret of the page's focused field; none on any error, or without one.
    virtual std::optional<CaretText> caret_context(std::uint64_t /*before*/, std::uint64_t /*after*/) {
        return std::nullopt;
    }
};

// What a write through the browser extension into `browser` reports: `verified` when the page read the text back.
PasteReport web_report(std::optional<std::string> browser, bool verified, std::int64_t length_delta);

// Whether the application identifier names a Chromium-family browser, compared after ASCII lower-casing.
bool chromium_browser(std::string_view app_id);
// Whether the program in front is the browser of a link whose browser has `browser_pid`: a Chromium-family browser
// of that process. A link that did not say its browser takes any Chromium-family browser in front for its own.
bool browser_in_front(DesktopPaste& desktop, std::optional<std::int32_t> browser_pid);
// Whether a linked browser is the program in front: only then are its page's caret, selection and text the doctor's.
bool linked_browser_in_front(DesktopPaste& desktop, BrowserLink& browser);
// Whether the program gets the web HTML on the clipboard: every Chromium-family browser, Safari and Firefox.
bool takes_web_html(std::string_view app_id);

// The exam that the page shows at the moment of asking; none when it shows none.
using ShownExam = std::function<std::optional<std::string>()>;

// The generic insertion at the caret of the program in front. `browser` may be null (no bridge). A text of an
// exam (`exam`) that the page refuses, as it shows another, goes nowhere else: the report then says `other_exam`.
// So it does when the text would go by the clipboard and `shown_exam`, asked right before the paste, names
// another exam than the text's.
PasteReport insert(DesktopPaste& desktop, BrowserLink* browser, std::string_view text, std::string_view html,
                   std::string_view web_html, const std::optional<std::string>& markdown,
                   const std::optional<web_bridge::ExamOfWrite>& exam = std::nullopt,
                   const ShownExam& shown_exam = nullptr);

}  // namespace quorvel::flow
