#pragma once
// Opens an address in the user's default program for it: the browser for a web address, the mail program for a
// "mailto:" one. Only those schemes are opened, so that an address from a server or a page can never start a
// local program or open a file.
//
// Threads: any. Returns once the opener started; it runs on without the caller.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::desktop {

// Whether `url` is an address this program opens: "https://", "http://" or "mailto:", without control characters.
bool openable(std::string_view url);

Result<void, std::string> open_url(const std::string& url);

}  // namespace quorvel::desktop
