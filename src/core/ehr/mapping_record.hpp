#pragma once
// The field mapping of one EHR screen: where each field of the screen sits and which part of a report it
// receives. The same JSON form travels in the extension's events, the server's replies, the local cache and the
// replay request, so every key this program does not know is kept in `extra` and written back unchanged.
//
// Plain values without locks. JSON objects in memory keep their keys in byte order; only the bytes writers fix
// the declared order (known keys first, then `extra` in key order).
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/result.hpp"
#include "core/api/records/mapping_target.hpp"

namespace quorvel::ehr_mapping {

// Personal: the account's own mapping; shared: shared with the account; rejected: kept, never chosen.
enum class MappingStatus { personal, shared, rejected };

std::string_view word_of(MappingStatus status);

using Extra = std::map<std::string, json::Json>;
using ReadError = json::RecordError;

// (target key, compact JSON text of its row or the empty text).
using KeyPair = std::pair<std::string_view, std::string>;

struct EhrMapping {
    std::optional<std::string> id;  // The server's identifier; none until the server saved the mapping.
    std::string origin;             // Page origin, or "app:" and the program's name for an installed program.
    std::string screen_key;
    std::string name;  // The EHR program's name as the guide recorded it.
    MappingStatus status = MappingStatus::personal;
    std::vector<Target> targets;
    Extra extra;  // "owner", "finishedAt", "updatedAt", "pending" and whatever else others store.

    // "updatedAt" when present (its text, or empty when it is not a text), else "finishedAt" likewise, else
    // empty. Compared as plain text: times of one ISO 8601 form compare in time order.
    std::string_view updated() const;
    // The (key, row text) pairs of the active targets; equal pairs collapse.
    std::set<KeyPair> active_keys() const;

    bool operator==(const EhrMapping&) const = default;
};

// A screen as the guide holds it: a mapping found under any of its keys is a mapping of this screen.
struct Screen {
    std::string origin;
    std::string screen_key;
    std::vector<std::string> further_keys;

    // The screen's own key, then each further key in stored order.
    std::vector<std::string_view> hiding_keys() const;
};

// True when a mapping that is not rejected has exactly this origin.
bool known_origin(std::span<const EhrMapping> mappings, std::string_view origin);

// Readers. A known key of a wrong type, a known key given twice (bytes only: a parsed value has lost repeats),
// a missing "origin", "screenKey", "key" or "kind", or an unknown status or kind word fails the record; one
// failing record fails the whole list. Only an object is a record.
Result<EhrMapping, ReadError> read_mapping(const json::Json& value);
Result<EhrMapping, ReadError> parse_mapping(std::string_view bytes);
Result<std::vector<EhrMapping>, ReadError> read_mappings(const json::Json& value);
Result<std::vector<EhrMapping>, ReadError> parse_mappings(std::string_view bytes);
Result<Target, ReadError> read_target(const json::Json& value);
Result<Target, ReadError> parse_target(std::string_view bytes);
Result<std::vector<Target>, ReadError> read_targets(const json::Json& value);
// The word as written, lower case, or the one-key object form {"shared": null}.
Result<MappingStatus, ReadError> read_status(const json::Json& value);
Result<TargetKind, ReadError> read_kind(const json::Json& value);

// Writers: "id" only when there is one, "row" only when there is one.
json::Json to_json(const EhrMapping& mapping);
json::Json to_json(const Target& target);
json::Json to_json(std::span<const EhrMapping> mappings);
// Compact bytes in declared order.
std::string to_bytes(const EhrMapping& mapping);
std::string to_bytes(const Target& target);
std::string to_bytes(std::span<const EhrMapping> mappings);

}  // namespace quorvel::ehr_mapping
