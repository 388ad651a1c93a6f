#pragma once
// The three rights the agent needs: to read other programs and send them keys (accessibility), to picture the
// screen, and to record the microphone. Where the system grants them by asking the user, this asks; where it
// grants them to whoever can reach the facility, as on X11, a right holds while its facility answers, and nothing
// is ever asked. Answers are kept for a few seconds, so that a widget redrawn on every word never probes a bus.
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/task.hpp"

namespace quorvel::desktop {

// How each facility is asked whether it answers; given by the platform. Each may block briefly.
struct Facilities {
    std::function<bool()> accessibility;   // Synthetic input and the accessibility bus.
    std::function<bool()> screen_capture;  // The display can be pictured.
    std::function<bool()> microphone;      // A default source exists.
};

// An answer, once asked, is kept this long.
constexpr auto permission_kept = 5s;

// Any thread.
class Permissions {
public:
    Permissions(Facilities facilities, Clock& clock) : facilities_(std::move(facilities)), clock_(clock) {}
    Permissions(const Permissions&) = delete;
    Permissions& operator=(const Permissions&) = delete;
    ~Permissions();

    // Whether the agent may read other programs and send keys. `prompt` asks the user where the system can; here
    // it cannot, and the answer is the same.
    bool is_trusted(bool prompt);
    // The kept accessibility answer without waiting, for a view built on the main thread on every word: an expired
    // one is asked again on a task of its own, and a later call sees the new answer. False before any answer.
    bool trusted_at_once();
    bool screen_capture_allowed(bool prompt);
    // Asks for the screen right where it is missing; true only when it is there now.
    bool request_screen_capture() { return screen_capture_allowed(true); }
    bool microphone_authorized();
    // Whether the user has still to answer the microphone question: never, without such a question.
    bool microphone_undetermined() { return false; }
    // Asks the microphone question when it is undetermined; true when it was asked. Nothing to ask here.
    bool request_microphone_access() { return false; }
    // Forgets every kept answer, for a screen that invites the user to grant a right and looks again.
    void forget();

private:
    struct Kept {
        bool granted = false;
        TimePoint at;
    };
    bool answer(std::optional<Kept>& kept, const std::function<bool()>& ask);

    Facilities facilities_;
    Clock& clock_;
    std::mutex mutex_;  // Guards the three answers; a probe runs outside it.
    std::optional<Kept> accessibility_, screen_capture_, microphone_;
    bool asking_ = false;  // A task asks for the accessibility answer; guarded by mutex_.
    Task<void> asker_;
};

}  // namespace quorvel::desktop
