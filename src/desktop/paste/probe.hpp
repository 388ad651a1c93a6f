#pragma once
// The accessibility readings of a paste and of a selection: the focused field's state before a paste, its
// verification afterwards, the selected text and the text around the caret.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "desktop/accessibility.hpp"

namespace quorvel::desktop {

struct TextProbe {
    std::optional<std::int64_t> caret;   // Start of the selection before the paste.
    std::optional<std::int64_t> length;  // At least one of caret and length is present.
    std::unique_ptr<Element> element;
};
struct NotTextField {};
struct NoFocusedElement {};
using Probe = std::variant<TextProbe, NotTextField, NoFocusedElement>;

struct Verification {
    std::optional<std::int64_t> length_delta;
    std::string_view method;  // "caret_text", "length", "not_text_field" or "web_extension".
    bool verified = false;
};

struct Selected {
    std::string text;
};
struct NothingSelected {};
struct SelectionUnreadable {};
using SelectionRead = std::variant<Selected, NothingSelected, SelectionUnreadable>;

struct CaretContext {
    std::optional<Rect> rect;
    std::string before;
    std::string selected;
    std::string after;
};

namespace ax {

// The focused field of `pid` before a paste. Tries four times, 40 ms apart, for programs that show their focus late.
Probe probe(Accessibility& accessibility, Clock& clock, std::int32_t pid);
// Looks for the pasted text at the old caret, else follows the length, until it is found or `budget` passes.
Verification verify(Accessibility& accessibility, Clock& clock, TextProbe& probe, std::string_view text,
                    Duration budget);
SelectionRead selected_text(Accessibility& accessibility, Clock& clock, std::int32_t pid);
// Up to `before` units before the selection and `after` units after it, with the caret's rectangle. Waits for a
// focus shown late, as probe() does.
std::optional<CaretContext> caret_context(Accessibility& accessibility, Clock& clock, std::int32_t pid,
                                          std::int64_t before, std::int64_t after);

}  // namespace ax
}  // namespace quorvel::desktop
