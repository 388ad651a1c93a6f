#pragma once
// The little that the widget needs of the window shell. The shell's main loop and its "widget" window implement
// these (the start-up code adapts them); tests use fakes that record each call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/widget/geometry.hpp"
#include "base/result.hpp"

namespace quorvel::widget {

class MainThread {
public:
    virtual ~MainThread() = default;
    // Queues `job` to run on the main thread, after what is queued already; an error text when the event loop
    // refuses it (it has stopped). Any thread.
    virtual Result<void, std::string> post(std::function<void()> job) = 0;
};

// The window "widget". Main thread only.
class WidgetWindow {
public:
    virtual ~WidgetWindow() = default;
    virtual bool exists() const = 0;
    // The primary monitor in logical points; absent when there is none or it cannot be asked.
    virtual std::optional<Rect> primary_monitor() const = 0;
    // Moves and resizes the window in one request, in logical points.
    virtual Result<void, std::string> set_frame(const Rect& frame) = 0;
    // Sends the event to the widget page; `payload` is JSON text.
    virtual Result<void, std::string> emit(std::string_view event, const std::string& payload) = 0;
    // Shows the window above the others without taking the keyboard from the program in front.
    virtual void show_without_activating() = 0;
    virtual void hide() = 0;
    // Lets the window take the keyboard, for typing into the widget.
    virtual void make_key() = 0;
    // When the widget holds the keyboard, hands it back to the program in front; otherwise nothing.
    virtual void give_keyboard_back() = 0;
};

}  // namespace quorvel::widget
