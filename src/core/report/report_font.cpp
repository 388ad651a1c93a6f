#include "core/report/report_font.hpp"

#include <fmt/format.h>

#include <charconv>

namespace quorvel::report_html {
namespace {

struct Stack {
    std::string_view family, stack;
};

// Common families get fallbacks that desktop programs know; names with spaces are quoted for the style attribute.
constexpr Stack stacks[] = {
    {"Arial", "Arial, Helvetica, sans-serif"},
    {"Helvetica", "Helvetica, Arial, sans-serif"},
    {"Verdana", "Verdana, Geneva, sans-serif"},
    {"Georgia", "Georgia, &quot;Times New Roman&quot;, serif"},
    {"Times New Roman", "&quot;Times New Roman&quot;, Times, serif"},
    {"Calibri", "Calibri, &quot;Segoe UI&quot;, sans-serif"},
    {"Microsoft Sans Serif", "&quot;Microsoft Sans Serif&quot;, Tahoma, Arial, sans-serif"},
};

// Any other family comes from the server as it stands: it must not be able to close the style attribute.
std::string attribute_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A name that could end the declaration or the rule (";", braces), escape a character ("\\") or break a line is
// no font's name: written out, it would let the server add style properties of its own, so it is left out.
bool can_end_the_declaration(std::string_view family) {
    for (unsigned char c : family)
        if (c == ';' || c == '{' || c == '}' || c == '\\' || c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string family_stack(std::string_view family) {
    for (const Stack& known : stacks)
        if (known.family == family) return std::string(known.stack);
    return attribute_text(family);
}

// The shortest decimal form that reads back as the same number, never with an exponent.
std::string decimal(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> font_style(const ReportFont& font) {
    std::string style;
    if (font.family && !can_end_the_declaration(*font.family)) style = "font-family: " + family_stack(*font.family);
    if (font.size) style += fmt::format("{}font-size: {}pt", style.empty() ? "" : "; ", decimal(*font.size));
    if (style.empty()) return std::nullopt;
    return style;
}

std::string apply_font(const ReportFont& font, std::string_view html) {
    auto style = font_style(font);
    return style ? fmt::format(R"(<div style="{}">{}</div>)", *style, html) : std::string(html);
}

std::string apply_font_inline(const ReportFont& font, std::string_view html) {
    auto style = font_style(font);
    return style ? fmt::format(R"(<span style="{}">{}</span>)", *style, html) : std::string(html);
}

}  // namespace quorvel::report_html
