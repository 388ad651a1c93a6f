// The web renderings: one paragraph element per line, italics as "i", and the open-ended form of live texts.
#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/report_html.hpp"
#include "core/report/rules.hpp"
#include "core/report/tables.hpp"

namespace quorvel::report_html {
namespace {

constexpr std::string_view table_open = R"(<table style="border-collapse:collapse;margin:8px 0">)";
constexpr std::string_view neutral_span = R"(<span style="font-weight:normal;font-style:normal;text-decoration:none">)";

// Web editors know no justified paragraphs.
std::optional<Alignment> web_alignment(std::optional<Alignment> alignment) {
    return alignment == Alignment::Justify ? std::nullopt : alignment;
}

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
    std::string out(html);
    for (const Swap& swap : swaps) out = replace_literal(out, swap.tag, swap.span);
    return out;
}

// Every paragraph's content inside the neutral span, so that the editor's formatting at the caret is undone.
std::string wrap_paragraph_contents(std::string_view html) {
    std::string out;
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
    return html.substr(0, open) + html.substr(tag_end + 1, final_close - tag_end - 1);
}

}  // namespace

std::string web_paragraph(std::string_view html, std::optional<Alignment> alignment) {
    std::string out = R"(<p style="margin-top:0;margin-bottom:0)";
    if (auto align = web_alignment(alignment)) {
        out += ";text-align:";
        out += css_name(*align);
    }
    out += "\">";
    out += html.empty() ? std::string("\u00A0") : web_inline(html);
    return out + "</p>";
}

std::string web_inline(std::string_view html) {
    std::string out = replace_all(WEB_STRONG_EM_U, std::string(html), "<i><strong><u>$1</u></strong></i>");
    out = replace_all(WEB_EM_U, std::move(out), "<i><u>$1</u></i>");
    return replace_literal(replace_literal(out, "<em>", "<i>"), "</em>", "</i>");
}

std::string report_web_html(std::string_view report) {
    if (report.empty()) return {};
    std::string text = normalise_line_ends(repair_tables(report));
    std::vector<std::string_view> lines = split_lines(text);
    std::string out;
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
            if (!is_blank(marker->rest)) out += web_paragraph(line_html(marker->rest), alignment);
        } else if (is_blank(line)) {
            out += web_paragraph({}, std::nullopt);
            alignment.reset();
        } else {
            out += web_paragraph(line_html(line), alignment);
        }
    }
    return out;
}

std::string plain_text_web_html(std::string_view text) {
    std::string out;
    for (std::string_view line : split_lines(text)) out += web_paragraph(escape(line), std::nullopt);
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
