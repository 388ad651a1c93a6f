#pragma once
// Unpacking an update package, a gzipped tar held in memory, into an empty folder. The whole archive is read and
// judged before anything is written: one entry with an absolute name, a "..", a link that leads up or outside, a
// hard link, a device or a path through a link refuses all of it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::update {

// More than this, unpacked, is not an update of ours.
constexpr std::uint64_t unpacked_limit = 2ULL << 30;

Result<void, std::string> unpack(std::string_view archive, const std::filesystem::path& into);

}  // namespace quorvel::update
