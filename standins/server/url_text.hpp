#pragma once
// Percent-encoding of the stand-in's own addresses, and reading of query strings.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::standin {

// Encodes every byte outside the unreserved set; "/" too unless `keep_slash`.
std::string percent_encode(std::string_view text, bool keep_slash = false);
// Decodes %XX; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);
// The decoded value of `key` in "a=1&b=2".
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace quorvel::standin
