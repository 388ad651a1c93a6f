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

struct Swap {
    std::string_view tag, span;
};

// The formatting element that the text begins with, as the span it becomes; none for any other text.
const Swap* swap_at(std::string_view text) {
    static constexpr Swap swaps[] = {
        {"<strong>", R"(<span style="font-weight:bold">)"},     {"</strong>", "</span>"},
        {"<u>", R"(<span style="text-decoration:underline">)"}, {"</u>", "</span>"},
        {"<i>", R"(<span style="font-style:italic">)"},         {"</i>", "</span>"},
        {"<em>", R"(<span style="font-style:italic">)"},        {"</em>", "</span>"},
    };
    std::size_t name = text.size() > 1 && text[1] == '/' ? 2 : 1;
    if (name >= text.size()) return nullptr;
    switch (text[name]) {
        case 's':
        case 'u':
        case 'i':
        case 'e': break;
        default: return nullptr;  // Most tags, "<p" and "</p>" among them, are answered here.
    }
    for (const Swap& swap : swaps)
        if (text.starts_with(swap.tag)) return &swap;
    return nullptr;
}

// The formatting elements become spans, in one pass: none of the spans holds a tag that another swap replaces.
// A piece of the text may be reset on its own when no tag straddles its ends, as at every paragraph bound.
void append_reset(std::string& out, std::string_view html) {
    std::size_t copied = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const Swap* swap = swap_at(html.substr(at));
        if (!swap) continue;
        out.append(html, copied, at - copied);
        out += swap->span;
        copied = at + swap->tag.size();
    }
    out.append(html, copied);
}

// Formatting reset, and every paragraph's content inside the neutral span, so that the editor's formatting at
// the caret is undone. The swapped tags neither make nor hide a "<p", a "</p>" or a paragraph's '>', so one
// pass over the tags of the text as given does both: each "<" is looked at once.
class ParagraphWrapper {
public:
    explicit ParagraphWrapper(std::string_view html) : html_(html) {
        out_.reserve(html.size() + html.size() / 4 + wrap_size * (html.size() / paragraph_size + 1));
    }

    std::string run() {
        for (std::size_t at = html_.find('<'); at != npos; at = html_.find('<', at + 1)) {
            if (open_ == npos) {
                look_for_paragraph(at);
            } else {
                look_for_close(at);
            }
        }
        finish();
        return std::move(out_);
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;
    static constexpr std::string_view span_close = "</span>";
    static constexpr std::size_t wrap_size = neutral_span.size() + span_close.size();

    void look_for_paragraph(std::size_t at) {
        if (html_.substr(at).starts_with("<p")) {
            open_ = at;
            tag_end_ = html_.find('>', at + 2);
        } else {
            reset_tag(at);
        }
    }

    // A tag after the paragraph's opening tag: the content starts before it; "</p>" ends the paragraph.
    void look_for_close(std::size_t at) {
        if (!wrapped_ && tag_end_ < at) open_content();
        if (!html_.substr(at).starts_with("</p>")) return reset_tag(at);
        // Without a '>' before its "</p>", a "<p" is not a paragraph: copied as it stands.
        if (wrapped_) {
            copy_to(at);
            out_ += span_close;
        }
        open_ = npos;
        wrapped_ = false;
    }

    void open_content() {
        copy_to(tag_end_ + 1);
        unwrapped_size_ = out_.size();
        out_ += neutral_span;
        wrapped_ = true;
    }

    void reset_tag(std::size_t at) {
        const Swap* swap = swap_at(html_.substr(at));
        if (!swap) return;
        copy_to(at);
        out_ += swap->span;
        copied_ = at + swap->tag.size();
    }

    void copy_to(std::size_t end) {
        out_.append(html_, copied_, end - copied_);
        copied_ = end;
    }

    // A paragraph that the text leaves unclosed is no paragraph: its content is reset again without the span.
    void finish() {
        if (wrapped_) {
            out_.resize(unwrapped_size_);
            copied_ = tag_end_ + 1;
            append_reset(out_, html_.substr(copied_));
            return;
        }
        out_.append(html_, copied_);
    }

    std::string_view html_;
    std::string out_;
    std::size_t copied_ = 0;   // The text before it is in the output.
    std::size_t open_ = npos;  // The "<p" of the paragraph being read.
    std::size_t tag_end_ = 0;  // The first '>' after it, npos when none.
    bool wrapped_ = false;     // Whether its content's neutral span is written.
    std::size_t unwrapped_size_ = 0;
};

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

constexpr std::string_view empty_paragraph = "<p style=\"margin-top:0;margin-bottom:0\">\u00A0</p>";

void append_web_paragraph(std::string& out, std::string_view html, std::optional<Alignment> alignment) {
    if (html.empty() && !web_alignment(alignment)) {
        out += empty_paragraph;  // Runs of empty lines make most of some reports.
        return;
    }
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
        if (is_blank(line)) {
            // Neither a rule line, a table nor a marker: none of their characters is white space.
            append_web_paragraph(out, {}, std::nullopt);
            alignment.reset();
            continue;
        }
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
        } else {
            append_web_paragraph(out, line_html(line), alignment);
        }
    }
    return out;
}

std::string plain_text_web_html(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    std::string out;
    out.reserve(2 * text.size() + paragraph_size * lines.size());
    std::string escaped;
    for (std::string_view line : lines) {
        escaped.clear();
        append_escaped(escaped, line);
        append_web_paragraph(out, escaped, std::nullopt);
    }
    return out;
}

std::string inline_html(std::string_view text, bool web) {
    auto marker = alignment_marker(text);
    std::string html = line_html(marker ? marker->rest : text);
    return web ? web_inline(html) : html;
}

std::string open_ended_web(std::string_view html) { return open_last_paragraph(ParagraphWrapper(html).run()); }

}  // namespace quorvel::report_html
