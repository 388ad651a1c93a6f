// What a page is to the guide: the product's own, a page without enough fields, or an EHR screen, known or new.
#include "app/ehr_guide/cards.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"

namespace quorvel::ehr_guide {

namespace {

using ehr_mapping::MappingStatus;

// A page of two fields or fewer is a search box or a sign-in, not a patient's record.
constexpr std::uint32_t most_fields_of_other_pages = 2;

}  // namespace

std::string host_of(std::string_view address) {
    auto scheme_end = address.find("://");
    auto rest = scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find("://"));
    return text::ascii_lower(rest.substr(0, rest.find_first_of(":/")));
}

bool is_quorvel_origin(std::string_view origin) {
    auto host = host_of(origin);
    const std::string domain(build::product_domain);
    return host == domain || host.ends_with("." + domain) || host.starts_with(std::string(build::staging_marker) + ".");
}

ScreenKind kind(std::span<const ehr_mapping::EhrMapping> mappings, const web_bridge::ScreenInfo& page) {
    if (!ehr_mapping::known_origin(mappings, page.origin)) {
        if (page.field_count > most_fields_of_other_pages) return New{};
        return NotEhr{};
    }
    const ehr_mapping::EhrMapping* personal = nullptr;
    const ehr_mapping::EhrMapping* shared = nullptr;
    for (const auto& mapping : mappings) {
        if (mapping.origin != page.origin) continue;
        if (mapping.status == MappingStatus::personal) personal = &mapping;
        if (mapping.status == MappingStatus::shared) shared = &mapping;
    }
    return Known{(personal ? personal : shared)->name};
}

bool is_ehr_screen(std::span<const ehr_mapping::EhrMapping> mappings, const web_bridge::ScreenInfo& page,
                   std::string_view web_app) {
    if (host_of(page.origin) == host_of(web_app)) return false;
    if (is_quorvel_origin(page.origin)) return false;
    return !std::holds_alternative<NotEhr>(kind(mappings, page));
}

}  // namespace quorvel::ehr_guide
