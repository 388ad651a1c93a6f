#include "base/base64.hpp"

#include <cstdint>

namespace quorvel {

namespace {

// The two alphabets share their first 62 digits.
enum class Alphabet { standard, url };

int value_of(char c, Alphabet alphabet) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (alphabet == Alphabet::standard ? '+' : '-')) return 62;
    if (c == (alphabet == Alphabet::standard ? '/' : '_')) return 63;
    return -1;
}

struct Decoded {
    std::string bytes;
    std::uint32_t rest = 0;  // The bits after the last whole byte.
};

// The bytes of unpadded digits; none for a character outside the alphabet or a length that no bytes have.
std::optional<Decoded> decode_digits(std::string_view digits, Alphabet alphabet) {
    if (digits.size() % 4 == 1) return std::nullopt;  // Six bits cannot end a byte.
    Decoded decoded;
    decoded.bytes.reserve(digits.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : digits) {
        int value = value_of(c, alphabet);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            decoded.bytes += static_cast<char>((bits >> held) & 0xff);
        }
    }
    decoded.rest = bits & ((1u << held) - 1);
    return decoded;
}

}  // namespace

std::optional<std::string> base64::decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    auto decoded = decode_digits(text.substr(0, text.size() - padding), Alphabet::standard);
    if (!decoded || decoded->rest != 0) return std::nullopt;
    return std::move(decoded->bytes);
}

std::string base64url::encode(std::string_view bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 0x3f];
        }
    }
    if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3f];
    return out;
}

std::optional<std::string> base64url::decode(std::string_view text) {
    auto decoded = decode_digits(text, Alphabet::url);
    if (!decoded) return std::nullopt;
    return std::move(decoded->bytes);
}

}  // namespace quorvel
