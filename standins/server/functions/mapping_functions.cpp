/*
 * Keeps the screen mappings that the agent saves and gives back those for the origins it asks
 * about. Saving settles the id first, from the request, from the account's personal mapping for
 * that screen or newly made, and then stores the mapping under it.
 */
#include "standins/server/functions/mapping_functions.hpp"

#include <algorithm>
#include <string>

namespace quorvel::standin {

namespace {

using json::Json;

// Origins must match as whole strings. A mapping without an origin is never found, and a list that
// isn't an array finds nothing.
bool asked(const Json& origins, const Json& mapping) {
    if (!origins.is_array()) return false;
    auto origin = json::string_at(mapping, "origin");
    return origin && std::find(origins.begin(), origins.end(), Json(*origin)) != origins.end();
}

// A mapping without a status counts as personal.
bool personal(const Json& mapping) { return json::string_at(mapping, "status").value_or("personal") == "personal"; }

// The account has one personal mapping a screen: a mapping sent twice without its id keeps the first one's.
std::optional<std::string> own_mapping_of(const Store& store, const Json& mapping) {
    // Mappings of another status are never merged by screen; without an id, each gets a new one.
    if (!personal(mapping)) return std::nullopt;
    for (const auto& [id, kept] : store.mappings)
        if (personal(kept) && json::string_at(kept, "screenKey") == json::string_at(mapping, "screenKey")) return id;
    return std::nullopt;
}

}  // namespace

void install_mapping_functions(Server& server) {
    server.on("ehrMappings/mine", [&server](const Request& request) {
        auto origins = request.json().value("origins", Json::array());
        auto mappings = server.store().with([&](Store& store) {
            auto found = Json::array();
            for (const auto& [id, mapping] : store.mappings)
                if (asked(origins, mapping)) found.push_back(mapping);
            return found;
        });
        return Reply::json({{"mappings", std::move(mappings)}});
    });
    server.on("ehrMappings/save", [&server](const Request& request) {
        auto mapping = request.json().value("mapping", Json());
        if (!mapping.is_object()) return Reply::error(400, "mapping manquant");
        auto id = server.store().with([&](Store& store) {
            auto given = json::string_at(mapping, "id");
            // An id in the request wins over the search by screen, even when nothing is stored
            // under it yet.
            if (!given) given = own_mapping_of(store, mapping);
            auto id = given ? *given : "m" + std::to_string(store.mappings.size() + 1);
            // Written into the mapping itself, so that "ehrMappings/mine" returns it and the agent
            // can send it back. The store below replaces the earlier mapping whole; fields missing
            // from the new one are gone.
            mapping["id"] = id;
            store.mappings[id] = mapping;
            return id;
        });
        return Reply::json({{"id", id}});
    });
}

}  // namespace quorvel::standin
