#pragma once
// The font that an account has chosen for its reports, applied to the desktop HTML before insertion.
#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::report_html {

struct ReportFont {
    std::optional<std::string> family;  // Never empty.
    std::optional<double> size;         // In points; greater than zero.

    // From the account settings (the "settings" object of "getUserSettings"): "fontFamily" when it is a
    // non-empty string, "fontSize" when it is a number above zero. Values of another type are ignored.
    static ReportFont from_settings(const json::Json& settings);

    // The stored form: {"family": string or null, "size": number or null}, or the array [family, size].
    json::Json to_json() const;
    // Fails on a value of the wrong type, or on a form that is neither an object nor an array of at most two.
    static Result<ReportFont, std::string> from_json(const json::Json& value);

    // The style text, as "font-family: Arial, Helvetica, sans-serif; font-size: 11pt"; none without either part.
    std::optional<std::string> css() const;
    // The HTML in a "div" (apply) or a "span" (apply_inline) with the font's style; unchanged without one.
    std::string apply(std::string_view html) const;
    std::string apply_inline(std::string_view html) const;

    bool operator==(const ReportFont&) const = default;
};

}  // namespace quorvel::report_html
