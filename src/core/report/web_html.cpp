// The web renderings: one paragraph element per line, italics as "i", and the open-ended form of live texts.
#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/report_html.hpp"
#include "core/report/rules.hpp"
#include "core/report/tables.hpp"

namespace quorvel::report_html {
namespace {

constexpr std::string_view table_open = R"(<table style="border-collapse:collapse;margin:8px 0">)";
constexpr std::size_t paragraph_size = 48;  // An empty paragraph, with room to spare.
constexpr std::string_view neutral_span = R"(<span style="font-weight:normal;font-style:normal;text-decoration:none">)";

// Web editors know no justified paragraphs.
std::optional<Alignment> web_alignment(std::optional<Alignment> alignment) {
    return alignment == Alignment::Justify ? std::nullopt : alignment;
}

// The formatting elements become spans, in one pass: none of the spans holds a tag that another swap replaces.
std::string reset_formatting_tags(std::string_view html) {
    struct Swap {
        std::string_view tag, span;
    };
    static constexpr Swap swaps[] = {
        {"<strong>", R"(<span style="font-weight:bold">)"},     {"</strong>", "</span>"},
        {"<u>", R"(<span style="text-decoration:underline">)"}, {"</u>", "</span>"},
        {"<i>", R"(<span style="font-style:italic">)"},         {"</i>", "</span>"},
        {"<em>", R"(<span style="font-style:italic">)"},        {"</em>", "</span>"},
    };
    std::string out;
    out.reserve(html.size() + html.size() / 4);
    std::size_t copied = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        std::size_t name = at + 1 < html.size() && html[at + 1] == '/' ? at + 2 : at + 1;
        if (name >= html.size() || std::string_view("suie").find(html[name]) == std::string_view::npos) continue;
        for (const Swap& swap : swaps) {
            if (html.substr(at, swap.tag.size()) != swap.tag) continue;
            out.append(html, copied, at - copied);
            out += swap.span;
            copied = at + swap.tag.size();
            break;
        }
    }
    out.append(html, copied);
    return out;
}

// Every paragraph's content inside the neutral span, so that the editor's formatting at the caret is undone.
std::string wrap_paragraph_contents(std::string_view html) {
    std::string out;
    out.reserve(3 * html.size());
    std::size_t at = 0;
    while (true) {
        std::size_t open = html.find("<p", at);
        std::size_t close = open == std::string_view::npos ? open : html.find("</p>", open);
        std::size_t tag_end = close == std::string_view::npos ? close : html.substr(0, close).find('>', open);
        if (close == std::string_view::npos) break;
        if (tag_end == std::string_view::npos) {
            // A "<p" whose tag would end only with the "</p>" itself is not a paragraph: copied as it stands.
            out.append(html, at, close + 4 - at);
        } else {
            out.append(html, at, tag_end + 1 - at);
            out += neutral_span;
            out.append(html, tag_end + 1, close - tag_end - 1);
            out += "</span></p>";
        }
        at = close + 4;
    }
    out.append(html, at);
    return out;
}

// The last paragraph loses its opening tag and its "</p>", so that its content ends the text.
std::string open_last_paragraph(std::string html) {
    if (!html.ends_with("</p>")) return html;
    std::size_t final_close = html.size() - 4;
    std::size_t open = html.rfind("<p", final_close);
    if (open == std::string::npos) return html;
    std::size_t tag_end = html.find('>', open);
    if (tag_end == std::string::npos || tag_end >= final_close) return html;
    html.erase(final_close);
    html.erase(open, tag_end + 1 - open);
    return html;
}

}  // namespace

namespace {

void append_web_paragraph(std::string& out, std::string_view html, std::optional<Alignment> alignment) {
    out += R"(<p style="margin-top:0;margin-bottom:0)";
    if (auto align = web_alignment(alignment)) {
        out += ";text-align:";
        out += css_name(*align);
    }
    out += "\">";
    if (html.empty()) {
        out += "\u00A0";
    } else if (html.find("em>") == std::string_view::npos) {
        out += html;  // Nothing for web_inline to change.
    } else {
        out += web_inline(html);
    }
    out += "</p>";
}

}  // namespace

std::string web_paragraph(std::string_view html, std::optional<Alignment> alignment) {
    std::string out;
    append_web_paragraph(out, html, alignment);
    return out;
}

std::string web_inline(std::string_view html) {
    std::string out = replace_all(WEB_STRONG_EM_U, std::string(html), "<i><strong><u>$1</u></strong></i>");
    out = replace_all(WEB_EM_U, std::move(out), "<i><u>$1</u></i>");
    return replace_literal(replace_literal(out, "<em>", "<i>"), "</em>", "</i>");
}

std::string report_web_html(std::string_view report) {
    if (report.empty()) return {};
    std::string text = report_text(report);
    std::vector<std::string_view> lines = split_lines(text);
    std::string out;
    out.reserve(2 * text.size() + paragraph_size * lines.size());  // One allocation for most reports.
    std::optional<Alignment> alignment;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (matches(RULE_LINE, line, false)) continue;
        if (auto end = table_block_end(lines, i)) {
            if (auto table = parse_table(std::span(lines).subspan(i, *end - i))) {
                out += table_open;
                out += table_html(*table);
                out += "</table>";
                alignment.reset();
                i = *end - 1;
                continue;
            }
        }
        auto marker = alignment_marker(line);
        if (marker) {
            alignment = web_alignment(marker->alignment);
            if (!is_blank(marker->rest)) append_web_paragraph(out, line_html(marker->rest), alignment);
        } else if (is_blank(line)) {
            append_web_paragraph(out, {}, std::nullopt);
            alignment.reset();
        } else {
            append_web_paragraph(out, line_html(line), alignment);
        }
    }
    return out;
}

std::string plain_text_web_html(std::string_view text) {
    std::string out;
    for (std::string_view line : split_lines(text)) append_web_paragraph(out, escape(line), std::nullopt);
    return out;
}

std::string inline_html(std::string_view text, bool web) {
    auto marker = alignment_marker(text);
    std::string html = line_html(marker ? marker->rest : text);
    return web ? web_inline(html) : html;
}

std::string open_ended_web(std::string_view html) {
    return open_last_paragraph(wrap_paragraph_contents(reset_formatting_tags(html)));
}

}  // namespace quorvel::report_html
