/*
 * Picks the mapping to use for a screen: the newest personal one, unless a shared one covers all
 * its active keys and more. Without a personal mapping the newest shared one is taken, and null
 * means there is neither. The result points into the caller's list and lives only as long as that
 * does.
 */
#include "core/ehr/mapping_chooser.hpp"

#include <algorithm>

namespace quorvel::ehr_mapping {

namespace {

// Later in the list wins among equally new mappings, hence >=.
bool newer_or_equal(const EhrMapping& candidate, const EhrMapping* best) {
    return best == nullptr || candidate.updated() >= best->updated();
}

const EhrMapping* newest(std::span<const EhrMapping> mappings, std::string_view screen_key, MappingStatus status,
                         const std::set<KeyPair>* must_exceed = nullptr) {
    const EhrMapping* best = nullptr;
    for (const auto& mapping : mappings) {
        if (mapping.screen_key != screen_key || mapping.status != status) continue;
        if (must_exceed) {
            auto keys = mapping.active_keys();
            // Equal sets do not count as wider: {a, b} exceeds {a}, but neither {a} nor {b, c}
            // does. std::includes relies on both sets being sorted.
            bool strict_superset = keys.size() > must_exceed->size() &&
                                   std::includes(keys.begin(), keys.end(), must_exceed->begin(), must_exceed->end());
            if (!strict_superset) continue;
        }
        if (newer_or_equal(mapping, best)) best = &mapping;
    }
    return best;
}

}  // namespace

const EhrMapping* choose(std::span<const EhrMapping> mappings, std::string_view screen_key) {
    const auto* own = newest(mappings, screen_key, MappingStatus::personal);
    if (!own) return newest(mappings, screen_key, MappingStatus::shared);
    auto own_keys = own->active_keys();
    const auto* wider = newest(mappings, screen_key, MappingStatus::shared, &own_keys);
    return wider ? wider : own;
}

}  // namespace quorvel::ehr_mapping
