#include "standins/server/functions/control_functions.hpp"

namespace quorvel::standin {
namespace {

using json::Json;

// {"route", "reply": "hang" | "drop" | "clear"}, {"route", "delayMs"} or {"route", "json": body}.
Reply script(Server& server, const Json& body) {
    auto route = json::string_at(body, "route");
    if (!route || route->empty()) return Reply::error(400, "route requise");
    auto reply = json::string_at(body, "reply").value_or("");
    // The first branch that fits wins: a delay before a body, a body before `reply`. So {"route":
    // "r", "delayMs": 200, "reply": "hang"} only delays. A negative or fractional delay doesn't
    // fit here and falls through, ending in 400 when neither of the other fields applies.
    if (auto delay = body.find("delayMs"); delay != body.end() && delay->is_number_unsigned())
        server.delay_every(*route, std::chrono::milliseconds(delay->get<std::uint64_t>()));
    else if (auto answer = body.find("json"); answer != body.end())
        server.script_every(*route, Reply::json(*answer));
    else if (reply == "hang")
        server.script_every(*route, Reply::hang());
    else if (reply == "drop")
        server.script_every(*route, Reply::dropped());
    else if (reply == "clear")
        server.clear_scripts(*route);
    else
        return Reply::error(400, "reply ou delayMs attendu");
    return Reply::json({{"ok", true}});
}

// {"reportPrompts": [...]}: the account's templates from now on, as "getReportPrompts" answers them.
Reply set_prompts(Server& server, const Json& body) {
    const auto* prompts = json::array_at(body, "reportPrompts");
    if (prompts == nullptr) return Reply::error(400, "reportPrompts requis");
    // Replaces the whole list. An empty array counts as given too: "getReportPrompts" then answers
    // no templates instead of its two ordinary ones.
    server.store().with([&](Store& store) { store.extra["reportPrompts"] = *prompts; });
    return Reply::json({{"ok", true}});
}

Json stored_files(Server& server) {
    return server.store().with([](const Store& store) {
        auto files = Json::object();
        // Gives the size and type of each file, never its content.
        for (const auto& [path, file] : store.files)
            files[path] = {{"bytes", file.bytes.size()}, {"contentType", file.content_type}};
        return files;
    });
}

Json routes_received(const Server& server) {
    auto routes = Json::array();
    for (const auto& request : server.received()) routes.push_back(request.route);
    return routes;
}

// The bodies that one route received, in order.
Json bodies_received(const Server& server, std::string_view route) {
    auto bodies = Json::array();
    for (const auto& request : server.received(route)) bodies.push_back(request.json());
    return bodies;
}

}  // namespace

void install_control_functions(Server& server) {
    server.on("standin/script", [&server](const Request& request) { return script(server, request.json()); });
    server.on("standin/prompts", [&server](const Request& request) { return set_prompts(server, request.json()); });
    server.on("standin/files", [&server](const Request&) { return Reply::json({{"files", stored_files(server)}}); });
    server.on("standin/received", [&server](const Request& request) {
        // A `route` in the body switches the answer from the names of all routes to the bodies of
        // that one.
        if (auto route = json::string_at(request.json(), "route"))
            return Reply::json({{"bodies", bodies_received(server, *route)}});
        return Reply::json({{"routes", routes_received(server)}});
    });
}

}  // namespace quorvel::standin
