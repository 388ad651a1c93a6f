/*
 * Gives each target kind its word; a value outside the enumeration falls back to "text".
 */
#include "core/api/records/mapping_target.hpp"

namespace quorvel::ehr_mapping {

std::string_view word_of(TargetKind kind) {
    switch (kind) {
        case TargetKind::text: return "text";
        case TargetKind::list: return "list";
        case TargetKind::number: return "number";
    }
    return "text";
}

}  // namespace quorvel::ehr_mapping
