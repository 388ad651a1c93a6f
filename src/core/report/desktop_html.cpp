// The desktop rendering: "div" blocks of lines joined by "<br>", a new block at every change of alignment and
// around every table.
#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/report_html.hpp"
#include "core/report/rules.hpp"
#include "core/report/tables.hpp"

#include <fmt/format.h>

namespace quorvel::report_html {
namespace {

constexpr std::string_view table_open = R"(<table style="border-collapse:collapse;margin:8px 0">)";

// Lines join the open block as they come, so that a report of many lines never holds them twice.
class DesktopWriter {
public:
    explicit DesktopWriter(std::size_t expected_size) { out_.reserve(expected_size); }

    void add_line(std::string_view html) {
        if (!block_open_) {
            out_ += alignment_ ? fmt::format(R"(<div style="text-align:{}">)", css_name(*alignment_)) : "<div>";
            block_open_ = true;
            block_start_ = out_.size();
        } else {
            out_ += "<br>";
        }
        out_ += html;
    }

    void add_table(const Table& table) {
        close_block();
        out_ += table_open;
        out_ += table_html(table);
        out_ += "</table>";
        alignment_.reset();
    }

    // A marker closes the block when it changes the alignment.
    void align(std::optional<Alignment> alignment) {
        if (alignment != alignment_) close_block();
        alignment_ = alignment;
    }

    // A blank line ends an alignment; without one it is an extra line break.
    void add_blank() {
        if (!alignment_) return add_line({});
        close_block();
        alignment_.reset();
    }

    std::string finish() {
        close_block();
        return std::move(out_);
    }

private:
    void close_block() {
        if (!block_open_) return;
        if (out_.size() == block_start_) out_ += "<br/>";  // A block of one empty line.
        out_ += "</div>";
        block_open_ = false;
    }

    std::string out_;
    bool block_open_ = false;
    std::size_t block_start_ = 0;
    std::optional<Alignment> alignment_;
};

}  // namespace

std::string report_html(std::string_view report) {
    if (report.empty()) return {};
    std::string text = report_text(report);
    std::vector<std::string_view> lines = split_lines(text);
    DesktopWriter writer(2 * text.size() + 4 * lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (is_blank(line)) {
            // Neither a rule line, a table nor a marker: none of their characters is white space.
            writer.add_blank();
            continue;
        }
        if (matches(RULE_LINE, line, false)) continue;
        if (auto end = table_block_end(lines, i)) {
            if (auto table = parse_table(std::span(lines).subspan(i, *end - i))) {
                writer.add_table(*table);
                i = *end - 1;
                continue;
            }
        }
        if (auto marker = alignment_marker(line)) {
            writer.align(marker->alignment);
            if (!is_blank(marker->rest)) writer.add_line(line_html(marker->rest));
        } else {
            writer.add_line(line_html(line));
        }
    }
    return writer.finish();
}

std::string plain_text_html(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size() + 16);  // A line break is one byte in the text and four in the HTML.
    out += "<div>";
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        append_escaped(out, text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        out += "<br>";
        start = end + 1;
    }
    out += "</div>";
    return out;
}

}  // namespace quorvel::report_html
