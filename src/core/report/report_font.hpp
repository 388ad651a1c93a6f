#pragma once
// Applying the account's report font to the desktop HTML before insertion.
#include <optional>
#include <string>
#include <string_view>

#include "core/modes/report_font.hpp"

namespace quorvel::report_html {

// The style text, as "font-family: Arial, Helvetica, sans-serif; font-size: 11pt"; none without either part.
std::optional<std::string> font_style(const ReportFont& font);
// The HTML in a "div" (apply_font) or a "span" (apply_font_inline) with the font's style; unchanged without one.
std::string apply_font(const ReportFont& font, std::string_view html);
std::string apply_font_inline(const ReportFont& font, std::string_view html);

}  // namespace quorvel::report_html
