/*
 * Connects dictations and server reports to the consultation store. For a dictation, a
 * consultation is picked, saved, then read again for what the writing needs; for a server report,
 * the answer is turned into a consultation and added to the store. The store is reached in short
 * separate steps with the server calls between them, so anything learned in one step may have
 * changed by the next and is looked up again by id.
 */
#include "app/reports/dossier.hpp"

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/records/reports.hpp"
#include "core/api/report_functions.hpp"
#include "core/api/report_requests.hpp"

namespace quorvel::consultation {

namespace {

// Gives back an id and not a pointer, since the record may move or go once the store is released.
// An unknown requested id yields nothing; it does not fall back to the current consultation.
std::optional<std::string> chosen_for(App& app, const std::optional<std::string>& requested) {
    return state_of(app).store.with([&](Consultations& store) -> std::optional<std::string> {
        if (requested) {
            auto* found = store.find(*requested);
            if (!found) return std::nullopt;
            // Only a consultation asked for by id loses its draft mark here; the current one is
            // taken as it stands.
            found->draft = false;
            return found->id;
        }
        auto* current = store.current_item();
        if (!current || current->is_empty_draft()) return std::nullopt;
        return current->id;
    });
}

// The history in `recent` counts too, so a report listed there is not fetched again.
bool held(App& app, const std::string& id) {
    return state_of(app).store.with([&](const Consultations& store) {
        if (store.find(id)) return true;
        return std::any_of(store.recent.begin(), store.recent.end(), [&](const auto& item) { return item.id == id; });
    });
}

}  // namespace

std::optional<Dossier> for_dictation(App& app, const std::optional<std::string>& requested) {
    auto id = chosen_for(app, requested);
    if (!id) return std::nullopt;
    // Must come before the read below: `on_server` and the notes are then those after the save. A
    // consultation gone in the meantime gives no dossier.
    save_now(app, *id);
    return with(app, *id, [](Consultation& record) { return Dossier{record.id, record.on_server, record.notes}; });
}

void add_local_audio(App& app, const std::string& id, const api::AgentAudio& audio, const std::string& transcript) {
    bool added = with(app, id, [&](Consultation& record) {
                     auto same = [&](const ReportAudio& listed) { return listed.id == audio.id; };
                     // Both lists are searched, so a repeated call, or one made after the server
                     // has listed this audio, adds nothing and redraws nothing.
                     if (std::any_of(record.audios.begin(), record.audios.end(), same) ||
                         std::any_of(record.local_audios.begin(), record.local_audios.end(), same))
                         return false;
                     record.local_audios.push_back(ReportAudio{.id = audio.id,
                                                               .createdAt = audio.createdAt,
                                                               .durationMs = audio.durationMs,
                                                               .transcript = std::string(text::trim(transcript))});
                     return true;
                 }).value_or(false);
    if (added) widget::refresh(app);
}

bool hold_report(App& app, const std::string& id) {
    // The report is read for the account signed in now, and stays that account's even when another signs in
    // before the server answers: the new doctor never gets the previous doctor's report as their own.
    auto config = state_of(app).load_config();
    auto client = QuorvelApi::from_config(config);
    if (!client) return false;
    // Checked after the sign-in, so even a report already held gives false when no client can be
    // made.
    if (held(app, id)) return true;
    auto read = client->call_with_timeout("getReport", json::Json{{"reportId", id}}, api::report_timeout);
    const auto* report = read ? json::object_at(*read, "report") : nullptr;
    if (report && api::is_deleted(*report)) return false;
    // Under the id asked for, which the answer need not repeat.
    auto summary = report ? api::summary_of(*read, id).value_or(std::nullopt) : std::nullopt;
    // Reached empty when the call failed, when the answer has no report, or when its summary
    // cannot be read; the log tells the first case from the others.
    if (!summary) {
        log::warn(log_target, "consultation non relue depuis Quorvel : {}",
                  read ? std::string("réponse sans rapport") : read.error().text());
        return false;
    }
    auto record = Consultation::from_quorvel(*summary);
    record.account = account::normalized_email(config.account);
    state_of(app).store.with([&](Consultations& store) {
        // Looked up again because the store was free during the server call: a consultation added
        // meanwhile under this id is kept, and the one just read is dropped.
        if (!store.find(id)) store.items.push_back(std::move(record));
    });
    return true;
}

bool open_report(App& app, const std::string& id) { return hold_report(app, id) && switch_to(app, id); }

}  // namespace quorvel::consultation
