#pragma once
// The credential of one realtime dictation session.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvel::live {

struct LiveToken {
    std::string url;     // the websocket address, credential included
    json::Json session;  // the server's session value, passed on unread
    bool relay = false;  // the address is the server's relay, not the speech service itself
};

// The relay waits this long for the last final transcriptions after the take ends.
constexpr int relay_final_wait_ms = 8000;

// `url` with "finalWaitMs=8000" appended after "&" when it already has a "?", else after "?".
std::string relay_url_with_final_wait(std::string_view url);

}  // namespace quorvel::live
