#include "core/ehr/mapping_cache.hpp"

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
    TRY(files::make_folders(dir));
    return files::write_atomic(dir / file_name, to_bytes(mappings));
}

}  // namespace quorvel::ehr_mapping
