#include "desktop/linux/xtest_input.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel::desktop::linux {

namespace {

// Between press and release, so that programs that sample the key state see the key down.
constexpr auto key_hold = 20ms;
// Shift, Control, Alt and Super. Caps Lock and Num Lock stay on for long stretches and do not change a paste.
constexpr unsigned held_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The key that gives `keysym` at the first level of `group` in the layout as it is now (asked afresh each time,
// since the user may switch layouts at any moment).
KeyCode keycode_for(Display* display, KeySym keysym, int group) {
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard) return XKeysymToKeycode(display, keysym);
    KeyCode found = 0;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        int wanted_group = pass == 0 ? group : 0;
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
            if (XkbKeyNumGroups(keyboard, code) <= wanted_group) continue;
            if (XkbKeySymEntry(keyboard, code, 0, wanted_group) == keysym) found = static_cast<KeyCode>(code);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found ? found : XKeysymToKeycode(display, keysym);
}

}  // namespace

Result<std::unique_ptr<XTestInput>, std::string> XTestInput::create(Clock& clock) {
    auto connection = TRY(X11Connection::open());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection.display(), &event, &error, &major, &minor))
        return fail(std::string("l'extension XTest manque au serveur X"));
    return std::unique_ptr<XTestInput>(new XTestInput(std::move(connection), clock));
}

bool XTestInput::trusted() {
    std::lock_guard lock(mutex_);
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(x_.display(), &event, &error, &major, &minor);
}

void XTestInput::post_shortcut(char letter, PasteKey) {
    std::lock_guard lock(mutex_);
    auto* display = x_.display();
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeyCode control = keycode_for(display, XK_Control_L, state.group);
    KeyCode key = keycode_for(display, XStringToKeysym(std::string(1, letter).c_str()), state.group);
    if (!control || !key) return;
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XFlush(display);
    clock_.sleep_for(key_hold);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
}

bool XTestInput::modifiers_held() {
    std::lock_guard lock(mutex_);
    XkbStateRec state{};
    if (XkbGetState(x_.display(), XkbUseCoreKbd, &state) != Success) return false;
    return ((state.base_mods | state.latched_mods) & held_mask) != 0;
}

void XTestInput::click(double x, double y) {
    std::lock_guard lock(mutex_);
    auto* display = x_.display();
    XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    clock_.sleep_for(key_hold);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

}  // namespace quorvel::desktop::linux
