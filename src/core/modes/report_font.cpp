/*
 * Reads the report font from account settings, judging family and size separately, so an empty
 * family or a zero, negative or infinite size stays unset.
 */
#include "core/modes/report_font.hpp"

#include <cmath>

namespace quorvel {

ReportFont ReportFont::from_settings(const json::Json& settings) {
    ReportFont font;
    if (!settings.is_object()) return font;
    if (auto family = json::string_at(settings, "fontFamily"); family && !family->empty()) font.family = family;
    if (auto size = json::number_at(settings, "fontSize"); size && std::isfinite(*size) && *size > 0) font.size = size;
    return font;
}

}  // namespace quorvel
