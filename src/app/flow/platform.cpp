#include "app/flow/platform.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace quorvel::flow {

namespace {

constexpr std::array<std::string_view, 8> chromium_ids{
    "com.google.chrome",   "org.chromium.chromium",   "com.microsoft.edgemac",      "com.brave.browser",
    "com.vivaldi.vivaldi", "com.operasoftware.opera", "company.thebrowser.browser", "com.avast.browser"};
constexpr std::array<std::string_view, 6> chromium_programs{"brave.exe",  "opera.exe",   "chrome.exe",
                                                            "msedge.exe", "vivaldi.exe", "chromium.exe"};
constexpr std::array<std::string_view, 4> other_web_browsers{"com.apple.safari", "com.apple.safaritechnologypreview",
                                                             "org.mozilla.firefox", "firefox.exe"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool refused_for_other_exam(const Result<BrowserLink::Fill, BrowserLink::Error>& filled) {
    return !filled && filled.error() == BrowserLink::Error::rejected(std::string(web_bridge::other_exam_refusal));
}

// The extension's answer, or none when the clipboard paste should run instead. A write that may have reached the
// page is never followed by a second one, through the extension or the clipboard: it is told as not confirmed.
// Nor is a text that the page refused as another exam's: the caret in front stands in that exam's report.
std::optional<PasteReport> through_extension(DesktopPaste& desktop, BrowserLink& browser, const std::string& app_id,
                                             std::string_view text, std::string_view web_html,
                                             const std::optional<std::string>& markdown,
                                             const std::optional<web_bridge::ExamOfWrite>& exam) {
    using Write = BrowserLink::MarkdownWrite;
    const PasteReport other_exam{.destination = app_id, .failure = PasteReport::Failure::other_exam};
    if (markdown) {
        auto written = browser.insert_markdown(*markdown, exam);
        if (written && *written == Write::written) return web_report(app_id, true, 0);
        if (exam && written && *written == Write::other_exam) return other_exam;
        // The page found the text changed under its write, or may have written without an answer.
        if (written ? *written == Write::mismatch : written.error().may_have_reached_page())
            return web_report(app_id, false, 0);
        // The doctor may have gone to another program while the page answered, a moved caret often says so: the
        // fill would write into a page no longer in front, so the text goes to what is in front now.
        if (!linked_browser_in_front(desktop, browser)) return std::nullopt;
    }
    auto filled = browser.fill_focused(text, web_html, exam);
    if (exam && refused_for_other_exam(filled)) return other_exam;
    if (filled && filled->filled) return web_report(app_id, filled->verified, filled->length_delta);
    if (!filled && filled.error().may_have_reached_page()) return web_report(app_id, false, 0);
    return std::nullopt;  // The page has no focused field, or nothing reached it.
}

}  // namespace

PasteReport web_report(std::optional<std::string> browser, bool verified, std::int64_t length_delta) {
    return {.verification = PasteReport::Verification{verified, "web_extension", length_delta},
            .destination = std::move(browser)};
}

bool chromium_browser(std::string_view app_id) {
    auto id = lower(app_id);
    for (auto known : chromium_ids)
        if (id == known || (id.starts_with(known) && id.size() > known.size() && id[known.size()] == '.')) return true;
    for (auto program : chromium_programs)
        if (id == program) return true;
    return false;
}

bool browser_in_front(DesktopPaste& desktop, std::optional<std::int32_t> browser_pid) {
    auto front = desktop.front_app();
    if (!front || !chromium_browser(*front)) return false;
    return !browser_pid || desktop.front_pid() == browser_pid;
}

bool linked_browser_in_front(DesktopPaste& desktop, BrowserLink& browser) {
    if (!browser.connected()) return false;
    auto pids = browser.browser_pids();
    return std::ranges::any_of(pids, [&](auto pid) { return browser_in_front(desktop, pid); });
}

bool takes_web_html(std::string_view app_id) {
    if (chromium_browser(app_id)) return true;
    auto id = lower(app_id);
    for (auto browser : other_web_browsers)
        if (id == browser) return true;
    return false;
}

PasteReport insert(DesktopPaste& desktop, BrowserLink* browser, std::string_view text, std::string_view html,
                   std::string_view web_html, const std::optional<std::string>& markdown,
                   const std::optional<web_bridge::ExamOfWrite>& exam, const ShownExam& shown_exam) {
    if (!text.empty() && browser) {
        auto front = desktop.front_app();
        if (front && linked_browser_in_front(desktop, *browser))
            if (auto report = through_extension(desktop, *browser, *front, text, web_html, markdown, exam))
                return *report;
    }
    auto front = desktop.front_app();
    // The clipboard does not know the exam the page shows, as the extension's write does: asked now, after the
    // window came forward, the page may have moved on to another patient's exam since the text was judged.
    if (exam && shown_exam && shown_exam() != exam->key)
        return PasteReport{.destination = front, .failure = PasteReport::Failure::other_exam};
    return desktop.paste(text, front && takes_web_html(*front) ? web_html : html);
}

}  // namespace quorvel::flow
