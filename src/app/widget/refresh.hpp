#pragma once
// The one way to make a change of state visible: widget::refresh asks the main thread to rebuild the whole View,
// size and place the window from it, and send it to the page.
#include <optional>

#include "app/widget/geometry.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}

namespace quorvel::widget {

// Any thread. Refreshes queued while one is still waiting for the main thread coalesce into it: the view it builds
// already shows every change made before it starts.
void refresh(App& app);

// Main thread: builds the view, sizes and places the window (the shell does not send an unchanged frame again),
// sends "view" and shows the window.
void apply(App& app);

// Main thread: lets the widget window take the keyboard, so that a field of the page receives typing; and gives it
// back to the program in front when the widget holds it.
void take_keyboard(App& app);
void give_keyboard_back(App& app);

// Records where the visible pill is, and has the browsers and the `moved` source told of a move; false when it moved
// less than half a point on every side.
bool note_frame(App& app, const Rect& pill);
std::optional<Rect> pill_frame(App& app);

}  // namespace quorvel::widget
