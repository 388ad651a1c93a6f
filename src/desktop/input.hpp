#pragma once
// Synthetic keys and clicks, and the state of the user's modifier keys. One real implementation a platform
// (desktop/linux: XTest, keys resolved by keysym through the current keyboard layout) and a fake for tests.
#include <optional>

namespace quorvel::desktop {

// The two paste shortcuts: the ordinary one (Command on macOS, Control here), and Control for remote-desktop
// clients, which forward it to the far side.
enum class PasteKey { command, control };

class Input {
public:
    virtual ~Input() = default;
    // Whether synthetic input answers; the whole right, the accessibility bus with it, is Permissions::is_trusted.
    virtual bool trusted() = 0;
    // Presses and releases `letter` (a lower-case ASCII letter) with the shortcut's modifier, wherever the current
    // layout has it.
    virtual void post_shortcut(char letter, PasteKey key) = 0;
    // Whether Shift, Control, Alt or Super is down; lock keys do not count.
    virtual bool modifiers_held() = 0;
    // A left click at a screen point, in the coordinates of the window list and of captures.
    virtual void click(double x, double y) = 0;
};

}  // namespace quorvel::desktop
