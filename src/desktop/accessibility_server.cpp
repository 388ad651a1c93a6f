/*
 * Answers requests about other programs' text fields, one per line in and at most one reply per
 * line out. `serve` decodes a line, has `handle` run it against the accessibility object, and
 * writes the reply. Focused elements stay here under numeric ids: `focused` stores them, reads
 * look them up, and a release drops them. Once `lost_` is set no method here clears it, and the
 * reply that reports it is the last one `serve` writes.
 */
#include "desktop/accessibility_server.hpp"

#include <istream>
#include <ostream>
#include <string>

#include "base/overload.hpp"

namespace quorvel::desktop {

namespace {

// An absent reading stays absent on the wire.
template <class T>
wire::Answer answer_of(std::optional<T> value) {
    if (!value) return std::monostate{};
    return wire::Answer(std::move(*value));
}

}  // namespace

std::optional<wire::Reply> AccessibilityServer::handle(const wire::Request& request) {
    // Handled before the test for a lost bus, so an element can be dropped in any state. A release
    // has no reply, and an unknown id is ignored.
    if (const auto* release = std::get_if<wire::Release>(&request.call)) {
        elements_.erase(release->element);
        return std::nullopt;
    }
    wire::Reply reply{.id = request.id};
    // From here on the accessibility object is not touched. A request that asks whether the bus
    // answers gets false, any other an absent reading.
    if (!accessibility_ || lost_) {
        bool asked = std::holds_alternative<wire::Answers>(request.call);
        return wire::Reply{.id = request.id, .answer = asked ? wire::Answer(false) : std::monostate{}, .lost = true};
    }
    // The release case returned above; it is listed because the visit must cover every kind of
    // call.
    reply.answer = std::visit(Overload{
                                  [this](const wire::Enable& enable) -> wire::Answer {
                                      accessibility_->enable(enable.pid);
                                      return std::monostate{};
                                  },
                                  [this](const wire::FocusedElement& call) { return focused(call.pid); },
                                  [this](const wire::Answers&) -> wire::Answer { return still_answers(); },
                                  [](const wire::Release&) -> wire::Answer { return std::monostate{}; },
                                  [this](const wire::Read& call) { return read(call); },
                                  [this](const wire::ReadSpan& call) { return read_span(call); },
                              },
                              request.call);
    // Copied after the call, because `focused` and `still_answers` may have set it on the way.
    reply.lost = lost_;
    return reply;
}

// A program without a focused element is common; only then is the registry asked whether the bus is still
// there, so that a paste into a live bus pays nothing for the check.
wire::Answer AccessibilityServer::focused(std::int32_t pid) {
    auto found = accessibility_->focused_element(pid);
    if (!found) {
        // Called for its effect on `lost_`, which `handle` then puts in the reply; the result
        // itself is not needed.
        still_answers();
        return std::monostate{};
    }
    // Ids count upwards, so a late read with a released id finds nothing instead of a newer
    // element.
    auto id = next_element_++;
    elements_.emplace(id, std::move(found));
    return id;
}

wire::Answer AccessibilityServer::read(const wire::Read& call) {
    auto* held = element(call.element);
    // An unknown or released id reads as absent, just like a field that cannot be read.
    if (!held) return std::monostate{};
    switch (call.reading) {
        case wire::Reading::selected_range: return answer_of(accessibility_->selected_range(*held));
        case wire::Reading::selected_text: return answer_of(accessibility_->selected_text(*held));
        case wire::Reading::text_length: return answer_of(accessibility_->text_length(*held));
        case wire::Reading::value: return answer_of(accessibility_->value(*held));
        case wire::Reading::frame: return answer_of(accessibility_->frame(*held));
    }
    return std::monostate{};
}

wire::Answer AccessibilityServer::read_span(const wire::ReadSpan& call) {
    auto* held = element(call.element);
    if (!held) return std::monostate{};
    switch (call.reading) {
        case wire::SpanReading::string_at:
            return answer_of(accessibility_->string_at(*held, call.location, call.length));
        case wire::SpanReading::bounds_for:
            return answer_of(accessibility_->bounds_for(*held, call.location, call.length));
    }
    return std::monostate{};
}

// The map keeps ownership; the pointer holds only until that id is released.
Element* AccessibilityServer::element(wire::ElementId id) {
    auto found = elements_.find(id);
    return found == elements_.end() ? nullptr : found->second.get();
}

bool AccessibilityServer::still_answers() {
    // The bus is asked only while it is not known to be lost, and a single failure is final.
    if (!lost_ && !answers_()) lost_ = true;
    return !lost_;
}

ServeEnd serve(AccessibilityServer& server, std::istream& in, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        auto request = wire::decode_request(line);
        // A line that cannot be decoded ends the service without a reply.
        if (!request) return ServeEnd::unreadable_request;
        auto reply = server.handle(*request);
        if (!reply) continue;
        // Flushed each time: a reply left in the buffer would keep a waiting client waiting.
        out << wire::encode(*reply) << '\n' << std::flush;
        // Tested after writing, so that the client still learns of the loss.
        if (reply->lost) return ServeEnd::bus_lost;
    }
    return ServeEnd::input_closed;
}

}  // namespace quorvel::desktop
