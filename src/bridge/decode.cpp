#include "bridge/decode.hpp"

namespace quorvel::web_bridge::decode {

std::vector<std::string> strings_at(const json::Json& object, std::string_view key) {
    std::vector<std::string> texts;
    if (const auto* array = json::array_at(object, key); array && array->is_array())
        for (const auto& element : *array)
            if (element.is_string()) texts.push_back(element.get<std::string>());
    return texts;
}

std::vector<json::Json> objects_at(const json::Json& object, std::string_view key) {
    std::vector<json::Json> objects;
    if (const auto* array = json::array_at(object, key); array && array->is_array())
        for (const auto& element : *array)
            if (element.is_object()) objects.push_back(element);
    return objects;
}

}  // namespace quorvel::web_bridge::decode
