/*
 * Turns requests and replies into single JSON objects and back, keeping no state between calls.
 * Encoding visits the variant and lets the alternative decide the object's members; decoding goes
 * the other way, picking the alternative from the call's name or, for an answer, from the JSON
 * type of the result. The constant name tables serve both directions, so the two sides cannot
 * drift apart on a reading's name. Input that does not fit gives nullopt instead of a half-filled
 * value.
 */
#include "desktop/accessibility_wire.hpp"

#include <array>
#include <limits>
#include <utility>

#include "base/json.hpp"
#include "base/overload.hpp"

namespace quorvel::desktop::wire {

namespace {

using json::Json;

// A new Reading needs a row here: without one, name_of finds no name to send and call_in cannot
// recognise the call. Names must differ from those in span_readings and from the fixed names in
// call_in, which are tested in turn.
constexpr std::array<std::pair<Reading, std::string_view>, 5> readings{{
    {Reading::selected_range, "selected_range"},
    {Reading::selected_text, "selected_text"},
    {Reading::text_length, "text_length"},
    {Reading::value, "value"},
    {Reading::frame, "frame"},
}};
constexpr std::array<std::pair<SpanReading, std::string_view>, 2> span_readings{{
    {SpanReading::string_at, "string_at"},
    {SpanReading::bounds_for, "bounds_for"},
}};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
    for (const auto& [each, name] : names)
        if (each == value) return name;
    return {};
}

// The reverse of name_of, by exact match: "value" gives Reading::value, while "Value" gives
// nullopt.
template <class E, std::size_t N>
std::optional<E> named(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
    for (const auto& [each, known] : names)
        if (known == name) return each;
    return std::nullopt;
}

// Read and ReadSpan send their reading's name as the call, so "read" itself never appears on the
// wire. Each alternative of Call has its own lambda, and a new alternative does not compile until
// it gets one.
Json call_json(const Call& call) {
    return std::visit(Overload{
                          [](const Enable& enable) {
                              return Json{{"call", "enable"}, {"pid", enable.pid}};
                          },
                          [](const FocusedElement& focused) {
                              return Json{{"call", "focused_element"}, {"pid", focused.pid}};
                          },
                          [](const Answers&) {
                              return Json{{"call", "answers"}};
                          },
                          [](const Release& release) {
                              return Json{{"call", "release"}, {"element", release.element}};
                          },
                          [](const Read& read) {
                              return Json{{"call", name_of(readings, read.reading)}, {"element", read.element}};
                          },
                          [](const ReadSpan& span) {
                              return Json{{"call", name_of(span_readings, span.reading)},
                                          {"element", span.element},
                                          {"location", span.location},
                                          {"length", span.length}};
                          },
                      },
                      call);
}

std::optional<std::int32_t> pid_in(const Json& object) {
    auto pid = json::int_at(object, "pid");
    // The range is tested before the cast, which would otherwise change the number: 2147483648 is
    // refused, not wrapped to a negative pid. Zero passes.
    if (!pid || *pid < 0 || *pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

std::optional<ReadSpan> span_in(const Json& object, SpanReading reading) {
    auto element = json::int_at(object, "element");
    auto location = json::int_at(object, "location");
    auto length = json::int_at(object, "length");
    // A missing member rejects the whole call; it is not filled in with the struct's default of 0,
    // which would read another span than the one meant.
    if (!element || !location || !length) return std::nullopt;
    return ReadSpan{reading, *element, *location, *length};
}

std::optional<Call> call_in(const Json& object) {
    auto name = json::string_at(object, "call").value_or("");
    // Read ahead for the branches that need it. Its absence does not matter to the calls that name
    // a pid or to "answers".
    auto element = json::int_at(object, "element");
    if (name == "enable" || name == "focused_element") {
        auto pid = pid_in(object);
        if (!pid) return std::nullopt;
        return name == "enable" ? Call{Enable{*pid}} : Call{FocusedElement{*pid}};
    }
    if (name == "answers") return Answers{};
    if (name == "release" && element) return Release{*element};
    // A known reading without an element fails here, finds no match in the span table either and
    // ends as nullopt.
    if (auto reading = named(readings, name); reading && element) return Read{*reading, *element};
    if (auto reading = named(span_readings, name)) return span_in(object, *reading);
    return std::nullopt;
}

Json answer_json(const Answer& answer) {
    return std::visit(Overload{
                          [](std::monostate) { return Json(nullptr); },
                          [](bool flag) { return Json(flag); },
                          [](std::int64_t number) { return Json(number); },
                          [](const std::string& text) { return Json(text); },
                          [](const TextRange& range) {
                              return Json{{"location", range.location}, {"length", range.length}};
                          },
                          [](const Rect& rect) {
                              return Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
                          },
                      },
                      answer);
}

// Tells the two object answers apart by their members. The size test makes the match exact:
// location and length alone give a TextRange, but the same pair with a third member is refused.
std::optional<Answer> object_answer(const Json& object) {
    auto location = json::int_at(object, "location");
    auto length = json::int_at(object, "length");
    if (location && length && object.size() == 2) return TextRange{*location, *length};
    auto x = json::number_at(object, "x");
    auto y = json::number_at(object, "y");
    auto width = json::number_at(object, "width");
    auto height = json::number_at(object, "height");
    if (x && y && width && height && object.size() == 4) return Rect{*x, *y, *width, *height};
    return std::nullopt;
}

std::optional<Answer> answer_in(const Json& result) {
    // Null is a valid answer that carries nothing, so it gives an engaged optional holding
    // monostate; nullopt means that the result could not be understood.
    if (result.is_null()) return std::monostate{};
    if (result.is_boolean()) return result.get<bool>();
    if (result.is_number_integer()) {
        if (auto whole = json::as_int(result)) return *whole;
        return std::nullopt;
    }
    if (result.is_string()) return result.get<std::string>();
    if (result.is_object()) return object_answer(result);
    return std::nullopt;
}

}  // namespace

std::string encode(const Request& request) {
    auto object = call_json(request.call);
    // The id is added here because it belongs to the request and not to the call; the reply
    // repeats it.
    object["id"] = request.id;
    return json::dump(object);
}

std::string encode(const Reply& reply) {
    Json object{{"id", reply.id}, {"result", answer_json(reply.answer)}};
    // Written only when true; decode_reply reads its absence as false.
    if (reply.lost) object["lost"] = true;
    return json::dump(object);
}

std::optional<Request> decode_request(std::string_view line) {
    auto object = json::parse(line);
    if (!object) return std::nullopt;
    auto id = json::int_at(*object, "id");
    auto call = call_in(*object);
    if (!id || !call) return std::nullopt;
    return Request{*id, std::move(*call)};
}

std::optional<Reply> decode_reply(std::string_view line) {
    auto object = json::parse(line);
    // The member must be seen to exist before at() is used, which throws on a missing key. It also
    // separates {"id":9}, which is refused, from {"id":9,"result":null}, which is a reply without
    // a value.
    if (!object || !object->is_object() || !object->contains("result")) return std::nullopt;
    auto id = json::int_at(*object, "id");
    auto answer = answer_in(object->at("result"));
    if (!id || !answer) return std::nullopt;
    return Reply{*id, std::move(*answer), json::bool_at(*object, "lost").value_or(false)};
}

}  // namespace quorvel::desktop::wire
