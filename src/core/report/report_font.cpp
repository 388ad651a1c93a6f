#include "core/report/report_font.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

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

bool usable_size(double size) { return std::isfinite(size) && size > 0; }

Result<std::optional<std::string>, std::string> read_family(const json::Json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return fail(std::string("\"family\" is not a string"));
    return std::optional<std::string>{value.get<std::string>()};
}

Result<std::optional<double>, std::string> read_size(const json::Json& value) {
    if (value.is_null()) return std::optional<double>{};
    if (!value.is_number()) return fail(std::string("\"size\" is not a number"));
    return std::optional<double>{value.get<double>()};
}

}  // namespace

ReportFont ReportFont::from_settings(const json::Json& settings) {
    ReportFont font;
    if (!settings.is_object()) return font;
    if (auto family = json::string_at(settings, "fontFamily"); family && !family->empty()) font.family = *family;
    if (auto size = json::number_at(settings, "fontSize"); size && usable_size(*size)) font.size = *size;
    return font;
}

json::Json ReportFont::to_json() const {
    json::Json out = json::Json::object();
    out["family"] = family ? json::Json(*family) : json::Json(nullptr);
    out["size"] = size ? json::Json(*size) : json::Json(nullptr);
    return out;
}

Result<ReportFont, std::string> ReportFont::from_json(const json::Json& value) {
    static const json::Json absent;
    const json::Json* family = &absent;
    const json::Json* size = &absent;
    if (value.is_array() && value.size() <= 2) {
        if (value.size() > 0) family = &value[0];
        if (value.size() > 1) size = &value[1];
    } else if (value.is_object()) {
        if (auto it = value.find("family"); it != value.end()) family = &*it;
        if (auto it = value.find("size"); it != value.end()) size = &*it;
    } else {
        return fail(std::string("a report font is an object or an array of two"));
    }
    return ReportFont{TRY(read_family(*family)), TRY(read_size(*size))};
}

std::optional<std::string> ReportFont::css() const {
    std::string style;
    if (family) style = "font-family: " + family_stack(*family);
    if (size) style += fmt::format("{}font-size: {}pt", style.empty() ? "" : "; ", decimal(*size));
    if (style.empty()) return std::nullopt;
    return style;
}

std::string ReportFont::apply(std::string_view html) const {
    auto style = css();
    return style ? fmt::format(R"(<div style="{}">{}</div>)", *style, html) : std::string(html);
}

std::string ReportFont::apply_inline(std::string_view html) const {
    auto style = css();
    return style ? fmt::format(R"(<span style="{}">{}</span>)", *style, html) : std::string(html);
}

}  // namespace quorvel::report_html
