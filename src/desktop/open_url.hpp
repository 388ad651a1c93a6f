#pragma once
// Opens an address in the user's default program for it: the browser for a web address, the mail program for a
// "mailto:" one. Only those schemes are opened, so that an address from a server or a page can never start a
// local program or open a file. A folder of this machine has an opener of its own, for the log folder.
//
// Threads: any. Returns once the opener started; it runs on without the caller.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::desktop {

// Whether `url` is an address this program opens: "https://", "http://" or "mailto:", without control characters.
bool openable(std::string_view url);

Result<void, std::string> open_url(const std::string& url);

// Whether `folder` is one this program shows in the file manager: an absolute path of an existing folder, without
// control characters. A file is never opened this way: its default program could be anything.
bool folder_openable(const std::filesystem::path& folder);

// Shows a folder of this machine in the user's file manager.
Result<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace quorvel::desktop
