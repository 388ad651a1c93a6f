/*
 * Turns a patient's names and birth date into a key for comparison and a name for display. Both
 * start from name_words, which splits text into words; the key then goes on through lower case,
 * plain letters and a hash, while the display name keeps its accents. A key is a name half and a
 * birth half joined by a dash, and the birth half may be empty. Changing any step of the
 * normalising or hashing changes the keys, so they would no longer match keys made before.
 */
#include "core/api/records/patient.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <array>
#include <exception>
#include <memory>

#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::api {
namespace {

bool is_separator(char32_t c) { return c == ',' || c == ';' || text::is_white_space(c); }
bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// The piece without the non-letters at its ends; letters inside ("Jean-Pierre", "O'Neil") keep what joins them.
std::string_view trim_to_letters(std::string_view piece) {
    std::size_t start = 0, end = 0;
    bool found = false;
    for (std::size_t offset = 0; offset < piece.size();) {
        // decode moves the offset past the character it returns, so `before` is that character's
        // first byte and `offset` is one past its last. Both cuts thus fall between whole
        // characters.
        std::size_t before = offset;
        if (is_letter(text::decode(piece, offset))) {
            if (!found) start = before;
            found = true;
            end = offset;
        }
    }
    return found ? piece.substr(start, end - start) : std::string_view{};
}

bool has_ascii_digit(std::string_view word) { return word.find_first_of("0123456789") != std::string_view::npos; }

// Expects lower case and returns 0 for a character to drop. Hyphens, apostrophes and letters
// outside the table vanish, so "lebœuf" becomes "lebuf"; a combining accent vanishes too and
// leaves its base letter.
char plain_letter(char32_t c) {
    static constexpr std::array<std::pair<std::u32string_view, char>, 8> table{{
        {U"àáâãäå", 'a'},
        {U"ç", 'c'},
        {U"èéêë", 'e'},
        {U"ìíîï", 'i'},
        {U"ñ", 'n'},
        {U"òóôõö", 'o'},
        {U"ùúûü", 'u'},
        {U"ýÿ", 'y'},
    }};
    if (c >= 'a' && c <= 'z') return static_cast<char>(c);
    for (const auto& [letters, plain] : table)
        if (letters.find(c) != std::u32string_view::npos) return plain;
    return 0;
}

// Only a to z survive, so that "Müller" and "MULLER" give the same bytes.
std::string normalised(std::string_view name) {
    std::string joined;
    // Words are joined without a space, so "De La Tour" and "Delatour" normalise alike.
    for (auto word : name_words(name)) joined += word;
    std::string out;
    auto lower = text::to_lower(joined);
    for (std::size_t offset = 0; offset < lower.size();)
        if (char plain = plain_letter(text::decode(lower, offset))) out += plain;
    return out;
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

std::pair<std::string_view, std::string_view> key_parts(std::string_view key) {
    // The halves are hexadecimal, so the first dash is the one that patient_key put between them.
    // A key without a dash counts as one with no birth date.
    auto dash = key.find('-');
    if (dash == std::string_view::npos) return {key, {}};
    return {key.substr(0, dash), key.substr(dash + 1)};
}

std::string joined_words(std::string_view text) {
    std::string out;
    for (auto word : name_words(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
    // Fetched once and kept for the life of the process. A failed fetch is kept as well and ends
    // in the termination below.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(mac ? EVP_MAC_CTX_new(mac) : nullptr,
                                                                      EVP_MAC_CTX_free);
    std::array<unsigned char, 16> key{};
    std::size_t size = 8;
    // The rounds must be set, as OpenSSL's SipHash defaults to 2 and 4, which would give other
    // values. The parameters hold pointers to these variables, so they must live until
    // EVP_MAC_init has read them.
    unsigned int compression_rounds = 1, finalization_rounds = 3;
    std::array<OSSL_PARAM, 4> params{
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params.data()) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
        // Patient keys decide which consultation a recording joins; a key made any other way would be wrong.
        log::error("quorvel_agent::api", "SipHash unavailable in the crypto library");
        std::terminate();
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < out.size(); ++i) value |= std::uint64_t{out[i]} << (8 * i);  // little-endian
    return value;
}

// The words are views into `text`, which must outlive them.
std::vector<std::string_view> name_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t piece_start = 0;
    auto take = [&](std::size_t piece_end) {
        auto word = trim_to_letters(text.substr(piece_start, piece_end - piece_start));
        // Digits at the ends are already trimmed here, so only one between letters drops the word:
        // "X2Y" goes, while "3e" stays as "e".
        if (!word.empty() && !has_ascii_digit(word)) words.push_back(word);
    };
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t before = offset;
        if (is_separator(text::decode(text, offset))) {
            take(before);
            piece_start = offset;
        }
    }
    // The last word has no separator after it and would otherwise be lost.
    take(text.size());
    return words;
}

std::optional<std::string> patient_key(std::string_view last_name, std::string_view first_name,
                                       std::string_view birth_date) {
    auto last = normalised(last_name);
    if (last.empty()) return std::nullopt;
    // The byte 0xff cannot occur in a normalised name, so it keeps "ab" + "c" apart from "a" +
    // "bc". An empty first name is allowed; an empty last name is not.
    auto name_part = hex16(siphash13(last + '\xff' + normalised(first_name) + '\xff'));
    // Only the punctuation of the date is ignored, not its order: "1980-02-01" and "1980/02/01"
    // agree, "01/02/1980" does not.
    std::string digits;
    for (char c : birth_date)
        if (c >= '0' && c <= '9') digits += c;
    // Without digits nothing is hashed and the key ends in the dash, which is how same_patient and
    // fuller_key recognise an unknown birth date.
    auto birth_part = digits.empty() ? std::string{} : hex16(siphash13(digits + '\xff'));
    return name_part + '-' + birth_part;
}

std::string dossier_name(std::string_view last_name, std::string_view first_name) {
    // "dupont" and "Anne" give "DUPONT Anne". The trim below removes the joining space when either
    // name is empty.
    auto name = text::to_upper(joined_words(last_name)) + ' ' + joined_words(first_name);
    return std::string(text::trim(name));
}

// Missing values count as empty, so only a last name without usable letters makes the read fail.
std::optional<PatientIdentity> PatientIdentity::read(const json::Json& reply) {
    auto last = json::string_at(reply, "lastName").value_or("");
    auto first = json::string_at(reply, "firstName").value_or("");
    auto key = patient_key(last, first, json::string_at(reply, "birthDate").value_or(""));
    if (!key) return std::nullopt;
    return PatientIdentity{std::move(*key), dossier_name(last, first)};
}

bool same_patient(std::string_view a, std::string_view b) {
    auto [name_a, birth_a] = key_parts(a);
    auto [name_b, birth_b] = key_parts(b);
    if (name_a != name_b) return false;
    // An unknown birth date matches any date under the same name. The relation is therefore not
    // transitive: two keys with different dates both match the key without one, but not each
    // other.
    return birth_a.empty() || birth_b.empty() || birth_a == birth_b;
}

// The names are not compared here, so the keys should already have passed same_patient. `b` is
// returned as it is, even when it has no birth half either.
std::string fuller_key(std::string_view a, std::string_view b) {
    if (!a.empty() && a.ends_with('-')) return std::string(b);
    return std::string(a);
}

}  // namespace quorvel::api
