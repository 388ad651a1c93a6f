/*
 * Estimates how tall the widget's cards, status line and consultation panel are, from character
 * and row counts instead of measured text. message_extra counts the wrapped rows of a message, and
 * both card_height and pending_card_height add its capped result to a fixed base. The results
 * become the heights in the View, from which the window is sized.
 */
#include "app/widget/sizes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/widget/view.hpp"
#include "base/text.hpp"

namespace quorvel::widget {

namespace {

// Rows that `characters` take at `per_row` characters a row, rounded up.
double rows_for(std::size_t characters, double per_row) { return std::ceil(static_cast<double>(characters) / per_row); }

// The status line holds a short text on one line.
constexpr std::size_t one_line = 40;
constexpr double one_line_height = 36;

}  // namespace

std::pair<double, double> message_extra(std::string_view text, int base_rows, double cap) {
    constexpr double characters_per_row = 52, row_height = 16;
    double rows = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A blank line still takes one row, and so does an empty text.
        rows += std::max(1.0, rows_for(text::scalar_length(line), characters_per_row));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // 120 characters without a line break make three rows; over a base of two that is 16 points,
    // so card_height gives 148.
    double extra = row_height * std::max(0.0, rows - base_rows);
    return {std::min(cap, extra), extra};
}

double status_height(const std::optional<std::string_view>& live_text, std::string_view title) {
    if (live_text) {
        auto characters = text::scalar_length(text::trim(*live_text));
        if (characters <= one_line) return one_line_height;
        // Live text stops growing the line at 14 rows, 268 points, while a title has no such cap.
        // 41 characters take two rows, 52 points.
        double rows = std::clamp(rows_for(characters, 34), 2.0, 14.0);
        return std::max(one_line_height, 18 * rows + 16);
    }
    auto characters = text::scalar_length(title);
    if (characters <= one_line) return one_line_height;
    double rows = std::max(2.0, rows_for(characters, 36));
    return std::max(one_line_height, 15 * rows + 14);
}

double consultation_panel_height(const ConsultationInput& consultation, bool recording) {
    constexpr double report_open = 350, report_closed = 66, notes_row = 28, card_row = 46, note_editor = 114;
    constexpr double gap = 6, header = 47, padding = 10 + 1;
    constexpr std::size_t most_cards = 4;
    std::vector<double> rows;
    if (consultation.report_open) rows.push_back(*consultation.report_open ? report_open : report_closed);
    if (consultation.notes > 0) rows.push_back(notes_row);
    std::size_t cards = consultation.pending_cards + (consultation.added_open ? consultation.notes : 0) +
                        consultation.pending_audios + (recording ? 1 : 0);
    rows.insert(rows.end(), std::min(most_cards, cards), card_row);
    // With at least one card the last row is a card, so the editor's height never lands on the
    // report or notes row.
    if (consultation.added_open && cards > 0 && consultation.editing_note) rows.back() += note_editor;
    // An empty panel keeps one card row, which also keeps size() - 1 below from wrapping.
    if (rows.empty()) rows.push_back(card_row);
    double sum = 0;
    for (double row : rows) sum += row;
    // A closed report, two folded notes and one pending audio make 66 + 28 + 46 = 140; two gaps
    // add 12, header and padding 58, so 210.
    return static_cast<double>(rows.size() - 1) * gap + sum + header + padding;
}

double pending_card_height(std::string_view message) {
    constexpr double base = 300, most_extra = 260;
    constexpr int base_rows = 4;
    return base + message_extra(message, base_rows, most_extra).first;
}

double card_height(std::string_view message) {
    constexpr double base = 132, most_extra = 260;
    constexpr int base_rows = 2;
    return base + message_extra(message, base_rows, most_extra).first;
}

double missed_card_height(std::size_t fields) {
    // No fields take as much as one field, and from four fields on the height stays at 380.
    if (fields == 0) return 188;
    return 124 + 64 * static_cast<double>(std::min<std::size_t>(fields, 4));
}

}  // namespace quorvel::widget
