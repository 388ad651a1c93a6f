#pragma once
// The local copy of one account's mappings: "ehr-mappings.json" in a folder the caller gives, so that they are at
// hand from the start, before the server's list arrives and without the server. No state, no lock: callers must
// not overlap two stores into one folder (the mapping book stores under its lock).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "core/ehr/mapping_record.hpp"

namespace quorvel::ehr_mapping {

struct MappingCache {
    static constexpr const char* file_name = "ehr-mappings.json";

    // The agent's data folder; per-account folders live beneath it.
    static std::optional<std::filesystem::path> default_dir();

    // The stored list in file order. A missing, unreadable or invalid file (one bad mapping included) is the
    // empty list: the server's list follows anyway.
    static std::vector<EhrMapping> load(const std::filesystem::path& dir);

    // Replaces the file whole and owner-only; a failed store leaves the old file as it was.
    static Result<void, files::IoError> store(const std::filesystem::path& dir, std::span<const EhrMapping> mappings);
};

// The folder name of an account key (API base, "|", account): the first 8 bytes of its SHA-256 digest in
// lowercase hexadecimal, so that two servers or two accounts never share a folder.
std::string account_dir(std::string_view account_key);

}  // namespace quorvel::ehr_mapping
