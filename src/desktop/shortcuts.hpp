#pragma once
// Global shortcuts: keys that reach the agent whatever program is in front. A key is named by its keysym, so
// the shortcut follows the keyboard layout, and the lock keys (Caps Lock, Num Lock) never change what matches.
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::desktop {

enum Modifier : unsigned {
    control = 1,
    alt = 2,  // Option on a Mac keyboard.
    shift = 4,
    super = 8,
};

struct Shortcut {
    unsigned modifiers = 0;  // Modifier bits.
    std::string key;         // A keysym name: "d", "F5", "space".
    bool operator==(const Shortcut&) const = default;
};

// "Ctrl+Alt+D", "Control+Option+R", "Super+F5": modifiers in any order and case, then one key. A single letter
// names its lower-case keysym. None for an empty key or an unknown modifier.
std::optional<Shortcut> parse_shortcut(std::string_view text);
// "Ctrl+Alt+d": the form that log lines show.
std::string describe(const Shortcut& shortcut);

struct ShortcutError {
    enum class Kind {
        taken,        // Another program holds the combination.
        unknown_key,  // The keysym does not exist, or no key of this keyboard makes it.
        unavailable,  // No connection to the display.
    };
    Kind kind;
    std::string message;
};

using ShortcutId = std::uint64_t;

// Called once a press, on the shortcut thread: auto-repeat of a held key does not call it again.
using OnPress = std::function<void()>;

// Registering and releasing may happen from any thread, also from inside an OnPress.
class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    virtual Result<ShortcutId, ShortcutError> add(const Shortcut& shortcut, OnPress on_press) = 0;
    virtual void remove(ShortcutId id) = 0;
};

}  // namespace quorvel::desktop
