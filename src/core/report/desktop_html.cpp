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

class DesktopWriter {
public:
    void add_line(std::string html) { group_.push_back(std::move(html)); }

    void add_table(const Table& table) {
        close_group();
        out_ += table_open;
        out_ += table_html(table);
        out_ += "</table>";
        alignment_.reset();
    }

    // A marker closes the block when it changes the alignment.
    void align(std::optional<Alignment> alignment) {
        if (alignment != alignment_) close_group();
        alignment_ = alignment;
    }

    // A blank line ends an alignment; without one it is an extra line break.
    void add_blank() {
        if (!alignment_) return add_line({});
        close_group();
        alignment_.reset();
    }

    std::string finish() {
        close_group();
        return std::move(out_);
    }

private:
    void close_group() {
        if (group_.empty()) return;
        out_ += alignment_ ? fmt::format(R"(<div style="text-align:{}">)", css_name(*alignment_)) : "<div>";
        std::size_t size_before = out_.size();
        for (std::size_t i = 0; i < group_.size(); ++i) {
            if (i > 0) out_ += "<br>";
            out_ += group_[i];
        }
        if (out_.size() == size_before) out_ += "<br/>";
        out_ += "</div>";
        group_.clear();
    }

    std::string out_;
    std::vector<std::string> group_;
    std::optional<Alignment> alignment_;
};

}  // namespace

std::string report_html(std::string_view report) {
    if (report.empty()) return {};
    std::string text = normalise_line_ends(repair_tables(report));
    std::vector<std::string_view> lines = split_lines(text);
    DesktopWriter writer;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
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
        } else if (is_blank(line)) {
            writer.add_blank();
        } else {
            writer.add_line(line_html(line));
        }
    }
    return writer.finish();
}

std::string plain_text_html(std::string_view text) {
    std::string out = "<div>";
    std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "<br>";
        out += escape(lines[i]);
    }
    return out + "</div>";
}

}  // namespace quorvel::report_html
