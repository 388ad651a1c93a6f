// Naming consultations after their patient: the local title at once, the server's on a task.
#include "app/consultation/naming.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

namespace {

bool blank(std::string_view text) { return text::trim(text).empty(); }

// The noted `automatic` flag when the title changed.
std::optional<bool> retitle(Consultation& record, std::string_view name) {
    bool keeps_title = record.automatic ? record.named_after_patient : !blank(record.title);
    if (keeps_title) return std::nullopt;
    record.title = std::string(name);
    record.named_after_patient = true;
    return record.automatic;
}

// The transcripts of the files once the server has read every one; none while one is on its way or none says
// anything.
std::optional<std::string> documents_text(const Consultation& record) {
    if (!blank(record.title) || record.patient_key || record.documents_tried) return std::nullopt;
    auto reading = [](const Attachment& file) { return file.status == "uploading" || file.status == "processing"; };
    if (std::ranges::any_of(record.attachments, reading)) return std::nullopt;
    auto says = [](const Attachment& file) { return !blank(file.transcript); };
    if (std::ranges::none_of(record.attachments, says)) return std::nullopt;
    std::string text;
    for (const auto& file : record.attachments) {
        if (&file != &record.attachments.front()) text += "\n\n";
        text += file.transcript;
    }
    return first_characters(text, most_document_characters);
}

}  // namespace

void name_after_patient(App& app, const std::string& id, std::string_view name) {
    if (blank(name)) return;
    auto automatic = with(app, id, [&](Consultation& record) { return retitle(record, name); });
    if (!automatic || !*automatic) return;
    vault::retitle_deliveries(id, name);
    widget::refresh(app);
    run_task(app, "consultation-naming", [&app, id, name = std::string(name), flag = **automatic](std::stop_token) {
        send_patient_name(app, id, name, flag);
    });
}

void send_patient_name(App& app, const std::string& id, const std::string& name, bool automatic) {
    if (!in_quorvel(app, id)) return;
    auto turn = take_turn(app, id);
    if (!turn) return;
    auto client = client_for(app, id);  // Once the turn is ours, for the account of that moment.
    if (!client) return;
    auto summary = api::report_summary(*client, id);
    if (!summary) {
        log::warn(log_target, "dossier non relu avant de le nommer : {}", summary.error());
        return;
    }
    if (!*summary) return;  // Deleted on the server.
    auto title = text::trim((*summary)->title);
    if (title == text::trim(name)) return;
    if (!title.empty() && !automatic) {
        log::info(log_target, "dossier déjà titré, nom du patient non posé");
        return;
    }
    if (auto named = api::rename_report(*client, id, name); !named)
        log::warn(log_target, "dossier non nommé d'après le patient : {}", named.error());
    else
        log::info(log_target, "dossier nommé d'après le patient");
}

void name_from_documents(App& app, const std::string& id) {
    auto text = with(app, id, [](Consultation& record) {
        auto text = documents_text(record);
        if (text) record.documents_tried = true;
        return text;
    });
    if (!text || !*text) return;
    run_task(app, "consultation-documents",
             [&app, id, text = std::move(**text)](std::stop_token) { recognise_documents(app, id, text); });
}

void recognise_documents(App& app, const std::string& id, const std::string& text) {
    // Another account's session never reads this consultation's files; its own session tries again later.
    auto client = client_for(app, id);
    auto patient = client ? api::identify_patient(*client, text)
                          : ApiResult<std::optional<api::PatientIdentity>>(fail(AgentError::NotConfigured{}));
    if (!patient) {
        log::warn(log_target, "documents du dossier : patient non lu ({}), nouvel essai plus tard", patient.error());
        (void)with(app, id, [](Consultation& record) { return record.documents_tried = false; });
        return;
    }
    if (!*patient) {
        log::info(log_target, "documents du dossier : patient non lu");
        return;
    }
    named_in_documents(app, id, **patient);
}

void named_in_documents(App& app, const std::string& id, const api::PatientIdentity& patient) {
    // The files say whose consultation it is: another patient's take must not be adopted into it. A take placed
    // there while the server read them gave it the patient on screen, whose name it is to take.
    bool theirs = with(app, id, [&](Consultation& record) {
                      if (!record.patient_key) record.patient_key = patient.key;
                      return api::same_patient(*record.patient_key, patient.key);
                  }).value_or(false);
    if (theirs) name_after_patient(app, id, patient.name);
}

}  // namespace quorvel::consultation
