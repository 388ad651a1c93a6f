#include "desktop/paste/text_checks.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace quorvel::desktop {

std::string squashed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        char32_t c = text::decode(text, offset);
        if (!text::is_white_space(c) && c != U'\u200B' && c != U'\uFFFC') text::append_utf8(out, c);
    }
    return out;
}

bool text_matches(std::string_view found, std::string_view expected) {
    auto want = squashed(expected);
    return !want.empty() && squashed(found).starts_with(want);
}

bool grew_enough(std::int64_t delta, std::string_view expected) {
    auto units = static_cast<std::int64_t>(text::utf16_length(expected));
    auto breaks = static_cast<std::int64_t>(std::count(expected.begin(), expected.end(), '\n'));
    auto threshold = units - breaks >= 2 ? units - breaks : 1;
    return delta >= threshold;
}

std::int64_t read_ms(TimePoint from, TimePoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

namespace {

std::vector<char16_t> to_utf16(std::string_view text) {
    std::vector<char16_t> units;
    units.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        char32_t c = text::decode(text, offset);
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

}  // namespace

std::string utf16_slice(std::string_view text, std::int64_t start, std::int64_t end) {
    auto units = to_utf16(text);
    auto size = static_cast<std::int64_t>(units.size());
    end = std::clamp<std::int64_t>(end, 0, size);
    start = std::clamp<std::int64_t>(start, 0, end);
    std::string out;
    for (auto i = start; i < end; ++i) {
        char32_t unit = units[static_cast<std::size_t>(i)];
        bool high = unit >= 0xD800 && unit < 0xDC00, low = unit >= 0xDC00 && unit < 0xE000;
        if (high && i + 1 < end && units[static_cast<std::size_t>(i + 1)] >= 0xDC00 &&
            units[static_cast<std::size_t>(i + 1)] < 0xE000) {
            text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[static_cast<std::size_t>(++i)] - 0xDC00));
        } else {
            text::append_utf8(out, high || low ? U'\uFFFD' : unit);
        }
    }
    return out;
}

}  // namespace quorvel::desktop
