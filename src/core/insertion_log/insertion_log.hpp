#pragma once
// The append-only record of every insertion attempt, "insertions.jsonl" in the log folder: one compact JSON
// object a line, never rewritten. Nothing in the agent reads it back for decisions; it measures insertion
// quality. Safe to append from any thread and from several processes at once: every line lands whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/json_record.hpp"
#include "base/result.hpp"
#include "core/insertion/outcome.hpp"

namespace quorvel {

// Which route made an attempt and how it validated its result ("validationLevel").
namespace validation_level {
inline constexpr std::string_view pid_only = "pid_only";  // The generic paste, and failures before any route.
inline constexpr std::string_view mediway_zez = "mediway_zez";
inline constexpr std::string_view registry_fvsr = "registry_fvsr";
inline constexpr std::string_view ehr_mapping = "ehr_mapping";
inline constexpr std::string_view web_labels = "web_labels";
inline constexpr std::string_view axenita_titles = "axenita_titles";
}  // namespace validation_level

// One line of the log. Every member is always written, an absent one as null.
struct InsertionLogEntry {
    std::string ts;  // UTC, "2025-01-06T08:30:00Z".
    std::optional<std::string> target_bundle_id;
    std::optional<std::string> target_role;
    std::string validation_level;
    InsertionOutcome outcome = InsertionOutcome::cancelled;
    std::optional<bool> clipboard_restored;
    std::optional<bool> target_changed;
    std::optional<std::string> destination_bundle_id;
    std::optional<std::int64_t> length_delta;
    std::optional<std::string> paste_key;  // "cmd" or "ctrl".
    std::optional<std::int64_t> clipboard_read_ms;
    std::optional<std::string> verify_method;  // "caret_text", "length", "not_text_field" or "none".
    std::optional<std::string> mode;           // "manual", "dictation", "radiology_live" ...
    std::optional<std::uint64_t> generate_ms;
    std::uint64_t record_ms = 0;  // 0 when not known.
    std::optional<std::uint64_t> transcribe_ms;
    std::optional<std::uint64_t> insert_ms;
    std::uint64_t text_length = 0;  // UTF-16 units for the generic paste; 0 when not known.

    // An entry stamped `now`, every optional member absent; the route then fills in what it knows.
    static InsertionLogEntry make(InsertionOutcome outcome, std::string_view validation_level, WallTime now);

    bool operator==(const InsertionLogEntry&) const = default;
};

constexpr auto json_record(std::type_identity<InsertionLogEntry>) {
    using json::field, json::nullable;
    using E = InsertionLogEntry;
    return json::record(
        "InsertionLogEntry", field("ts", &E::ts), field("targetBundleId", &E::target_bundle_id, nullable),
        field("targetRole", &E::target_role, nullable), field("validationLevel", &E::validation_level),
        field("outcome", &E::outcome), field("clipboardRestored", &E::clipboard_restored, nullable),
        field("targetChanged", &E::target_changed, nullable),
        field("destinationBundleId", &E::destination_bundle_id, nullable),
        field("lengthDelta", &E::length_delta, nullable), field("pasteKey", &E::paste_key, nullable),
        field("clipboardReadMs", &E::clipboard_read_ms, nullable), field("verifyMethod", &E::verify_method, nullable),
        field("mode", &E::mode, nullable), field("generateMs", &E::generate_ms, nullable),
        field("recordMs", &E::record_ms), field("transcribeMs", &E::transcribe_ms, nullable),
        field("insertMs", &E::insert_ms, nullable), field("textLength", &E::text_length));
}

struct InsertionLog {
    std::filesystem::path path;

    // "insertions.jsonl" in the log folder; none without a home folder.
    static std::optional<InsertionLog> default_location();

    // Creates the folder and the file (0600) when missing, so that the first append finds them.
    Result<void, files::IoError> prepare() const;
    // Appends the entry as one line in one write; creates what is missing again if someone removed it.
    Result<void, files::IoError> append(const InsertionLogEntry& entry) const;
};

}  // namespace quorvel
