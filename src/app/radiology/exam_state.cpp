// What the exam features share: whether they are on, which exam dictation goes to, and the template of an exam.
#include <chrono>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "app/radiology/exam.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::exam {

namespace {

using radiology::state_of;

// After the first EDL list, how long the extension may take to link before the doctor is told.
constexpr auto extension_grace = std::chrono::seconds(20);

TemplateList shared_list(App& app) { return app.state<modes::Modes>().templates.get(); }

// The answer points into `list`, so it lives no longer than that list: callers keep the list in a
// local, or copy the template out, before the list goes.
const ReportTemplate* find_template(const TemplateList& list, std::string_view id) {
    for (const auto& candidate : list.templates)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

// False in three cases alike: no bridge hook is set, the hook gives no handle, or the handle is
// not connected.
bool extension_linked(App& app) {
    const auto& bridge = state_of(app).hooks.bridge;
    auto handle = bridge ? bridge() : std::nullopt;
    return handle && handle->connected();
}

void check_extension(App& app, std::stop_token stop) {
    // A wait cut short by the stop request ends the check without telling the doctor anything.
    if (!app.clock().sleep_for(extension_grace, stop)) return;
    // Both are looked at after the wait, not before: during those seconds a new list may have
    // turned the features off, or the extension may have linked.
    if (!available(app) || extension_linked(app)) return;
    tell_extension_missing(app);
}

// Hooks are optional, and calling an empty std::function throws.
void call(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

// Either source is enough. The list's flag follows the latest template list and may go off again,
// while the detected flag, once set, keeps the features on whatever list comes next.
bool available(App& app) {
    if (app.state<modes::Modes>().templates.with([](const TemplateList& list) { return list.edl_radiology; }))
        return true;
    return state_of(app).edl_detected.load();
}

void mark_edl_detected(App& app) {
    // The exchange lets one caller through, even when several threads detect at once. The flag is
    // already set when the hook runs, so a look at available() from then on answers true.
    if (state_of(app).edl_detected.exchange(true)) return;
    log::info(log_target, "examen : EDL/Xplore détecté, fonctionnalités EDL activées automatiquement");
    call(state_of(app).hooks.enable_shortcut);
    widget::refresh(app);
}

namespace {

// The map is keyed by exam, so a consultation is found by walking it. The entry is copied out:
// callers hold a snapshot that later changes to the map do not reach. Should two exams carry the
// same consultation, the first in key order is answered, "dem:5" before "exa:2".
std::optional<std::pair<std::string, Prepared>> of_consultation(App& app, const std::string& consultation_id) {
    return state_of(app).exams.with(
        [&](const std::map<std::string, Prepared>& exams) -> std::optional<std::pair<std::string, Prepared>> {
            for (const auto& [key, prepared] : exams)
                if (prepared.consultation_id == consultation_id) return std::pair{key, prepared};
            return std::nullopt;
        });
}

}  // namespace

// The consultation and its exam are read in two steps, so a switch may fall between them; a caller
// that needs both from one moment goes through between_switches or holds `following`.
std::optional<std::pair<std::string, Prepared>> current(App& app) {
    auto id = consultation::current_id(app);
    if (!id) return std::nullopt;
    return of_consultation(app, *id);
}

std::optional<std::string> exam_key_of(App& app, const std::string& consultation_id) {
    auto exam = of_consultation(app, consultation_id);
    return exam ? std::optional(exam->first) : std::nullopt;
}

std::optional<std::string> shown_exam_key(App& app) {
    if (!available(app)) return std::nullopt;
    auto shown = state_of(app).open_exam.get();
    if (!shown || shown->exam_key.empty()) return std::nullopt;
    return shown->exam_key;
}

// The consultation wins over the page: with that of "exa:1" current while the page shows "exa:2",
// the answer is "exa:1".
std::optional<std::string> active_exam_key(App& app) {
    if (auto exam = current(app)) return exam->first;
    return shown_exam_key(app);
}

std::optional<std::string> resolve_exam_key(App& app) {
    if (auto key = active_exam_key(app)) return key;
    const auto& bridge = state_of(app).hooks.bridge;
    auto handle = bridge ? bridge() : std::nullopt;
    if (!handle || !handle->connected()) return std::nullopt;
    auto key = handle->open_exam_key();
    // Two levels: the request may fail, or succeed with no exam open. Both end as none.
    if (!key || !*key) return std::nullopt;
    // An exam key from the page proves the radiology system is there. The key itself is not stored
    // as the open exam, so a later call that still knows nothing asks the page again.
    mark_edl_detected(app);
    return **key;
}

std::string title(const std::string& exam, const std::optional<std::string>& patient,
                  const std::optional<std::string>& dossier) {
    // A dossier without a patient is not used: exam "IRM" with dossier "42" alone gives "IRM".
    if (patient && dossier) return *patient + " · " + *dossier;
    if (patient) return *patient;
    return text::trim(exam).empty() ? std::string("Compte rendu") : exam;
}

std::string_view key_kind(const json::Json& key) {
    // The type is tested first, because get_ref throws on a value that is not a string.
    if (!key.is_string() || key.get_ref<const std::string&>().empty()) return "aucun examen";
    const auto& text = key.get_ref<const std::string&>();
    if (text.starts_with("exa:")) return "numexa";
    if (text.starts_with("dem:")) return "demande";
    if (text.starts_with("ipp:")) return "IPP du jour";
    return "dossier";
}

namespace {

constexpr std::string_view extension_missing =
    "Extension Quorvel non reliée : ni le patient ni la demande d'examen ne sont lus. Ouvrez Chrome ou Edge avec "
    "l'extension (clic droit sur l'agent, « Vérifier l'installation… »).";

}  // namespace

void tell_extension_missing(App& app) {
    log::warn(log_target, "examen : extension Quorvel non reliée");
    consultation::notice(app, std::string(extension_missing));
}

json::Json selection_body(const std::string& exam, const web_bridge::ExamFile* image,
                          const std::optional<std::string>& modality, const std::optional<std::string>& chosen) {
    json::Json body{{"exam", exam}};
    // Absent values leave their key out of the body instead of sending null.
    if (image) body["indicationImage"] = {{"mimeType", image->mime_type}, {"base64", image->base64}};
    if (modality) body["modality"] = *modality;
    if (chosen) body["chosenTemplateId"] = *chosen;
    return body;
}

void link_to_exam(App& app, const std::string& consultation_id, const std::optional<std::string>& page_url) {
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!page_url || !client) return;
    // The task owns its client and strings, since this function returns without waiting for it. A
    // failed link is only logged.
    radiology::run_task(app, "exam-link", [client = std::move(*client), consultation_id, url = *page_url](auto) {
        if (auto linked = api::link_report_page(client, consultation_id, url); !linked)
            log::warn(log_target, "examen : consultation non liée à l'examen : {}", linked.error().text());
    });
}

std::optional<std::string> apply_template(App& app, const std::optional<std::string>& template_id) {
    if (!template_id) return std::nullopt;
    std::optional<std::string> name;
    (void)modes::set_from_list(app, [&](const TemplateList& list) -> std::optional<AgentMode> {
        const auto* chosen = find_template(list, *template_id);
        if (!chosen) return std::nullopt;
        // Set before the live check, so a name in the answer means that the list has the template,
        // not that the mode changed: under a saved live mode the name comes back and the mode
        // stays.
        name = chosen->name;
        if (modes::saved_is_live(app)) return std::nullopt;
        return AgentMode::Template{*chosen};
    });
    if (name) widget::refresh(app);
    return name;
}

void on_mode_chosen(App& app, const std::string& mode_id) {
    auto exam = current(app);
    if (!exam) return;
    auto list = shared_list(app);
    // A mode that is no template of the list, plain dictation for instance, leaves the exam's
    // recorded choice as it was.
    if (!find_template(list, mode_id)) return;
    if (exam->second.template_id == mode_id) return;
    // `exam` is a copy, so the entry is looked up again in the map; one forgotten meanwhile is not
    // recreated. This comes before the client check, so the choice is kept here even without a
    // session.
    state_of(app).exams.with([&](std::map<std::string, Prepared>& exams) {
        if (auto found = exams.find(exam->first); found != exams.end()) found->second.template_id = mode_id;
    });
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) return;
    // The exam's consultation keeps the account it was opened under until the agent leaves it for the new one: a
    // session that serves another account by now would record the choice there.
    auto session = account::normalized_email(config.account);
    if (consultation::with(app, exam->second.consultation_id, [&](const consultation::Consultation& record) {
            return record.of_another_account(session);
        }).value_or(false))
        return log::info(log_target, "examen : choix du médecin gardé ici, la session sert un autre compte");
    auto body = selection_body(exam->second.exam, nullptr, exam->second.modality, mode_id);
    radiology::run_task(app, "exam-choice", [client = std::move(*client), body = std::move(body)](auto) {
        if (auto sent = client.call_with_timeout("selectTemplateForExam", body, selection_timeout); !sent)
            log::warn(log_target, "examen : choix du médecin non enregistré : {}", sent.error().text());
    });
}

// None also when the recorded template is no longer in the list. The answer is a copy, because
// `chosen` points into the local list.
std::optional<ReportTemplate> template_of(App& app, const std::string& consultation_id) {
    auto exam = of_consultation(app, consultation_id);
    if (!exam || !exam->second.template_id) return std::nullopt;
    auto list = shared_list(app);
    const auto* chosen = find_template(list, *exam->second.template_id);
    return chosen ? std::optional<ReportTemplate>(*chosen) : std::nullopt;
}

std::optional<ReportTemplate> template_of_current(App& app) {
    auto id = consultation::current_id(app);
    return id ? template_of(app, *id) : std::nullopt;
}

void on_templates(App& app) {
    auto& state = state_of(app);
    // The list's own flag, not available(): a detection in the page alone does not start the
    // extension check. The flag is also tested before the exchange below, so a list without it
    // does not use up the single check.
    bool edl = app.state<modes::Modes>().templates.with([](const TemplateList& list) { return list.edl_radiology; });
    if (edl && !state.missing_extension_said.exchange(true))
        radiology::run_task(app, "exam-extension-check", [&app](std::stop_token stop) { check_extension(app, stop); });
    // The shortcut's own registration remembers whether it is held; asking twice does nothing. The page may turn
    // the features on, or another list off, between the look and the act: look again until both agree.
    for (bool on = available(app);;) {
        call(on ? state.hooks.enable_shortcut : state.hooks.disable_shortcut);
        // If `on` was true and a new list turned the features off during the hook, `now` is false:
        // the next turn calls disable_shortcut, looks again, and returns once the look matches
        // what was done.
        bool now = available(app);
        if (now == on) return;
        on = now;
    }
}

}  // namespace quorvel::exam
