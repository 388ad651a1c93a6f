/*
 * Orders two release strings by cutting each into three numbers and optional pre-release
 * identifiers, then comparing these piece by piece. `newer` parses both sides and gives no answer
 * when either fails, so that a caller can tell "not later" from "not a version". The identifiers
 * are views into the arguments and are used only during the call.
 */
#include "core/update/version.hpp"

#include <charconv>
#include <compare>
#include <vector>

namespace quorvel::update {

namespace {

// An empty `pre_release` means a release. "1.0.0-" is not one: `split` returns at least one part,
// here an empty identifier.
struct Version {
    std::vector<unsigned long> numbers;
    std::vector<std::string_view> pre_release;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::optional<unsigned long> number(std::string_view text) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit: "", "-1", "12a" and an overflowing number all give
    // none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Version> parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Cut before the dash is sought, so that the one in "1.2.0+a-b" does not start a pre-release.
    text = text.substr(0, text.find('+'));  // Build metadata does not order.
    Version version;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = split(text.substr(dash + 1), '.');
        text = text.substr(0, dash);
    }
    for (auto part : split(text, '.')) {
        auto value = number(part);
        if (!value) return std::nullopt;
        version.numbers.push_back(*value);
    }
    if (version.numbers.size() != 3) return std::nullopt;
    return version;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    auto x = number(a), y = number(b);
    // As numbers, rc.9 comes before rc.10; as text it would come after.
    if (x && y) return *x <=> *y;
    if (x || y) return x ? std::strong_ordering::less : std::strong_ordering::greater;  // Numbers come first.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = a.numbers <=> b.numbers; order != 0) return order;
    // The sizes are compared the other way round: for 0.2.0 against 0.2.0-rc.1 that is 2 <=> 0, so
    // the release is greater. Two releases give 0 <=> 0, equal.
    if (a.pre_release.empty() || b.pre_release.empty())
        return b.pre_release.size() <=> a.pre_release.size();  // A release follows its pre-releases.
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    // With all shared identifiers equal, the longer list is later: "rc" comes before "rc.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace

std::optional<bool> newer(std::string_view candidate, std::string_view running) {
    auto a = parse(candidate), b = parse(running);
    if (!a || !b) return std::nullopt;
    return compare(*a, *b) > 0;
}

}  // namespace quorvel::update
