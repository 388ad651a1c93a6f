#pragma once
// libcurl and the twenty libraries it pulls in live in a module of their own, "quorvel-curl.so" beside the program,
// opened at the first request: loading them at start would delay the widget's first frame by the time that the
// dynamic loader spends binding their symbols, for what no frame needs.
// The module and the program come from the same build: the interface below is plain C++ over the same headers.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace quorvel::net::curl {

class Transfers {
public:
    // Thread-safe, and blocks like HttpClient::send, whose work it does.
    virtual Result<Response, Error> send(const Request& request, const std::string& user_agent) = 0;

protected:
    ~Transfers() = default;
};

// The module's one exported function; its name changes with the interface.
inline constexpr const char* entry_point = "quorvel_curl_v1";
using Entry = Transfers* (*)();

inline constexpr std::string_view module_name = "quorvel-curl.so";

}  // namespace quorvel::net::curl
