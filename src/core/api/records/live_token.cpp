/*
 * Adds the relay's final wait to an address as one more query parameter, leaving the rest
 * untouched.
 */
#include "core/api/records/live_token.hpp"

#include <fmt/format.h>

namespace quorvel::live {

std::string relay_url_with_final_wait(std::string_view url) {
    char separator = url.find('?') == std::string_view::npos ? '?' : '&';
    return fmt::format("{}{}finalWaitMs={}", url, separator, relay_final_wait_ms);
}

}  // namespace quorvel::live
