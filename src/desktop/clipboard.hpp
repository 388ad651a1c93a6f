#pragma once
// The system clipboard, as the paste and the copy commands need it. One real implementation a platform
// (desktop/linux: the X CLIPBOARD selection, served on demand by a thread of its own) and a fake for tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace quorvel::desktop {

// One representation of the clipboard's contents, as its owner handed it over, to be handed back unchanged.
struct ClipboardItem {
    std::string type;       // What was asked for: "UTF8_STRING", "image/png", "text/uri-list" ...
    std::string data;       // The bytes; values of 32 bits are kept as 32 bits each, in this machine's order.
    std::string data_type;  // What the owner said the bytes are; usually the same as `type`.
    int unit_bits = 8;      // 8, 16 or 32.
};
using ClipboardSnapshot = std::vector<ClipboardItem>;

// The clipboard as a snapshot found it. Each item is whole; `complete` is false when some are missing because the
// owner stopped answering, or a large transfer came short: put back, the items give the user less than they had.
struct SavedClipboard {
    ClipboardSnapshot items;
    bool complete = true;
};

// Text offered on the clipboard but handed over only when a program asks for it, so that the paste learns
// whether, and when, the target acted on the keystroke.
class Promise {
public:
    virtual ~Promise() = default;
    // From now on a request for the text counts as the read of the target, the program of `target_window` (0:
    // not known); earlier ones (a clipboard history taking its copy as the promise appears) do not, nor any from a
    // program known to be another one, or from the agent's own reading of the clipboard.
    virtual void arm(std::uint32_t target_window) = 0;
    // The instant of the first counted read, waiting at most `timeout` for it.
    virtual std::optional<TimePoint> wait_for_read(Duration timeout) = 0;
    // The clipboard's change count as the promise took it: any change counted after it is another program's copy.
    virtual std::uint64_t taken_at() const = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Every representation that the current owner serves. Gives up on an owner that does not answer, and leaves
    // out a representation that came short.
    virtual SavedClipboard snapshot() = 0;
    // Serves `items` as the clipboard, until somebody else copies.
    virtual void write(ClipboardSnapshot items) = 0;
    // Serves `items` only while nobody changed the clipboard since the change count `since`, looked at and taken in
    // one step, so that a copy made meanwhile stays. False when one was.
    [[nodiscard]] virtual bool write_unless_changed(ClipboardSnapshot items, std::uint64_t since) = 0;
    // Counts every change of the clipboard, ours included.
    virtual std::uint64_t change_count() = 0;
    // Serves `text` (and `html`, which it marks as UTF-8, as `copy_text` does) on demand, marked to be kept out of
    // clipboard histories. None when the clipboard could not be taken: a shortcut would then paste the previous
    // owner's copy.
    virtual std::unique_ptr<Promise> promise(std::string text, std::optional<std::string> html) = 0;
    // The agent's explicit copy: stays served until somebody else copies. False when the clipboard could not be
    // taken, so that nothing is told as copied that another program would not paste.
    [[nodiscard]] virtual bool copy_text(std::string text, std::optional<std::string> html) = 0;
    // The current plain text, untrimmed.
    virtual std::optional<std::string> text() = 0;
};

}  // namespace quorvel::desktop
