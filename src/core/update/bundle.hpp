#pragma once
// Replacing the application bundle with the one of a verified package. The new bundle is unpacked beside the old
// one, checked, and swapped in by two renames; a failure at any step puts the old bundle back, so that there is
// always a copy that starts. The bundle that the agent runs from is kept, set aside, until the agent has ended:
// a restart may be put off, and what the agent opens beside its program until then (its modules, the
// accessibility reader) must be of its own build.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::update {

// The program inside a bundle that the launcher starts.
inline constexpr std::string_view agent_program = "Contents/bin/quorvel-agent";
// The bundle's own release, one line that the packaging writes.
inline constexpr std::string_view version_file = "Contents/Resources/version";

enum class SwapStep { unpack, check, set_aside, put_in_place, clean_up };

// What may stop a swap before one of its steps; tests use it to fail each step in turn.
using SwapGate = std::function<Result<void, std::string>(SwapStep)>;

// Unpacks `package` (already verified) and swaps its bundle in for `bundle`, only when the unpacked bundle is the
// release `version`: the manifest that names the version is not signed, so an older signed package served under a
// newer version's name must not pass for it.
Result<void, std::string> swap_bundle(const std::filesystem::path& bundle, std::string_view package,
                                      std::string_view version, const SwapGate& gate = {});

// Where `bundle` is set aside while the agent that runs from it goes on after an update.
std::filesystem::path set_aside_of(const std::filesystem::path& bundle);
// Removes the set-aside copy of `bundle`, once no program runs from it: at the next start, or when the agent goes.
void remove_set_aside(const std::filesystem::path& bundle);

// The bundle that holds `program` (…/X.app/Contents/bin/quorvel-agent), if it stands in one.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program);

}  // namespace quorvel::update
