#pragma once
// The calls of accessibility.hpp as JSON lines, between the agent and the program that reads other programs for
// it. One request a line, one reply a line with the request's id; a release has no reply. Elements stay on the
// reading side, in a table; the agent holds their ids.
//
//   {"call":"focused_element","id":7,"pid":4242}        {"id":7,"result":3}
//   {"call":"string_at","element":3,"id":8,"length":5,"location":0}   {"id":8,"result":"Bonjour"}
//   {"call":"answers","id":9}                            {"id":9,"lost":true,"result":false}
//
// "lost" says that the accessibility registry no longer answers: the reading side ends after that reply, and a
// new one, started later, joins whatever bus is there by then.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/accessibility.hpp"

namespace quorvel::desktop::wire {

using ElementId = std::int64_t;

// The calls that name a program.
struct Enable {
    std::int32_t pid = 0;
};
struct FocusedElement {
    std::int32_t pid = 0;
};
// Whether the registry answers.
struct Answers {};
struct Release {
    ElementId element = 0;
};

// The calls that read one element.
enum class Reading { selected_range, selected_text, text_length, value, frame };
struct Read {
    Reading reading = Reading::value;
    ElementId element = 0;
};
// The calls that read a span of an element's text.
enum class SpanReading { string_at, bounds_for };
struct ReadSpan {
    SpanReading reading = SpanReading::string_at;
    ElementId element = 0;
    std::int64_t location = 0;
    std::int64_t length = 0;
};

using Call = std::variant<Enable, FocusedElement, Answers, Release, Read, ReadSpan>;

struct Request {
    std::int64_t id = 0;
    Call call;
};

// What a call gives: nothing (absent, or a call without a result), a flag, a number (an element id or a length),
// a text, a range or a rectangle.
using Answer = std::variant<std::monostate, bool, std::int64_t, std::string, TextRange, Rect>;

struct Reply {
    std::int64_t id = 0;
    Answer answer;
    bool lost = false;
};

std::string encode(const Request& request);
std::string encode(const Reply& reply);
// None for a line that is not one well-formed request or reply.
std::optional<Request> decode_request(std::string_view line);
std::optional<Reply> decode_reply(std::string_view line);

}  // namespace quorvel::desktop::wire
