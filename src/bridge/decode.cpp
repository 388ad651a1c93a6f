/*
 * Turns loosely shaped reply JSON into values the page operations can use: the outcome of a write,
 * and the elements of an array that have the wanted type.
 */
#include "bridge/decode.hpp"

namespace quorvel::web_bridge::decode {

TakeWrite take_write(const json::Json& reply, bool knows_moved) {
    const auto& result = result_of(reply);
    if (is_true(result, "ok")) return {TakeWrite::Written{}};
    // A refusal without a reason still gets a text, "unknown", so Refused is not left empty.
    auto reason = json::string_at(result, "reason").value_or("unknown");
    if (knows_moved && reason == "moved") return {TakeWrite::Moved{}};
    return {TakeWrite::Refused{std::move(reason)}};
}

std::vector<std::string> strings_at(const json::Json& object, std::string_view key) {
    std::vector<std::string> texts;
    if (const auto* array = json::array_at(object, key); array && array->is_array())
        for (const auto& element : *array)
            if (element.is_string()) texts.push_back(element.get<std::string>());
    return texts;
}

std::vector<json::Json> objects_at(const json::Json& object, std::string_view key) {
    // Elements are copied, so the list stays valid after the reply is gone.
    std::vector<json::Json> objects;
    if (const auto* array = json::array_at(object, key); array && array->is_array())
        for (const auto& element : *array)
            if (element.is_object()) objects.push_back(element);
    return objects;
}

}  // namespace quorvel::web_bridge::decode
