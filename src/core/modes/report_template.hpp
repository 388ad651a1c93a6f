#pragma once
// The account's report templates, their list with the account settings that go with it, and the dictation mode.
// Everything here is a pure function of its arguments: nothing locks, logs or touches a file.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "core/modes/report_font.hpp"

namespace quorvel {

namespace mode {
// The server's plain-dictation template: never offered as a template mode; saved, it means plain dictation.
inline constexpr std::string_view dictation_template_id = "tovin_5_6_26_dictation";
// Prescription templates, always removed from the account's list.
inline constexpr std::string_view prescription_ids[] = {"tovin_5_6_26_ordonnance", "tovin_5_6_26_ordonnance_ordoclic"};
inline constexpr std::string_view dictation_id = "dictation";
inline constexpr std::string_view radiology_live_id = "radiology_live";
}  // namespace mode

struct ReportTemplate {
    std::string id;  // Also the mode identifier of a template mode.
    std::string name;
    std::string prompt;
    std::optional<bool> is_default;
    std::optional<std::string> example;  // For radiologists: the exam template text.
    std::optional<std::string> report_type_key;
    std::optional<std::string> owner;
    std::optional<std::string> source_base;

    // One record of the server's report-prompt list; none when its "id" is not a string. `language` is the
    // account's application language, which picks a title when the record has no name.
    static std::optional<ReportTemplate> from_json(const json::Json& value, std::optional<std::string_view> language);

    bool is_radiology_report() const;
    bool operator==(const ReportTemplate&) const = default;
};

class AgentMode;

struct TemplateList {
    std::vector<ReportTemplate> templates;  // In menu order.
    std::optional<std::string> default_id;
    std::optional<std::string> language;
    ReportFont font;
    std::optional<std::string> specialty;
    bool edl_radiology = false;
    bool diagnostic_radiology = false;
    std::optional<std::string> dpi;
    std::optional<bool> segmented_transcription;
    std::optional<std::string> viewer_email;

    // The templates the mode menu lists, in list order.
    std::vector<const ReportTemplate*> menu_templates() const;
    const ReportTemplate* dictation_template() const;
    const ReportTemplate* radiology_template() const;
    // Live radiology for a radiologist, plain dictation for everyone else.
    AgentMode base_mode() const;
    // The account's EHR program is Mediway ("dpi" trimmed, any ASCII case).
    bool is_mediway() const;
    // The specialty begins with "radiology", exactly so.
    bool is_radiologist() const;

    bool operator==(const TemplateList&) const = default;
};

class AgentMode {
public:
    struct Dictation {
        bool operator==(const Dictation&) const = default;
    };
    struct Template {
        ReportTemplate value;
        bool operator==(const Template&) const = default;
    };
    struct RadiologyLive {
        bool operator==(const RadiologyLive&) const = default;
    };
    using Case = std::variant<Dictation, Template, RadiologyLive>;

    // Implicit, so that a case reads as a mode: `return AgentMode::Dictation{};`.
    template <class C>
    requires std::is_constructible_v<Case, C> AgentMode(C value)
        : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

    // The mode to use for the saved mode identifier: for a radiologist live radiology unless a non-radiology
    // template was saved; for anyone else the saved template, else the default, else the first usable one.
    static AgentMode resolve(const std::optional<std::string>& saved, const TemplateList& list);

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    // The template of a template mode.
    const ReportTemplate* template_of() const;
    // What menus carry and the saved state stores: "dictation", the template's id, or "radiology_live".
    std::string id() const;

    bool operator==(const AgentMode&) const = default;

private:
    Case value_;
};

namespace mode {
// The server's templates to keep: those enabled, in the order of `enabled` (all, in server order, when there is
// no such list), without the prescription templates.
std::vector<ReportTemplate> enabled_templates(std::vector<ReportTemplate> templates,
                                              const std::optional<std::vector<std::string>>& enabled);
}  // namespace mode

constexpr auto json_record(std::type_identity<ReportTemplate>) {
    using json::field, json::nullable, json::required;
    using T = ReportTemplate;
    return json::record("ReportTemplate", field("id", &T::id, required), field("name", &T::name, required),
                        field("prompt", &T::prompt, required), field("isDefault", &T::is_default, nullable),
                        field("example", &T::example, nullable), field("reportTypeKey", &T::report_type_key, nullable),
                        field("owner", &T::owner, nullable), field("sourceBase", &T::source_base, nullable));
}

constexpr auto json_record(std::type_identity<TemplateList>) {
    using json::field, json::nullable, json::required;
    using L = TemplateList;
    return json::record(
        "TemplateList", field("templates", &L::templates, required), field("defaultId", &L::default_id, nullable),
        field("language", &L::language, nullable), field("font", &L::font), field("specialty", &L::specialty, nullable),
        field("edlRadiology", &L::edl_radiology), field("diagnosticRadiology", &L::diagnostic_radiology),
        field("dpi", &L::dpi, nullable), field("segmentedTranscription", &L::segmented_transcription, nullable),
        field("viewerEmail", &L::viewer_email, nullable));
}

}  // namespace quorvel
