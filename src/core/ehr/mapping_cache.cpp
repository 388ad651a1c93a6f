/*
 * Reads and writes one account's list of mappings as a single file and derives the folder name
 * from the account key. Reading turns each failure into an empty list, whereas storing reports its
 * error to the caller.
 */
#include "core/ehr/mapping_cache.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <array>

#include "base/paths.hpp"

namespace quorvel::ehr_mapping {

std::optional<std::filesystem::path> MappingCache::default_dir() { return paths::data_folder(); }

std::vector<EhrMapping> MappingCache::load(const std::filesystem::path& dir) {
    auto bytes = files::read(dir / file_name);
    if (!bytes) return {};
    auto mappings = parse_mappings(*bytes);
    return mappings ? std::move(*mappings) : std::vector<EhrMapping>{};
}

Result<void, files::IoError> MappingCache::store(const std::filesystem::path& dir,
                                                 std::span<const EhrMapping> mappings) {
    // The folder may not exist on the first store; if it cannot be made, the error is returned
    // before anything is written.
    TRY(files::make_folders(dir));
    return files::write_atomic(dir / file_name, to_bytes(mappings));
}

std::string account_dir(std::string_view account_key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(account_key.data()), account_key.size(), digest.data());
    std::string name;
    // Two digits per byte keep leading zeros, so the name is always 16 characters long.
    for (std::size_t i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
    return name;
}

}  // namespace quorvel::ehr_mapping
