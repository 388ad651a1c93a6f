#pragma once
// Moving a file or a folder to the user's Trash, as freedesktop desktops keep it: the item goes to
// "$XDG_DATA_HOME/Trash/files" under a free name, beside an ".trashinfo" file that says where it came from and
// when, so that the file manager can put it back. An item on another file system than the Trash is refused, never
// copied: moving it would mean deleting the original.
#include <filesystem>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quorvel::desktop {

// The Trash of this user; empty without a home.
std::filesystem::path trash_folder();

// Returns where the item now is, inside the Trash's "files".
Result<std::filesystem::path, std::string> trash(const std::filesystem::path& item, WallTime now,
                                                 const std::filesystem::path& trash = trash_folder());

}  // namespace quorvel::desktop
