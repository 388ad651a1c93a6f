/*
 * Turns bytes into percent-escapes and back, and looks up one key in a query string. query_value
 * splits the raw text first and decodes each piece after, so an escaped "&" or "=" stays part of
 * its key or value.
 */
#include "standins/server/url_text.hpp"

#include <cctype>

namespace quorvel::standin {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 127 gives a valid index into digits: "é" in UTF-8 is C3 A9
    // and becomes "%C3%A9".
    for (unsigned char c : text) {
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%": "%41" gives "A", while "%4" at the end of
        // the text is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]);
            int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        auto equals = pair.find('=');
        // The first match wins: "a=1&a=2" gives "1" for "a". A key without "=" gives an empty
        // string, which differs from the nullopt of an absent key.
        if (percent_decode(pair.substr(0, equals)) == key)
            return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace quorvel::standin
