#pragma once
// The stand-in's report, note, audio, transcription, EHR, registry, radiology, template and live-token functions.
// Reports live in the server's store by id. A report that is asked to be written goes "processing" and, once
// `writing_time` has passed on the clock, "completed" with a scripted French text: the stand-in recognises no
// speech and writes no report of its own, and its texts say so.
#include "base/clock.hpp"
#include "standins/server/server.hpp"

namespace quorvel::standin {

// The texts that stand in for what a real server would hear and write.
inline constexpr std::string_view scripted_transcript =
    "Texte de remplacement : le serveur de test ne reconnaît aucune parole.";
inline constexpr std::string_view scripted_report =
    "## Compte rendu\n\nTexte de remplacement : le serveur de test n'a rédigé aucun rapport réel.";

struct ReportOptions {
    Clock* clock = nullptr;  // the real clock when null
    Duration writing_time = std::chrono::seconds(6);
    // Each report belongs to the account that the session which made it served then, as on the real server: a
    // session served another account finds, lists, reads and writes nothing of it, nor of its notes and audios.
    bool accounts_apart = false;
};

inline constexpr std::string_view scripted_indication =
    "Indication de remplacement : le serveur de test ne lit aucune demande d'examen.";

void install_report_functions(Server& server, ReportOptions options = {});
void install_account_functions(Server& server);
// "findPageAudios" and "parseAgendaScreenshot"; installed by install_report_functions.
void install_page_audio_functions(Server& server, bool accounts_apart = false);

// The account that the request's token was given to at sign-in; the stand-in's own for its fixed token.
std::string viewer_of(Server& server, const Request& request);
// Whether a session that serves `viewer` sees the report: one that another account's session made is not there
// for it. An empty viewer sees every report.
bool seen_by(const Store& store, const std::string& report_id, const std::string& viewer);
// "selectTemplateForExam", "fillRadiologyIndication" and "fillRadiologyTemplate".
void install_radiology_functions(Server& server);

}  // namespace quorvel::standin
