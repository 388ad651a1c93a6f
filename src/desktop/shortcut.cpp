#include "base/text.hpp"
#include "desktop/shortcuts.hpp"

#include <array>
#include <utility>

namespace quorvel::desktop {

namespace {

std::optional<Modifier> modifier_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 9> names{{
        {"ctrl", control},
        {"control", control},
        {"alt", alt},
        {"option", alt},
        {"shift", shift},
        {"super", super},
        {"meta", super},
        {"win", super},
        {"cmd", super},
    }};
    auto lower = text::ascii_lower(name);
    for (const auto& [candidate, modifier] : names)
        if (candidate == lower) return modifier;
    return std::nullopt;
}

}  // namespace

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    while (true) {
        auto plus = text.find('+');
        // A trailing "+" names the plus key itself: "Ctrl++".
        if (plus == std::string_view::npos || plus + 1 == text.size()) break;
        auto modifier = modifier_named(text.substr(0, plus));
        if (!modifier) return std::nullopt;
        shortcut.modifiers |= *modifier;
        text.remove_prefix(plus + 1);
    }
    if (text.empty()) return std::nullopt;
    if (text == "+")
        shortcut.key = "plus";
    else
        shortcut.key = text.size() == 1 ? text::ascii_lower(text) : std::string(text);
    return shortcut;
}

std::string describe(const Shortcut& shortcut) {
    std::string out;
    if (shortcut.modifiers & control) out += "Ctrl+";
    if (shortcut.modifiers & alt) out += "Alt+";
    if (shortcut.modifiers & shift) out += "Shift+";
    if (shortcut.modifiers & super) out += "Super+";
    return out + shortcut.key;
}

}  // namespace quorvel::desktop
