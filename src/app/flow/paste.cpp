/*
 * Renders a text up front into the forms that the clipboard, desktop and browser routes pick from,
 * keeping no state between calls. For an edited card text, pending_paste chooses between report
 * and plain by the exam flag or looks_like_report_markdown.
 */
#include "app/flow/paste.hpp"

#include <array>

#include "core/ehr/mediway_text.hpp"
#include "core/report/markdown.hpp"
#include "core/report/report_html.hpp"

namespace quorvel::flow {

Paste Paste::plain(const PasteFacts& facts, std::string_view text) {
    return {.text = std::string(text),
            .html = report_html::apply_font(facts.font, report_html::plain_text_html(text)),
            .web_html = report_html::plain_text_web_html(text)};
}

Paste Paste::inline_piece(const PasteFacts& facts, std::string_view markdown, bool leading_space) {
    // The space stands before the font's wrapper, so that it separates the piece from the text already there.
    std::string space = leading_space ? " " : "";
    return {.text = space + markdown::plain_text(markdown),
            .html = space + report_html::apply_font_inline(facts.font, report_html::inline_html(markdown, false)),
            .web_html = space + report_html::inline_html(markdown, true)};
}

Paste Paste::report(const PasteFacts& facts, std::string_view markdown) {
    Paste paste{.text = markdown::plain_text(markdown),
                .html = report_html::apply_font(facts.font, report_html::report_html(markdown)),
                .web_html = report_html::report_web_html(markdown),
                .mediway_text = mediway::format_report(markdown)};
    // Left unset, it makes through_extension skip insert_markdown and start at fill_focused with
    // the web HTML.
    if (facts.exam_available) paste.markdown = std::string(markdown);
    return paste;
}

bool looks_like_report_markdown(std::string_view text) {
    constexpr std::array<std::string_view, 6> markers{"::justify", "::center", "::left", "::right", "++", "**"};
    // One marker is enough, paired or not: "Hb ++" matches on "++", while an empty text matches
    // nothing.
    for (auto marker : markers)
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

std::optional<std::string> Context::route_report() const {
    // In manual mode a missing report id stays missing: with only link_id "B", "manual" gives
    // none, where "dictation" gives "B".
    if (report_id || mode == "manual") return report_id;
    return link_id;
}

}  // namespace quorvel::flow
