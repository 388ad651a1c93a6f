#pragma once
// What the agent reads of other programs' text fields. One real implementation a platform (desktop/linux: AT-SPI2)
// and a fake for tests. Positions and lengths are UTF-16 code units everywhere here; an implementation whose
// system counts otherwise converts before it answers.
//
// Every call blocks its caller and waits at most half a second for a program that does not answer. Nothing here
// fails loudly: what cannot be read is absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::desktop {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A program's focused element. Released when the value goes.
class Element {
public:
    virtual ~Element() = default;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Switches on the accessibility tree of a program that builds it only on request.
    virtual void enable(std::int32_t pid) = 0;
    virtual std::unique_ptr<Element> focused_element(std::int32_t pid) = 0;
    // The selection, or the caret as an empty range.
    virtual std::optional<TextRange> selected_range(Element& element) = 0;
    virtual std::optional<std::string> selected_text(Element& element) = 0;
    virtual std::optional<std::int64_t> text_length(Element& element) = 0;
    // The element's whole text.
    virtual std::optional<std::string> value(Element& element) = 0;
    virtual std::optional<std::string> string_at(Element& element, std::int64_t location, std::int64_t length) = 0;
    // On screen, in the coordinates of the window list and of clicks.
    virtual std::optional<Rect> bounds_for(Element& element, std::int64_t location, std::int64_t length) = 0;
    virtual std::optional<Rect> frame(Element& element) = 0;
};

}  // namespace quorvel::desktop
