#pragma once
// The fixed heights and formulas of the widget, in points. The page lays itself out with the same numbers.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel::widget {

struct ConsultationInput;

// Rows that a message takes beyond `base_rows`, at 52 characters a row and 16 points a row:
// (min(cap, extra), extra).
std::pair<double, double> message_extra(std::string_view text, int base_rows, double cap);

// Height of the status line above the pill: from the live text while there is one, else from the title.
double status_height(const std::optional<std::string_view>& live_text, std::string_view title);

// Height of the consultation panel for its rows.
double consultation_panel_height(const ConsultationInput& consultation, bool recording);
// A panel made shorter for its screen keeps at least its frame and one row of its list.
constexpr double least_panel_height = 46 + 47 + 10 + 1;

// Height of the pill or card area for a pending-text card with this failure message.
double pending_card_height(std::string_view message);

// Height of a failure card without kept text, an exam offer or an update offer whose second line is `message`:
// two lines fit in the card's own height, and each further line makes it grow.
double card_height(std::string_view message);

// Height of the pill for a missed-fields card with this many fields.
double missed_card_height(std::size_t fields);

}  // namespace quorvel::widget
