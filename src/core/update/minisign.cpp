/*
 * Parses minisign public keys and signature files, and checks a message against them with Ed25519
 * from libsodium. Keys and signatures take the same path: the text is cut into lines, a line is
 * decoded from base64, and the bytes are copied into fixed-size fields once their length is known
 * to be right. A check compares the key id first, then the signature of the message, then the one
 * over the trusted comment, and stops at the first that fails. No state is kept between calls, and
 * both public functions start libsodium themselves.
 */
#include "core/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel::update {

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Four characters give three bytes, and the extra three cover an incomplete last group: the 56
    // characters of a key line get 45 bytes of room for the 42 they hold.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, libsodium refuses text that it cannot
    // decode to its last character.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
}

// The lines of a file, without the untrusted comments.
std::vector<std::string_view> lines_of(std::string_view text) {
    // These are views into `text`, so whatever owns it must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trimmed(text.substr(0, end));
        // Blank lines go too, so a final newline does not change the counts that the callers
        // insist on.
        if (!line.empty() && !line.starts_with("untrusted comment:")) lines.push_back(line);
        // Needed before the next step: `end + 1` would wrap to 0 there, remove nothing and loop
        // for ever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<PublicKey, std::string> key_from_line(std::string_view line) {
    auto bytes = from_base64(line);
    // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, which gives the offsets 2 and
    // 10 below.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(std::string("clé publique de mise à jour illisible"));
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 64> bytes{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global{};
};

Result<Signature, std::string> read_signature(std::string_view file) {
    auto lines = lines_of(file);
    constexpr std::string_view trusted = "trusted comment: ";
    // Signature, trusted comment, global signature, in that order. The count is tested first,
    // which makes the indexing valid.
    if (lines.size() != 3 || !lines[1].starts_with(trusted)) return fail(std::string("signature illisible"));
    auto first = from_base64(lines[0]);
    auto global = from_base64(lines[2]);
    // 74 is 2 letters, 8 of id and 64 of signature; the global signature is 64 bare bytes.
    if (!first || first->size() != 74 || !global || global->size() != 64)
        return fail(std::string("signature illisible"));
    Signature signature;
    // "Ed" signs the message itself, "ED" its hash; `verify` chooses by `prehashed`.
    if ((*first)[0] != 'E' || ((*first)[1] != 'd' && (*first)[1] != 'D'))
        return fail(std::string("signature d'un algorithme inconnu"));
    signature.prehashed = (*first)[1] == 'D';
    std::copy_n(first->begin() + 2, 8, signature.id.begin());
    std::copy_n(first->begin() + 10, 64, signature.bytes.begin());
    signature.trusted_comment = std::string(lines[1].substr(trusted.size()));
    std::copy(global->begin(), global->end(), signature.global.begin());
    return signature;
}

bool signed_by(const PublicKey& key, const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
               std::size_t length) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

Result<PublicKey, std::string> read_public_key(std::string_view text) {
    // A repeated call returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0) return fail(std::string("libsodium ne démarre pas"));
    text = trimmed(text);
    // Declared outside the branch because `text` may become a view of it, and is read until the
    // function returns.
    std::string decoded;
    // A bare key line has 56 characters (42 / 3 * 4), so a longer single line without the comment
    // is taken for an encoded file.
    if (!text.starts_with("untrusted comment:") && text.find('\n') == std::string_view::npos && text.size() > 60) {
        auto file = from_base64(text);  // The base64 of the whole file.
        if (!file) return fail(std::string("clé publique de mise à jour illisible"));
        decoded.assign(file->begin(), file->end());
        text = decoded;
    }
    auto lines = lines_of(text);
    if (lines.size() != 1) return fail(std::string("clé publique de mise à jour illisible"));
    return key_from_line(lines[0]);
}

Result<void, std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view message) {
    if (sodium_init() < 0) return fail(std::string("libsodium ne démarre pas"));
    auto signature = TRY(read_signature(signature_file));
    // Only gives a clearer error for a mismatched key; the proof is in the signature checks that
    // follow.
    if (signature.id != key.id) return fail(std::string("signature d'une autre clé"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    if (signature.prehashed) {
        crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
        if (!signed_by(key, signature.bytes, hash.data(), hash.size())) return fail(std::string("signature invalide"));
    } else if (!signed_by(key, signature.bytes, bytes, message.size())) {
        return fail(std::string("signature invalide"));
    }
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, so a comment taken from another signature does not verify here.
    std::vector<std::uint8_t> comment(signature.bytes.begin(), signature.bytes.end());
    comment.insert(comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!signed_by(key, signature.global, comment.data(), comment.size()))
        return fail(std::string("commentaire de signature invalide"));
    return {};
}

}  // namespace quorvel::update
