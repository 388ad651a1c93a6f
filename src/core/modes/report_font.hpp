#pragma once
// The font that the account chose for its reports, kept in the account's template list. Rendering applies it;
// this header holds only the record and its JSON form ("family", "size", always both, null when absent).
#include <optional>
#include <string>
#include <type_traits>

#include "base/json_record.hpp"

namespace quorvel {

struct ReportFont {
    std::optional<std::string> family;
    std::optional<double> size;  // Points.

    bool operator==(const ReportFont&) const = default;
};

constexpr auto json_record(std::type_identity<ReportFont>) {
    using json::field, json::nullable;
    return json::record("ReportFont", field("family", &ReportFont::family, nullable),
                        field("size", &ReportFont::size, nullable));
}

}  // namespace quorvel
