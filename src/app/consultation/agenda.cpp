/*
 * Turns a picture of an agenda into the server's list of appointments. read_agenda gets the
 * picture from one of two desktop hooks, sends it in base64 with its MIME type and the local date,
 * then checks the shape of the reply. A cancel travels as an empty optional up to the JSON null
 * returned to the caller, while failures travel as text, so the two must not be merged on the way.
 */
#include "app/consultation/agenda.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/times.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/report_requests.hpp"

namespace quorvel::consultation {

namespace {

// The server reads a whole agenda page, PDFs included.
constexpr Duration agenda_timeout = std::chrono::seconds(90);
constexpr std::string_view no_appointments = "Le service n'a pas renvoyé la liste des rendez-vous.";
constexpr std::string_view unavailable = "La lecture de l'agenda n'est pas disponible dans cette version de l'agent.";

const FileFilter agenda_files{"Capture d'écran, photo ou PDF", {"pdf", "jpg", "jpeg", "png", "webp", "heic", "heif"}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%20" to 2 * 16 + 0 = 32, a space. A percent sign without two hexadecimal digits after
// it is kept as it stands.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            int high = hex_digit(text[at + 1]), low = hex_digit(text[at + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                at += 2;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

using Acquired = Result<std::optional<AgendaPicture>, std::string>;

Acquired captured(const AgendaHooks& hooks) {
    if (!hooks.capture_screen) return fail(std::string(unavailable));
    auto jpeg = TRY(hooks.capture_screen());
    // An empty optional is a success here: the doctor cancelled, and no error is to be shown.
    if (!jpeg) return std::optional<AgendaPicture>{};
    return std::optional<AgendaPicture>(AgendaPicture{std::move(*jpeg), "image/jpeg"});
}

// A named pipe would hold the reading at its opening until something wrote into it; a folder holds no picture.
Result<void, std::string> ordinary_file(const std::string& path) {
    // The status follows symbolic links, so a link to a regular file is accepted.
    std::error_code error;
    auto kind = std::filesystem::status(path, error).type();
    if (error) return fail(error.message());
    if (kind != std::filesystem::file_type::regular) return fail(std::string("ce n'est pas un fichier ordinaire"));
    return {};
}

Acquired chosen(const AgendaHooks& hooks, std::stop_token stop) {
    if (!hooks.choose_file) return fail(std::string(unavailable));
    auto answer = hooks.choose_file("Votre agenda", agenda_files, std::move(stop));
    auto path = answer ? local_path_of(*answer) : std::nullopt;
    // An answer that names no local path ends like a closed dialog, without an error.
    if (!path) return std::optional<AgendaPicture>{};
    TRY(ordinary_file(*path));
    auto bytes = files::read(*path);
    if (!bytes) return fail(bytes.error().code.message());
    return std::optional<AgendaPicture>(AgendaPicture{std::move(*bytes), agenda_mime_type(*path)});
}

// The day is the one on the doctor's clock, not the UTC one, zero-padded as in 2025-03-07.
std::string local_date(App& app) {
    std::chrono::year_month_day day{local_day(app.clock().wall_now())};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

}  // namespace

// After the scheme, "localhost/tmp/a%20b.png" splits at its first slash into the host "localhost"
// and the path "/tmp/a b.png"; an empty host is local too.
std::optional<std::string> local_path_of(std::string_view chosen) {
    constexpr std::string_view scheme = "file://";
    if (!chosen.starts_with(scheme)) {
        if (chosen.find("://") != std::string_view::npos || chosen.empty()) return std::nullopt;
        // A plain path is returned undecoded, since a percent sign in it belongs to the file's
        // name.
        return std::string(chosen);
    }
    auto rest = chosen.substr(scheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = rest.substr(0, slash);
    if (!host.empty() && text::to_lower(host) != "localhost") return std::nullopt;
    return percent_decoded(rest.substr(slash));
}

std::string agenda_mime_type(std::string_view path) {
    return api::attachment_mime_type(path).value_or("application/octet-stream");
}

Result<json::Json, std::string> read_agenda(App& app, std::string_view source, std::stop_token stop) {
    const auto& hooks = app.state<History>().agenda;
    // The file dialog gets its own copy of the stop token, which is still needed for the server
    // call below; the capture takes none, so a stop does not reach it.
    auto picture = TRY(source == "capture" ? captured(hooks) : chosen(hooks, stop));
    if (!picture) return json::Json(nullptr);
    // Made only once the picture is there, so a cancel returns null even with nobody signed in.
    auto client = state_of(app).client();
    if (!client) return fail(AgentError(AgentError::NotConfigured{}).text());
    client = client->stopping_with(std::move(stop));
    json::Json body = {{"imageBase64", api::base64(picture->bytes)},
                       {"mimeType", picture->mime_type},
                       {"referenceDate", local_date(app)}};
    auto reply = client->call_with_timeout("parseAgendaScreenshot", body, agenda_timeout);
    if (!reply) return fail(reply.error().text());
    // Null tells the page that the doctor cancelled: an answer without its list is a failed reading.
    if (!reply->is_object() || !reply->contains("appointments") || !(*reply)["appointments"].is_array())
        return fail(std::string(no_appointments));
    // An empty array passes as a successful reading that found no appointment, distinct from the
    // null of a cancel.
    return (*reply)["appointments"];
}

}  // namespace quorvel::consultation
