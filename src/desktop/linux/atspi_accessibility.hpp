#pragma once
// Accessibility over AT-SPI2 (libatspi). AT-SPI counts characters (code points); everything that leaves here is in
// UTF-16 units. Each call waits at most half a second for a program that does not answer.
//
// libatspi keeps the connection it made first for the whole process: once that bus has gone, nothing here reads
// again, even when a new bus comes up. The agent therefore uses it in a program of its own (accessibility_process.hpp),
// which it starts anew after a loss.
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "desktop/accessibility.hpp"

namespace quorvel::desktop::linux {

// A span of a field's text, in characters.
struct CharacterSpan {
    int start = 0;
    int end = 0;
    friend bool operator==(const CharacterSpan&, const CharacterSpan&) = default;
};
// What a field answers about its selection: its caret offset, -1 when the caret is not in the field (a focused
// link, a read-only view), and its first selection, either way round, when it has one.
struct SelectionAnswer {
    int caret = 0;
    std::optional<CharacterSpan> first;
};
// The selection, else the caret as an empty span; none when the caret is elsewhere and nothing is selected.
std::optional<CharacterSpan> selected_span(const SelectionAnswer& said);

class AtspiAccessibility final : public Accessibility {
public:
    // Connects to the accessibility bus of the current session; an error text when there is none.
    static Result<std::unique_ptr<AtspiAccessibility>, std::string> create();

    // Whether the accessibility registry answers now, within the half second of any call.
    bool answers();

    void enable(std::int32_t pid) override;
    std::unique_ptr<Element> focused_element(std::int32_t pid) override;
    std::optional<TextRange> selected_range(Element& element) override;
    std::optional<std::string> selected_text(Element& element) override;
    std::optional<std::int64_t> text_length(Element& element) override;
    std::optional<std::string> value(Element& element) override;
    std::optional<std::string> string_at(Element& element, std::int64_t location, std::int64_t length) override;
    std::optional<Rect> bounds_for(Element& element, std::int64_t location, std::int64_t length) override;
    std::optional<Rect> frame(Element& element) override;

private:
    AtspiAccessibility() = default;

    // libatspi is not thread-safe; its calls are made one at a time.
    std::mutex mutex_;
};

}  // namespace quorvel::desktop::linux
