#pragma once
// Where the running agent sits. A copy on a mounted installer image or a quarantined copy that the system moved
// aside is temporary: what must last (the login item, the browsers' host manifests, the end of the first-run
// setup) waits for a settled copy. On request the setup window copies the bundle into the Applications folder,
// swaps it in over an older copy, starts it and quits. On an ordinary Linux machine every place is settled.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quorvel {
class App;
}

namespace quorvel::location {

enum class Location { settled, disk_image, translocated };

Location of(const std::filesystem::path& executable);
// The running executable's place; settled when its path cannot be read.
Location current();
inline bool temporary(Location location) { return location != Location::settled; }

// Copies the bundle into the Applications folder, starts the copy and quits; success at once when it already is
// there. Blocks on the copy.
Result<void, std::string> move_to_applications(App& app);
std::optional<std::string> last_error();
void clear_error();
// The folder that a move copies the bundle into: "/Applications" where this user may write there, else the
// "Applications" folder of the home folder; none without a home folder.
std::optional<std::filesystem::path> applications_folder();

// The first folder named "*.app" from the executable upwards.
std::optional<std::filesystem::path> bundle_around(const std::filesystem::path& executable);
// Puts `staging` at `destination`, an older copy there going to the Trash; restores the old one on failure.
Result<void, std::string> swap_into_place(const std::filesystem::path& staging,
                                          const std::filesystem::path& destination);

}  // namespace quorvel::location
