// Preparing the exam open in the page, on the doctor's demand: its consultation (made once, then reused), the
// request attached as its indication, the template that the server chooses from the exam and the request
// image, the indication written by the server into the template, and the normal-exam card. A preparation that
// outlives its exam (the page moved on during a long server call) stops instead of acting on the next patient.
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/intake.hpp"
#include "app/modes/modes.hpp"
#include "app/radiology/chablon.hpp"
#include "app/radiology/exam.hpp"
#include "app/widget/card.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "core/chablon/chablon.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::exam {

namespace {

using radiology::state_of;
using web_bridge::ExamContext;
using web_bridge::ExamFile;

constexpr auto indication_timeout = std::chrono::seconds(180);
constexpr auto card_poll = std::chrono::seconds(1);

// One preparation under way.
struct Run {
    App& app;
    const ExamContext& context;
    std::optional<std::string> page_url;
    std::string label;
    std::string consultation_id;
    std::string preparing_card;
    std::vector<Task<void>> uploads;  // Of the request, which the server reads to fill the indication.
    std::stop_token stop;
    std::uint64_t events_at_read = 0;  // The page's exam events counted before it was read.
    // Whom the exam is prepared for: its consultation and its card are that account's, even when shown late.
    account::RecordedFor owner = account::recorded_for(AgentConfig::load());
};

// The client of the account that the exam is prepared for, taken just before each request; none without a
// session. A session that serves another account by then gets none either: the server would choose and fill the
// template for that account, and the run stops at its next look.
std::optional<QuorvelApi> client(const Run& run) {
    auto server = account::take_client(run.owner, AgentConfig::load());
    return server ? std::optional<QuorvelApi>(std::move(*server)) : std::nullopt;
}

std::string label_of(const ExamContext& context) {
    return text::trim(context.exam).empty() ? std::string("Compte rendu") : context.exam;
}

std::string request_description(std::size_t files) {
    if (files == 0) return "absente";
    if (files == 1) return "présente";
    return "présente (" + std::to_string(files) + " fichiers)";
}

std::string file_name(const ExamFile& file) {
    if (file.filename) return *file.filename;
    if (file.mime_type == "image/png") return "Demande d'examen.png";
    if (file.mime_type == "image/webp") return "Demande d'examen.webp";
    if (file.mime_type == "application/pdf") return "Demande d'examen.pdf";
    return "Demande d'examen.jpg";
}

const ExamFile* indication_image(const ExamContext& context) {
    for (const ExamFile& file : context.request_files())
        if (file.mime_type.starts_with("image/")) return &file;
    return nullptr;
}

// The page has told of another exam since it was read. An event older than the read is not a change: the read
// tells of the page as it is then.
bool shows_another_exam(const Run& run) {
    auto& state = state_of(run.app);
    auto shown = state.open_exam.get();
    return state.exam_events.load() != run.events_at_read && shown && shown->exam_key != run.context.exam_key;
}

// Why a preparation stops before its exam has a consultation: the line that it logs.
constexpr std::string_view for_another_account = "examen : préparation abandonnée, le serveur sert un autre compte";
constexpr std::string_view for_another_exam = "examen : préparation abandonnée, la page montre un autre examen";

// The exam's consultation: the one of an earlier preparation when it can still be made current under the account
// signed in, else a new one, linked to the page. Also answers the template known for the exam. Nothing is made or
// linked once the session serves another account, or once the page has told that it shows another exam.
Result<std::optional<std::string>, std::string_view> take_consultation(Run& run) {
    std::lock_guard lock(
        state_of(run.app).following);  // The consultation is this exam's from the moment it is current.
    // The wait for the lock may have outlasted the account: a consultation made now would be the other one's.
    if (account::moved_away(run.owner, AgentConfig::load())) return fail(for_another_account);
    // Or the exam: the page may have told of the next patient's exam since it was read, whose consultation the
    // follower has made current, and this exam's made current over it would take that patient's dictation.
    if (shows_another_exam(run)) return fail(for_another_exam);
    auto& exams = state_of(run.app).exams;
    auto known = exams.with([&](const std::map<std::string, Prepared>& all) -> std::optional<Prepared> {
        auto found = all.find(run.context.exam_key);
        return found == all.end() ? std::nullopt : std::optional<Prepared>(found->second);
    });
    if (known && consultation::switch_to(run.app, known->consultation_id)) {
        run.consultation_id = known->consultation_id;
        return known->template_id;
    }
    if (known)
        log::warn(log_target,
                  "examen : consultation de l'examen introuvable ou d'un autre compte, une nouvelle est créée");
    const auto& context = run.context;
    run.consultation_id = consultation::start_titled(run.app, title(context.exam, context.patient, context.dossier));
    link_to_exam(run.app, run.consultation_id, run.page_url);
    exams.with([&](std::map<std::string, Prepared>& all) {
        all.insert_or_assign(context.exam_key, Prepared{run.consultation_id, context.exam, context.modality, {}});
    });
    return std::optional<std::string>();
}

bool attach_request(Run& run) {
    if (consultation::has_indication(run.app, run.consultation_id)) return true;
    bool attached = false;
    for (const ExamFile& file : run.context.request_files()) {
        auto bytes = base64::decode(file.base64);
        if (!bytes || bytes->empty()) continue;
        run.uploads.push_back(consultation::add_indication(run.app, run.consultation_id, file_name(file),
                                                           file.mime_type, std::move(*bytes)));
        attached = true;
    }
    return attached;
}

std::optional<std::string> mode_template_id(App& app) {
    return app.state<modes::Modes>().mode.with([](const AgentMode& mode) {
        const auto* chosen = mode.template_of();
        return chosen ? std::optional<std::string>(chosen->id) : std::nullopt;
    });
}

// Blocks on the server: the template that it chooses from the exam's name and its request image.
std::optional<std::string> select_template(const Run& run) {
    const auto& exam = run.context.exam;
    bool named = !text::trim(exam).empty();
    const auto* image = indication_image(run.context);
    auto server = client(run);
    if (server && (named || image)) {
        auto body = selection_body(exam, image, run.context.modality, std::nullopt);
        auto reply = server->call_with_timeout("selectTemplateForExam", body, selection_timeout);
        if (!reply) log::warn(log_target, "examen : choix du modèle impossible : {}", reply.error().text());
        if (auto chosen = reply ? json::string_at(*reply, "templateId") : std::nullopt) return chosen;
    } else if (server) {
        log::info(log_target, "examen : compte rendu de la demande sans nom d'examen, modèle du médecin gardé");
    }
    return named ? std::nullopt : mode_template_id(run.app);
}

std::string unfilled_reason(const json::Json& status) {
    if (status == "noSection") return "pas de section Indication";
    if (status == "noRequest") return "demande illisible ou absente";
    return "inchangée";
}

struct Filled {
    std::string document;
    bool written = false;
};

// Blocks on the server: the indication section of the document, filled from the attached request, once the
// request's upload has ended (each upload is bounded by its own time-outs).
Filled fill_indication(const std::string& document, bool attached, Run& run) {
    if (!attached || !client(run)) return {document, false};
    for (const auto& upload : std::exchange(run.uploads, {})) (void)upload.wait();
    auto server = client(run);  // The account may have changed during the uploads.
    if (!server) return {document, false};
    const auto& consultation_id = run.consultation_id;
    auto reply = server->call_with_timeout(
        "fillRadiologyIndication", {{"reportId", consultation_id}, {"document", document}, {"fromExample", true}},
        indication_timeout);
    if (!reply) {
        log::warn(log_target, "examen : indication non écrite ({})", reply.error().text());
        return {document, false};
    }
    auto status = reply->contains("status") ? (*reply)["status"] : json::Json();
    if (status != "filled") {
        log::info(log_target, "examen : indication non écrite ({})", unfilled_reason(status));
        return {document, false};
    }
    return {json::string_at(*reply, "document").value_or(document), true};
}

// The page moved on to another exam (or the doctor left it) while the server answered, or the session came to
// serve another account, whose answers are not this exam's: this preparation stops.
bool abandoned(Run& run) {
    bool open = consultation::current_id(run.app) == run.consultation_id;
    bool moved = account::moved_away(run.owner, AgentConfig::load());
    if (open && !moved) return false;
    (void)consultation::end_card(run.app, run.preparing_card);
    if (!open)
        log::info(log_target, "examen : préparation abandonnée, sa consultation n'est plus ouverte");
    else
        log::info(log_target, for_another_account);
    return true;
}

// Runs `act` in the same step as a last look that the preparation is still its exam's: under the lock that the
// follower takes for each switch, so that the follower never makes the next exam's consultation current, with its
// own mode, between the look and the act, which would give the next patient's take this exam's template. False, and
// nothing is done, once the preparation stops, or once the page has told of another exam.
bool act_in_front(Run& run, const std::function<void()>& act) {
    std::lock_guard lock(state_of(run.app).following);
    if (abandoned(run)) return false;
    if (shows_another_exam(run)) {
        (void)consultation::end_card(run.app, run.preparing_card);
        log::info(log_target, "{}", for_another_exam);
        return false;
    }
    act();
    return true;
}

// The exam's consultation is current and the page still shows the exam, as far as its change events tell.
bool exam_in_front(Run& run) {
    if (consultation::current_id(run.app) != run.consultation_id) return false;
    auto& state = state_of(run.app);
    if (auto shown = state.open_exam.get()) return shown->exam_key == run.context.exam_key;
    return state.exam_events.load() == 0;  // No event has told yet what the page shows.
}

// While the card is on show, the page must go on showing its exam: a card for an exam left behind goes, so that
// its document never goes into another patient's report.
void watch_card(Run& run, std::uint64_t card) {
    while (widget::revision(run.app) == card) {
        if (!exam_in_front(run)) {
            if (widget::set_phase_if_current(run.app, card, widget::Idle{}))
                log::info(log_target, "examen : carte retirée, la page montre un autre examen");
            return;
        }
        if (!run.app.clock().sleep_for(card_poll, run.stop)) return;
    }
}

// What a look for the exam in front came to: whether it was, and the card shown then, if the widget was free.
struct ByHand {
    bool in_front = false;
    std::optional<std::uint64_t> card;
};

// The look and the card in one step under `following`, which the follower takes to make the next exam's
// consultation current: the card never shows, with this patient's document, once another exam's took over.
ByHand show_in_front(Run& run, const std::string& message, const std::string& document) {
    std::lock_guard lock(state_of(run.app).following);
    if (!exam_in_front(run)) return {};
    const auto& show = state_of(run.app).hooks.show_card;
    return {true, show(message, document, run.consultation_id, run.owner, run.context.exam_key)};
}

// A card that keeps the document for the doctor to insert by hand. It never covers a take or a busy step: it waits
// for the widget to be free, and is dropped once the page shows another exam.
void offer_by_hand(Run& run, const std::string& message, const std::string& document) {
    if (!state_of(run.app).hooks.show_card) return;
    bool told = false;
    for (auto offered = show_in_front(run, message, document); offered.in_front;
         offered = show_in_front(run, message, document)) {
        if (offered.card) return watch_card(run, *offered.card);
        if (!std::exchange(told, true))
            log::info(log_target, "examen : carte en attente de la fin de l'étape en cours");
        if (!run.app.clock().sleep_for(card_poll, run.stop)) return;
    }
    log::warn(log_target, "examen : carte non affichée, la page montre un autre examen : {}", message);
}

std::optional<ReportTemplate> exam_template(App& app, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    return app.state<modes::Modes>().templates.with([&](const TemplateList& list) -> std::optional<ReportTemplate> {
        for (const auto& chosen : list.templates)
            if (chosen.id == *id)
                return chosen.example && !text::trim(*chosen.example).empty() ? std::optional(chosen) : std::nullopt;
        return std::nullopt;
    });
}

// The « Examen normal ? » card, into the exam's consultation in the same step as a last look that the page still
// shows the exam: the page may have moved on while the template was written and the live session warmed up, and the
// card would then show in the next exam's consultation, or start one to show in, and its « Oui » act there. Its
// « Oui » acts on the template from the moment the card shows.
void offer_normal_exam(Run& run, const ReportTemplate& chosen, const std::string& status) {
    auto text = run.label + " · " + chosen.name + " · " + status +
                ". « Oui » : rien d'autre à ajouter. Sinon, dictez : le modèle sera complété.";
    std::optional<std::string> card;
    bool known = false;
    (void)act_in_front(run, [&] {
        card = consultation::begin_card_in(
            run.app, run.consultation_id, "report", "Examen normal ?", text, false, true,
            consultation::CardAction{"Oui", "exam_normal_yes"},
            [&run, &known](const std::string& id) { known = chablon::set_card(run.app, run.context.exam_key, id); });
    });
    // Another exam's template replaced this one before its card came: the card goes, as the card of a template
    // replaced does.
    if (card && !known) (void)consultation::end_card(run.app, *card);
}

void template_path(Run& run, const ReportTemplate& chosen, bool attached) {
    auto filled = fill_indication(*chosen.example, attached, run);
    if (abandoned(run)) return;
    (void)consultation::end_card(run.app, run.preparing_card);
    std::string status = filled.written ? "indication écrite" : "indication non récupérée";
    // Writing into the report takes a few seconds more, during which the page may move on too.
    auto prepared = chablon::prepare(run.app, run.context.exam_key, chosen, filled.document,
                                     [&run](const std::function<void()>& act) { return act_in_front(run, act); });
    if (!prepared) {
        log::warn(log_target, "examen : modèle non inséré dans Xplore ({})", prepared.error());
        return offer_by_hand(
            run, chosen.name + " n'a pas pu être inséré dans Xplore. Cliquez dans le compte rendu, puis « Insérer ».",
            filled.document);
    }
    if (*prepared) offer_normal_exam(run, chosen, status);
}

std::optional<std::string> stub_sample(App& app, const std::optional<std::string>& id) {
    return app.state<modes::Modes>().templates.with([&](const TemplateList& list) -> std::optional<std::string> {
        if (id)
            for (const auto& chosen : list.templates)
                if (chosen.id == *id) return chosen.example;
        const auto* radiology = list.radiology_template();
        return radiology ? radiology->example : std::nullopt;
    });
}

// A notice of the exam, into its consultation only: the follower may have made the next exam's current while the
// report was written, and the look is in the same step as the notice. One that waits for a busy widget is still
// tied to the exam's consultation.
void tell_in_front(Run& run, const std::string& text) {
    std::lock_guard lock(state_of(run.app).following);
    if (consultation::current_id(run.app) == run.consultation_id)
        consultation::notice_in(run.app, run.consultation_id, text);
}

void indication_path(Run& run, const std::optional<std::string>& template_id, bool attached) {
    auto stub = chablon::indication_stub(stub_sample(run.app, template_id));
    auto filled = fill_indication(stub, attached, run);
    if (abandoned(run)) return;
    (void)consultation::end_card(run.app, run.preparing_card);
    if (!filled.written) return tell_in_front(run, run.label + " · indication non récupérée");
    if (auto inserted = chablon::insert(run.app, run.context.exam_key, filled.document); !inserted) {
        log::warn(log_target, "examen : indication non insérée dans Xplore ({})", inserted.error());
        return offer_by_hand(
            run, "L'indication n'a pas pu être insérée dans Xplore. Cliquez dans le compte rendu, puis « Insérer ».",
            filled.document);
    }
    log::info(log_target, "examen : indication insérée dans Xplore");
    tell_in_front(run, run.label + " · indication insérée");
}

void prepare_exam(App& app, const ExamContext& context, std::optional<std::string> page_url,
                  std::uint64_t events_at_read, std::stop_token stop) {
    Run run{app, context, std::move(page_url), label_of(context), {}, {}, {}, std::move(stop), events_at_read};
    log::info(log_target, "examen : {} ({}), demande {}", run.label, context.modality.value_or("-"),
              request_description(context.request_files().size()));
    auto known = take_consultation(run);
    if (!known) return log::info(log_target, "{}", known.error());
    auto template_id = *known;
    run.preparing_card =
        consultation::begin_card_with(app, "report", run.label, "Préparation de l'examen…", true, false, std::nullopt);
    bool attached = attach_request(run);
    if (context.indication_error)
        log::warn(log_target, "examen : demande non récupérée : {}", *context.indication_error);
    if (!template_id) template_id = select_template(run);
    bool applied = act_in_front(run, [&] {
        state_of(app).exams.with([&](std::map<std::string, Prepared>& all) {
            if (auto found = all.find(context.exam_key); found != all.end()) found->second.template_id = template_id;
        });
        (void)apply_template(app, template_id);
    });
    if (!applied) return;
    if (auto chosen = exam_template(app, template_id)) return template_path(run, *chosen, attached);
    indication_path(run, template_id, attached);
}

// The exam is read first, which may take a while, and the page's address after it: a page that shows another exam
// by then has another patient's address, and the exam's consultation, made current and linked to it, would be
// opened again for that patient. A page that cannot say what it shows is taken at its word.
bool moved_on(const web_bridge::BridgeHandle& bridge, const ExamContext& context) {
    auto shown = bridge.open_exam_key();
    return shown && *shown != context.exam_key;
}

void prepare_from_page(App& app, std::stop_token stop) {
    const auto& bridge = state_of(app).hooks.bridge;
    auto handle = bridge ? bridge() : std::nullopt;
    if (!handle) return tell_extension_missing(app);
    auto events_at_read = state_of(app).exam_events.load();
    auto context = handle->exam_context();
    auto page = handle->page_url();
    auto page_url = page ? *page : std::nullopt;
    if (!context && context.error().kind == web_bridge::BridgeError::Kind::NotConnected)
        return tell_extension_missing(app);
    if (!context) {
        log::warn(log_target, "examen : lecture de la page impossible : {}", context.error().display());
        return consultation::notice(app, "Examen EDL illisible : extension Quorvel à jour ?");
    }
    if (!*context) return consultation::notice(app, "Aucun examen EDL ouvert");
    if (moved_on(*handle, **context)) return log::info(log_target, "{}", for_another_exam);
    prepare_exam(app, **context, std::move(page_url), events_at_read, std::move(stop));
}

}  // namespace

void prepare(App& app) {
    if (!available(app)) return;
    if (!widget::is_free(widget::card(app).card.phase)) return;
    radiology::run_task(app, "exam-prepare", [&app](std::stop_token stop) { prepare_from_page(app, std::move(stop)); });
}

}  // namespace quorvel::exam
