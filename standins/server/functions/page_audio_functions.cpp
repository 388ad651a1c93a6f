// The stand-in's functions for the « Audio » panel and the agenda: the audios of the reports linked to a page,
// with signed addresses of their stored files, and a scripted reading of an agenda picture (the stand-in reads no
// picture: it answers one appointment on the reference date, and says so in its name).
#include "standins/server/functions/report_functions.hpp"

#include <algorithm>

namespace quorvel::standin {
namespace {

using json::Json;

Json audios_of(const Server& server, const Json& report) {
    auto audios = Json::array();
    if (!report.contains("audios") || !report["audios"].is_array()) return audios;
    for (const auto& audio : report["audios"]) {
        auto path = json::string_at(audio, "storagePath");
        if (!path) continue;
        Json item = {{"audioId", audio.value("id", "")},
                     {"createdAt", audio.value("createdAt", "")},
                     {"url", server.file_url(*path)}};
        if (audio.contains("durationMs")) item["durationMs"] = audio["durationMs"];
        audios.push_back(std::move(item));
    }
    return audios;
}

Json page_audios(Server& server, const std::string& url, const std::string& viewer) {
    return server.store().with([&](const Store& store) {
        auto list = Json::array();
        for (const auto& [id, report] : store.reports) {
            if (!seen_by(store, id, viewer)) continue;
            const auto& pages = report.contains("pageUrls") ? report["pageUrls"] : Json::array();
            if (std::find(pages.begin(), pages.end(), Json(url)) == pages.end()) continue;
            list.push_back({{"reportId", id},
                            {"title", report.contains("title") ? report["title"] : Json(nullptr)},
                            {"createdAt", report.value("createdAt", "")},
                            {"audios", audios_of(server, report)}});
        }
        return Json{{"reports", std::move(list)}};
    });
}

}  // namespace

void install_page_audio_functions(Server& server, bool accounts_apart) {
    server.on("findPageAudios", [&server, accounts_apart](const Request& request) {
        auto url = json::string_at(request.json(), "url");
        if (!url) return Reply::error(400, "url requis");
        return Reply::json(page_audios(server, *url, accounts_apart ? viewer_of(server, request) : std::string()));
    });
    server.on("parseAgendaScreenshot", [](const Request& request) {
        auto body = request.json();
        if (!json::string_at(body, "imageBase64") || !json::string_at(body, "mimeType"))
            return Reply::error(400, "imageBase64 et mimeType requis");
        auto day = json::string_at(body, "referenceDate").value_or("");
        return Reply::json(
            {{"appointments",
              Json::array({{{"patientName", "Patient de remplacement"}, {"date", day}, {"time", "09:00"}}})}});
    });
}

}  // namespace quorvel::standin
