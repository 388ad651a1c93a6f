#pragma once
// Writing text into the program in front through the clipboard and a synthetic paste shortcut, and reading its
// selection. The paste offers the text as a promise, learns whether the target read it, puts the user's clipboard
// back and verifies through accessibility that the text arrived. It reports what happened without judging it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "desktop/accessibility.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/input.hpp"
#include "desktop/paste/probe.hpp"
#include "desktop/windows.hpp"

namespace quorvel::desktop {

struct PasteTiming {
    // Each pair is indexed by the shortcut: first the ordinary paste, then the remote-desktop one.
    template <class T>
    struct ByKey {
        T command, control;
        const T& operator[](PasteKey key) const { return key == PasteKey::command ? command : control; }
    };
    Duration modifiers = 1s;
    ByKey<Duration> read{500ms, 5s};
    ByKey<Duration> settle{250ms, 1500ms};
    Duration verify = 1s;
};

// target_changed: another window or program came to the front between the choice of the target and the
// shortcut, which was then not posted.
enum class PasteFailure { no_accessibility, modifiers_held, not_read, target_changed };

struct PasteReport {
    std::optional<std::int64_t> read_ms;
    std::optional<Verification> verification;
    std::optional<std::string> destination;
    std::optional<std::string_view> paste_key;  // "cmd" or "ctrl".
    // True when the user has the whole of their clipboard back; false when another program copied since, or when
    // some of it could not be read before the paste; none when it was never touched.
    std::optional<bool> clipboard_restored;
    std::optional<PasteFailure> failure;
};

// Whether a program is a remote-desktop client, which forwards Control+V and reads the clipboard late.
bool is_remote_desktop(std::string_view app_id);

// The systems a paste goes through. Lives once an App: it makes one clipboard paste run at a time, so that one
// paste never restores another's text as the user's clipboard.
class Paster {
public:
    Paster(Accessibility& accessibility, Clipboard& clipboard, Input& input, Windows& windows, Clock& clock)
        : accessibility_(accessibility), clipboard_(clipboard), input_(input), windows_(windows), clock_(clock) {}

    // Blocks for up to the sum of the timing's waits; call it on the insertion thread.
    PasteReport insert(std::string_view text, const std::optional<std::string>& html, const PasteTiming& timing);
    // The selection by accessibility, else by the copy shortcut; never from the primary selection, which outlives
    // the highlight. None when another window came forward before the copy shortcut.
    std::optional<std::string> selected_text();
    // By accessibility only; never sends a key.
    std::optional<std::string> selected_text_passive();
    // The text around the caret of the program in front.
    std::optional<CaretContext> caret_context(std::int64_t before, std::int64_t after);

private:
    struct Target;
    Target choose_target();
    bool target_moved(const Target& target);
    bool wait_for_modifiers(Duration limit);
    std::optional<std::string> copy_selection(const Target& target, Duration budget);
    bool restore(const SavedClipboard& saved, std::uint64_t promised_at);
    std::optional<Probe> probe_field(const Target& target);
    std::optional<PasteFailure> stale(const Target& target, std::uint64_t promised_at);
    std::optional<std::int64_t> paste_shortcut(Promise& promise, const Target& target, const PasteTiming& timing);
    std::optional<Verification> verify(Probe& probe, std::string_view text, Duration limit);

    Accessibility& accessibility_;
    Clipboard& clipboard_;
    Input& input_;
    Windows& windows_;
    Clock& clock_;
    std::mutex clipboard_in_use_;
};

}  // namespace quorvel::desktop
