#pragma once
// Accessibility read by quorvel-accessibility, a program of the agent's own that holds the AT-SPI connection
// (atspi_accessibility.hpp). libatspi never joins a bus that went away and came back inside one process; a new
// reader process joins it at once. So a reader that says the registry no longer answers, that ends, that is late
// or that writes what cannot be read is stopped, and the next call starts a new one, at most once a
// restart_interval on the clock. An element keeps the reader it came from: once that reader has gone, the element
// reads nothing.
//
// Any thread; calls run one at a time. Each call blocks for at most reply_limit; within it the reader waits at most
// half a second for each call it makes to a program that does not answer.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/accessibility.hpp"

namespace quorvel::desktop::linux {

class AccessibilityProcess final : public Accessibility {
public:
    struct Options {
        // A bare name is the program of that name beside the one that runs, looked for at each start.
        std::string program;
        std::vector<std::string> arguments;
        // A focus walk makes hundreds of calls, each bounded: this bounds them all together.
        Duration reply_limit = 3s;
        // A reader that fails at once, as without any bus, is tried again no sooner.
        Duration restart_interval = 1s;
    };

    // The reader beside this program; fails when it is not there. Nothing starts before the first call.
    static Result<std::unique_ptr<AccessibilityProcess>, std::string> create(Clock& clock);
    AccessibilityProcess(Clock& clock, Options options);
    // Stops the reader.
    ~AccessibilityProcess() override;
    AccessibilityProcess(const AccessibilityProcess&) = delete;
    AccessibilityProcess& operator=(const AccessibilityProcess&) = delete;

    // Whether the accessibility registry answers now.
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

    // Shared with the elements, which may outlive this object.
    struct Link;

private:
    std::shared_ptr<Link> link_;
};

}  // namespace quorvel::desktop::linux
