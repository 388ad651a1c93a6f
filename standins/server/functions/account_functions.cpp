#include <fmt/format.h>

#include "standins/server/functions/report_functions.hpp"

namespace quorvel::standin {
namespace {

using json::Json;

// One account: the stand-in knows no users beyond its token.
constexpr std::string_view account = "standin@quorvel.example";

Json account_settings(Server& server) {
    return server.store().with([](Store& store) {
        auto& settings = store.settings[std::string(account)];
        if (settings.is_null()) settings = {{"appLanguage", "fr"}, {"consultationLanguage", "fr"}};
        return settings;
    });
}

// The account's templates: those a journey gave the account (a radiologist's exam templates, say), else two
// ordinary ones.
Json report_prompts(Server& server) {
    auto given = server.store().with([](Store& store) { return store.extra["reportPrompts"]; });
    if (given.is_array()) return given;
    return Json::array({
        {{"id", "standin_consultation"}, {"name", "Consultation"}, {"prompt", "Rédige un compte rendu."}},
        {{"id", "standin_lettre"}, {"name", "Lettre"}, {"prompt", "Rédige une lettre au confrère."}},
    });
}

void install_template_calls(Server& server) {
    server.on("getUserSettings", [&server](const Request&) {
        return Reply::json({{"settings", account_settings(server)}});
    });
    server.on("setUserSettings", [&server](const Request& request) {
        auto body = request.json();
        const auto* changes = json::object_at(body, "settings");
        if (changes == nullptr) return Reply::error(400, "settings requis");
        account_settings(server);
        server.store().with([&](Store& store) {
            for (const auto& [key, value] : changes->items()) store.settings[std::string(account)][key] = value;
        });
        return Reply::json({{"ok", true}});
    });
    server.on("getReportPrompts", [&server](const Request& request) {
        return Reply::json({{"reportPrompts", report_prompts(server)}, {"viewerEmail", viewer_of(server, request)}});
    });
}

// A take that continues a sentence begins in lower case; after a sentence's end, a line's end or nothing, it
// keeps its capital.
std::string placed_take(std::string take, std::string_view before) {
    auto last = before.find_last_not_of(" \t");
    bool continues =
        last != std::string_view::npos && std::string_view(".!?\n").find(before[last]) == std::string_view::npos;
    if (continues && !take.empty() && take[0] >= 'A' && take[0] <= 'Z')
        take[0] = static_cast<char>(take[0] - 'A' + 'a');
    return take;
}

void install_live_calls(Server& server) {
    server.on("getRealtimeToken", [&server](const Request& request) {
        auto body = request.json();
        if (json::string_at(body, "mode") != "radiology") return Reply::error(400, "mode inconnu");
        // The fallback is the speech service reached directly; the first choice goes through the relay.
        bool fallback = json::bool_at(body, "fallback").value_or(false);
        auto url = fallback ? server.realtime().direct_url() : server.realtime().relay_url();
        return Reply::json({{"provider", "gemini"},
                            {"engine", fallback ? "gemini" : "scribe"},
                            {"wsUrl", url},
                            {"session", Json::object()}});
    });
    // No model rewrites the take: it comes back as it was dictated, fitted only to the sentence it goes into.
    server.on("formatRadiologyTake", [](const Request& request) {
        auto body = request.json();
        return Reply::json({{"text", placed_take(json::string_at(body, "take").value_or(""),
                                                 json::string_at(body, "before").value_or(""))}});
    });
}

void install_ehr_calls(Server& server) {
    server.on("axenita/reportSections", [](const Request&) {
        return Reply::json({{"sections", Json::array()}, {"headings", Json::array()}});
    });
    // No block is recognised: every heading maps to nothing, and the route places blocks as it does without a map.
    server.on("ehrMappings/fieldMap", [](const Request& request) {
        auto map = Json::object();
        auto body = request.json();
        if (const auto* headings = json::array_at(body, "headings"))
            for (const auto& heading : *headings)
                if (heading.is_string()) map[heading.get<std::string>()] = nullptr;
        return Reply::json({{"map", std::move(map)}});
    });
    server.on("ehrMappings/content", [](const Request& request) {
        auto values = Json::object();
        auto body = request.json();
        if (const auto* targets = json::array_at(body, "targets"))
            for (const auto& target : *targets)
                if (auto key = json::string_at(target, "key")) values[*key] = "Texte de remplacement";
        return Reply::json({{"values", std::move(values)}});
    });
    // No vision model here: the answer is the one a test scripted under extra["zez"], else one without any zone.
    server.on("ehrMappings/zez", [&server](const Request&) {
        auto scripted = server.store().with([](Store& store) { return store.extra["zez"]; });
        return Reply::json(scripted.is_null() ? Json{{"answers", Json::object()}} : scripted);
    });
    server.on("ehrMappings/usage", [](const Request&) { return Reply::json(Json::object()); });
    server.on("extractPatientRecord", [](const Request& request) {
        bool empty = json::string_at(request.json(), "pageText").value_or("").empty();
        return Reply::json({{"note", empty ? "" : "Dossier de remplacement : aucune donnée réelle."}});
    });
    server.on("registryFillPlan", [](const Request& request) {
        auto body = request.json();
        return Reply::json({{"node", json::string_at(body, "node").value_or("")},
                            {"registry", {{"name", "eCRF FVSR"}}},
                            {"steps", Json::array()},
                            {"unknownTabs", Json::array()}});
    });
}

}  // namespace

std::string viewer_of(Server& server, const Request& request) {
    auto bearer = request.header("authorization").value_or("");
    constexpr std::string_view prefix = "Bearer ";
    if (!bearer.starts_with(prefix)) return std::string(account);
    auto token = bearer.substr(prefix.size());
    return server.store().with([&](Store& store) {
        const auto& sessions = store.extra["signIn"]["sessions"];
        auto email = sessions.is_object() ? json::string_at(sessions, token) : std::nullopt;
        return email.value_or(std::string(account));
    });
}

void install_account_functions(Server& server) {
    install_template_calls(server);
    install_live_calls(server);
    install_ehr_calls(server);
}

}  // namespace quorvel::standin
