#pragma once
// The reading side of accessibility_wire.hpp: answers requests over one Accessibility and keeps, by id, the
// elements it hands out until they are released. Runs in a program of its own, one request at a time.
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>

#include "desktop/accessibility.hpp"
#include "desktop/accessibility_wire.hpp"

namespace quorvel::desktop {

class AccessibilityServer {
public:
    // `accessibility` is null when there is no bus: every request is then answered as lost. `answers` tells
    // whether the registry answers now.
    AccessibilityServer(Accessibility* accessibility, std::function<bool()> answers)
        : accessibility_(accessibility), answers_(std::move(answers)) {}

    // The reply to `request`; none for a release.
    std::optional<wire::Reply> handle(const wire::Request& request);
    std::size_t elements_held() const { return elements_.size(); }

private:
    wire::Answer focused(std::int32_t pid);
    wire::Answer read(const wire::Read& read);
    wire::Answer read_span(const wire::ReadSpan& span);
    Element* element(wire::ElementId id);
    // Whether the registry answers; once it does not, the server is lost for good.
    bool still_answers();

    Accessibility* accessibility_;
    std::function<bool()> answers_;
    std::map<wire::ElementId, std::unique_ptr<Element>> elements_;
    wire::ElementId next_element_ = 1;
    bool lost_ = false;
};

// How serving ended.
enum class ServeEnd { input_closed, bus_lost, unreadable_request };

// Answers each line of `in` on `out` until the input ends, a line is not a request, or the bus is lost (after
// the reply that says so).
ServeEnd serve(AccessibilityServer& server, std::istream& in, std::ostream& out);

}  // namespace quorvel::desktop
