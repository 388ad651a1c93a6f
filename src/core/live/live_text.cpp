/*
 * Filters and judges dictated text word by word, and decides on the space that joins it to the
 * text at the caret. Characters are decoded from UTF-8 one at a time, so accented letters count as
 * letters. The functions share only the constants below and keep no state.
 */
#include "core/live/live_text.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/text_properties.hpp"

namespace quorvel::live {
namespace {

// Compared with what letters_of returns, so entries must be lower-case and made of letters only.
constexpr std::array<std::string_view, 7> hesitations = {"hm", "hmm", "hum", "humm", "euh", "euhh", "heu"};

constexpr std::uint64_t minimum_voice_ms = 400;
constexpr double words_per_second = 5;
constexpr double free_words = 3;

// The word's letters, lower-cased, without its punctuation and digits.
std::string letters_of(std::string_view word) {
    // "Euh," becomes "euh". A word without letters, such as "12", becomes empty, which matches no
    // hesitation and is therefore kept.
    std::string letters;
    for (std::size_t offset = 0; offset < word.size();) {
        char32_t c = text::decode(word, offset);
        if (text::is_alphabetic(c)) text::append_utf8(letters, c);
    }
    return text::to_lower(letters);
}

bool is_hesitation(std::string_view word) {
    auto letters = letters_of(word);
    return std::find(hesitations.begin(), hesitations.end(), letters) != hesitations.end();
}

bool has_letter_or_digit(std::string_view word) {
    for (std::size_t offset = 0; offset < word.size();) {
        char32_t c = text::decode(word, offset);
        if (text::is_alphabetic(c) || text::is_numeric(c)) return true;
    }
    return false;
}

char32_t first_character(std::string_view text) {
    std::size_t offset = 0;
    return text::decode(text, offset);
}

char32_t last_character(std::string_view text) {
    // The text must not be empty, or the subtraction wraps around. The loop steps back over UTF-8
    // continuation bytes (10xxxxxx) to the start of the character: for "é", bytes C3 A9, from A9
    // to C3.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    return first_character(text.substr(start));
}

}  // namespace

std::string strip_hesitations(std::string_view text) {
    std::string kept;
    for (auto word : text::words(text)) {
        if (is_hesitation(word)) continue;
        if (!kept.empty()) kept += ' ';
        kept += word;
    }
    return kept;
}

bool looks_invented(std::string_view text, std::uint64_t voiced_ms) {
    auto all = text::words(text);
    auto count = std::count_if(all.begin(), all.end(), has_letter_or_digit);
    if (count == 0) return false;
    if (voiced_ms < minimum_voice_ms) return true;
    // The free words leave room for short, quick phrases: 1000 ms allows 5 + 3 = 8 words, and a
    // ninth makes the text invented.
    return static_cast<double>(count) > static_cast<double>(voiced_ms) / 1000.0 * words_per_second + free_words;
}

std::string joined(std::string_view before, std::string_view selected, std::string_view text) {
    constexpr std::u32string_view no_space_before = U"!),.:;?";
    // The emptiness tests must come before the calls they guard, as last_character needs at least
    // one byte. A selection gets no space, since the text takes its place. After "foie", "normal"
    // gains a space while ", normal" does not.
    bool spaced = selected.empty() && !before.empty() && !text::is_white_space(last_character(before)) &&
                  !text.empty() && !text::is_white_space(first_character(text)) &&
                  no_space_before.find(first_character(text)) == std::u32string_view::npos;
    return spaced ? " " + std::string(text) : std::string(text);
}

}  // namespace quorvel::live
