#pragma once
// The account's report templates and the settings that come with them, as the server lists them.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quorvel::report_html {

// The font that the account chose for its reports.
struct ReportFont {
    std::optional<std::string> family;  // never empty
    std::optional<double> size;         // points, above zero

    // From the account's settings: "fontFamily" (a non-empty string) and "fontSize" (a number above zero).
    static ReportFont from_settings(const json::Json& settings);

    bool operator==(const ReportFont&) const = default;
};

}  // namespace quorvel::report_html

namespace quorvel::mode {

struct ReportTemplate {
    std::string id;
    std::string name;
    std::string prompt;
    std::optional<bool> isDefault;
    std::optional<std::string> example;
    std::optional<std::string> reportTypeKey;
    std::optional<std::string> owner;
    std::optional<std::string> sourceBase;

    // One record of the server's report-prompt list; none when its "id" is not a string. `language` picks the
    // title when the record has no name of its own.
    static std::optional<ReportTemplate> from_json(const json::Json& value, const std::optional<std::string>& language);

    bool operator==(const ReportTemplate&) const = default;
};

struct TemplateList {
    std::vector<ReportTemplate> templates;
    std::optional<std::string> defaultId;
    std::optional<std::string> language;
    report_html::ReportFont font;
    std::optional<std::string> specialty;
    bool edlRadiology = false;
    bool diagnosticRadiology = false;
    std::optional<std::string> dpi;
    std::optional<bool> segmentedTranscription;
    std::optional<std::string> viewerEmail;
};

// The templates that the account enabled, in the account's order, or all of them when it enabled none; the
// prescription templates never.
std::vector<ReportTemplate> enabled_templates(std::vector<ReportTemplate> templates,
                                              const std::optional<std::vector<std::string>>& enabled);

}  // namespace quorvel::mode
