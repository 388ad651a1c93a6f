/*
 * Makes one browser sign-in attempt and checks the callback that answers it. The address given to
 * the browser carries the state and only a SHA-256 challenge of the verifier, not the verifier
 * itself. The callback must bring the same state back before its code is returned, so the
 * LoginRequest that built the address has to be kept until then.
 */
#include "core/login/login_request.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace quorvel::auth {

namespace {

constexpr std::size_t random_bytes = 32;

// RAND_bytes returns 1 only on success; any other result becomes an error, so a token is never
// made from the zeroed array.
Result<std::string, std::string> random_token() {
    std::array<unsigned char, random_bytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail(std::string("source aléatoire indisponible"));
    return base64url::encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An absent key stays nullopt, while "code=" gives an empty string.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
};

// The last "code" and "state" of the query; none when a piece has no "=" (the empty query included).
std::optional<CallbackQuery> read_query(std::string_view query) {
    CallbackQuery found;
    while (true) {
        auto end = query.find('&');
        auto piece = query.substr(0, end);
        auto equals = piece.find('=');
        // One bad piece rejects the whole query, so a trailing "&" does too: "code=a&" leaves an
        // empty last piece. Only the first "=" splits, so "code=a=b" gives "a=b".
        if (equals == std::string_view::npos) return std::nullopt;
        auto key = piece.substr(0, equals);
        if (key == "code") found.code = percent_decode(piece.substr(equals + 1));
        if (key == "state") found.state = percent_decode(piece.substr(equals + 1));
        if (end == std::string_view::npos) return found;
        query.remove_prefix(end + 1);
    }
}

}  // namespace

Result<LoginRequest, std::string> LoginRequest::make() {
    LoginRequest request;
    request.verifier = TRY(random_token());
    request.state = TRY(random_token());
    return request;
}

std::string LoginRequest::url(std::string_view web_app) const {
    auto address = fmt::format("{}/desktop-login?challenge={}&state={}", without_trailing_slashes(web_app),
                               challenge_of(verifier), state);
    if (port) address += fmt::format("&port={}", *port);
    return address;
}

std::optional<std::string> LoginRequest::code_from(std::string_view url) const {
    // The shortest well-formed callback is the prefix, "?" and one "=".
    if (url.size() < 30 || !url.starts_with(callback_prefix) || url[callback_prefix.size()] != '?') return std::nullopt;
    auto query = read_query(url.substr(callback_prefix.size() + 1));
    // The state is compared after decoding. A callback with the right state but no code passes
    // this test and still returns none.
    if (!query || !query->state || *query->state != state) return std::nullopt;
    return query->code;
}

std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url::encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the "%"; an incomplete or non-hex escape such as "%4" or
        // "%zz" is kept as written. A "+" also stays a "+".
        int high = i + 2 < text.size() && text[i] == '%' ? hex_value(text[i + 1]) : -1;
        int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Runs on the finished bytes, since one character can span several escapes: "%C3%A9" is a
    // single "é".
    return text::make_valid_utf8(bytes);
}

}  // namespace quorvel::auth
