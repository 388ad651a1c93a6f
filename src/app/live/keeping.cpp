#include "app/live/keeping.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/modes/modes.hpp"
#include "app/reports/dossier.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::live {

namespace {

inline constexpr std::string_view page_audio_target = "quorvel_agent::page_audio";
inline constexpr std::string_view consultation_target = "quorvel_agent::consultation";
inline constexpr std::string_view dictation_note = "Dictée\n";
inline constexpr std::string_view deleted_report_text = "rapport supprimé dans Quorvel";

class ApiTakeServer final : public TakeServer {
public:
    ApiTakeServer(QuorvelApi client, Clock& clock) : client_(std::move(client)), clock_(clock) {}

    ApiResult<HeldContent> report_content(const std::string& report_id) override {
        auto summary = TRY(api::report_summary(client_, report_id));
        if (!summary) return HeldContent(DeletedReport{});
        return HeldContent(std::move(summary->shown));
    }
    ApiResult<void> update_report(const std::string& report_id, const std::string& content) override {
        return api::update_report_content(client_, report_id, content);
    }
    ApiResult<void> create_report(const std::string& report_id, const std::string& title,
                                  const std::string& content) override {
        return api::create_completed_report(client_, report_id, title, content, std::nullopt, clock_);
    }
    ApiResult<void> link_page(const std::string& report_id, const std::string& page_url) override {
        return api::link_report_page(client_, report_id, page_url);
    }
    ApiResult<void> store_audio(const std::string& report_id, std::string wav, std::uint64_t duration_ms,
                                const std::string& transcript, const std::string& language) override {
        auto audio = api::AgentAudio::create(duration_ms, clock_);
        auto storage_path = TRY(api::upload_audio(client_, report_id, audio.id, std::move(wav)));
        auto registered = api::register_audio(client_, report_id, audio, storage_path, transcript, language, clock_);
        // Such a registration reached the server: kept in the vault as well, the audio would be delivered twice.
        if (!registered && vault::registered_anyway(registered.error())) {
            log::warn(page_audio_target, "radiologie en direct : audio enregistré sans réponse de Quorvel ({})",
                      registered.error().text());
            return {};
        }
        return registered;
    }

private:
    QuorvelApi client_;
    Clock& clock_;
};

// A take's server, bound to the account that the take is for: each call goes only while the take's session serves
// that account, as far as the agent knows. A colleague's account served in the middle of a keeping gets none of the
// take's later calls; they fail as an unreachable server does, and what the server lacks waits on the disk for the
// take's own account.
class ForItsAccount final : public TakeServer {
public:
    ForItsAccount(App& app, TakeServer& server, const FinishedTake& take)
        : app_(app), server_(server), recorded_for_(take.recorded_for), at_stop_(*take.config) {}

    ApiResult<HeldContent> report_content(const std::string& report_id) override {
        return call([&] { return server_.report_content(report_id); });
    }
    ApiResult<void> update_report(const std::string& report_id, const std::string& content) override {
        return call([&] { return server_.update_report(report_id, content); });
    }
    ApiResult<void> create_report(const std::string& report_id, const std::string& title,
                                  const std::string& content) override {
        return call([&] { return server_.create_report(report_id, title, content); });
    }
    ApiResult<void> link_page(const std::string& report_id, const std::string& page_url) override {
        return call([&] { return server_.link_page(report_id, page_url); });
    }
    ApiResult<void> store_audio(const std::string& report_id, std::string wav, std::uint64_t duration_ms,
                                const std::string& transcript, const std::string& language) override {
        return call([&] { return server_.store_audio(report_id, std::move(wav), duration_ms, transcript, language); });
    }

private:
    template <class Call>
    std::invoke_result_t<Call> call(Call send) {
        account::TakeCall under_way(app_, recorded_for_, at_stop_);
        if (!under_way.allowed())
            return fail(AgentError::other("la session sert maintenant un autre compte que celui de la prise"));
        return send();
    }

    App& app_;
    TakeServer& server_;
    account::RecordedFor recorded_for_;
    AgentConfig at_stop_;
};

bool blank(std::string_view text) { return text::trim(text).empty(); }

// The content with the take after it, on a line of its own.
std::string extended(std::string_view content, std::string_view take) {
    if (blank(content)) return std::string(take);
    return std::string(text::trim_end(content)) + "\n" + std::string(take);
}

bool radiology_account(App& app) {
    if (!app.has<modes::Modes>()) return false;
    return app.state<modes::Modes>().templates.with(
        [](const TemplateList& list) { return list.diagnostic_radiology || list.edl_radiology; });
}

// The take's consultation, made a real one and created on the server before a take is written into its report.
std::optional<std::string> radiology_target(App& app, const std::optional<std::string>& consultation) {
    if (!consultation) return std::nullopt;
    auto dossier = consultation::for_dictation(app, consultation);
    return dossier ? std::optional<std::string>(dossier->id) : std::nullopt;
}

// A consultation that is nothing but its report on the server takes the dictation into the report itself.
bool only_a_report(App& app, const std::string& id) {
    return consultation::with(app, id,
                              [](const consultation::Consultation& record) {
                                  return record.on_server && record.notes.empty() && record.attachments.empty() &&
                                         record.audios.empty() && record.local_audios.empty();
                              })
        .value_or(false);
}

bool append_to_report(App& app, TakeServer& server, const std::string& id, const std::string& text) {
    auto content = server.report_content(id);
    const auto* held = content ? std::get_if<std::optional<std::string>>(&*content) : nullptr;
    if (!held) {
        log::warn(consultation_target, "dictée au curseur : rapport illisible ({}), prise gardée en note",
                  content ? std::string(deleted_report_text) : content.error().text());
        return false;
    }
    if (auto updated = server.update_report(id, extended(held->value_or(""), text)); !updated) {
        log::warn(consultation_target, "dictée au curseur : rapport non mis à jour ({}), prise gardée en note",
                  updated.error().text());
        return false;
    }
    consultation::integrated(app, id);
    return true;
}

bool found_deleted(TakeServer& server, const std::string& report_id) {
    auto content = server.report_content(report_id);
    return content && std::holds_alternative<DeletedReport>(*content);
}

// A report extended with a take, or one that the doctor deleted: nobody would find the take there, and `owed`, the
// text that it was to receive, goes elsewhere.
struct Extended {};
struct Gone {
    std::string owed;
};

// Writes the take after the report's content as the server holds it now, which a report job, the doctor or another
// device may have changed since the last take; the takes whose update failed go with it.
ApiResult<std::variant<Extended, Gone>> append_take(TakeServer& server, LiveReport& report, const std::string& take) {
    auto content = server.report_content(report.report_id);
    if (!content) {
        report.unsent = extended(report.unsent, take);
        return fail(content.error());
    }
    const auto* held = std::get_if<std::optional<std::string>>(&*content);
    auto now = held ? held->value_or("") : std::string();
    // An update that failed on the way back may have been written all the same. Finding its words somewhere in the
    // report proves nothing ("RAS." may be there twice); finding the whole content it asked for at the start does.
    bool through = held && !report.asked.empty() && text::trim_end(now).starts_with(text::trim_end(report.asked));
    auto owed = extended(extended(through ? std::string() : report.maybe_written, report.unsent), take);
    if (!held) return Gone{std::move(owed)};
    auto asked = extended(now, owed);
    auto updated = server.update_report(report.report_id, asked);
    report.unsent.clear();
    report.maybe_written = updated ? std::string() : owed;
    report.asked = updated ? std::string() : std::move(asked);
    if (!updated) return fail(updated.error());
    // The server writes into a report deleted since the read as into any other, where nobody would find the take:
    // read once more. A read that fails says nothing of a deletion, and the update itself went through.
    if (found_deleted(server, report.report_id)) return Gone{std::move(owed)};
    return Extended{};
}

// A report made for a take that has no other to go into, holding its text; gives its id.
ApiResult<std::string> report_of_its_own(TakeServer& server, const std::string& text) {
    auto report_id = api::new_id();
    TRY(server.create_report(report_id, std::string(page_report_title), text));
    return report_id;
}

// Makes the consultation a real one on the server and reads it again; false when that re-read found it deleted,
// in the web application or from the history: nobody would find a take in it.
bool ready(App& app, const std::string& id) {
    (void)consultation::in_quorvel(app, id);
    consultation::sync_now(app, id);
    return take_consultation(app, id).has_value();
}

// True once the note has reached the server; none when a re-read found the consultation deleted. A save that found it
// deleted leaves the note, with the others that only the agent held, to a new consultation: `id` becomes that one.
std::optional<bool> add_as_note(App& app, std::string& id, const std::string& text) {
    consultation::sync_now(app, id);
    auto note_id = consultation::with(app, id, [&](consultation::Consultation& record) {
        for (auto& note : record.notes) {
            if (!note.content.starts_with(dictation_note)) continue;
            note.content = extended(note.content, text);
            record.mark_dirty(note.id);
            return note.id;
        }
        auto note = api::Note::create(std::string(dictation_note) + text, app.clock());
        record.notes.push_back(note);
        record.mark_dirty(note.id);
        return note.id;
    });
    if (!note_id) return std::nullopt;
    widget::refresh(app);
    consultation::save_now(app, id);
    if (auto successor = consultation::successor(app, id)) id = *successor;
    return consultation::with(app, id, [&](const consultation::Consultation& record) {
        return record.on_server &&
               std::find(record.dirty_notes.begin(), record.dirty_notes.end(), *note_id) == record.dirty_notes.end();
    });
}

// The account the take is for, as the consultations name accounts; none when it is known of none.
std::optional<std::string> account_of(const FinishedTake& take) {
    return take.config ? account::normalized_email(account::account_of(take.recorded_for, *take.config)) : std::nullopt;
}

// Writes the take into the consultation's report when it is nothing but that, else into its « Dictée » note: true
// once the server has it, false when only the agent holds it, none when a re-read found the consultation deleted.
// `id`, the take's account's, becomes the consultation that holds the note, as in add_as_note.
std::optional<bool> write_into(App& app, TakeServer& server, std::string& id, const FinishedTake& take) {
    if (!ready(app, id)) return std::nullopt;
    const auto& text = take.text;
    // A report found deleted there leaves the store at the note's own re-read.
    bool in_report = only_a_report(app, id) && append_to_report(app, server, id, text);
    auto saved = in_report ? std::optional(true) : add_as_note(app, id, text);
    if (!saved || !*saved) return saved;
    // The server writes into a report deleted since the last read as into any other, where nobody would find the
    // take: read once more, a consultation still there keeps it.
    consultation::sync_now(app, id);
    if (!take_consultation(app, id)) return std::nullopt;
    return true;
}

// The consultation, when it is the take's account's or becomes it (begun while no account was known): one of
// another account would file the take there, with its patient. (The doctor opened it, or the agent started it, in
// a session that serves another account since the take stopped.)
std::optional<std::string> its_own(App& app, std::optional<std::string> consultation, const FinishedTake& take) {
    if (!consultation || consultation::claim(app, *consultation, account_of(take))) return consultation;
    log::warn(consultation_target, "prise de {} non écrite dans une consultation d'un autre compte, gardée à part",
              account_of(take).value_or("?"));
    return std::nullopt;
}

// The audio of a take that the server does not have waits in the vault, for `report` and the take's account: in
// the copy made at its stop when there is one, else in a new one, whole either way, over what a full disk left of
// it; a new one names the title of that report's consultation, when the agent holds one. False when the disk does
// not hold all of it.
bool keep_audio(App& app, const FinishedTake& take, const std::optional<std::string>& report) {
    auto config = account::for_its_account(*take.config, take.recorded_for);
    if (take.kept_copy) return vault::keep_whole(*take.kept_copy, take.kept_for, report, config);
    auto title = app.has<consultation::State>() ? consultation::title_of(app, report) : std::string();
    auto copy = vault::keep_wav(app, take.wav, report, config, title);
    return copy && vault::keep_whole(*copy, report, report, config);
}

// The server came to serve another account while the take was dictated (an assistant changed doctors in the web
// application, or another doctor signed in): its note and audio would be filed, with its patient, in that account.
// Nothing goes to the server; the audio waits on the disk for the account the take was dictated under, whose session
// delivers it.
std::string keep_for_its_account(App& app, const FinishedTake& take) {
    bool kept = keep_audio(app, take, take_consultation(app, take.began_in));
    auto account = account::account_of(take.recorded_for, *take.config).value_or("");
    log::warn(page_audio_target, "prise en direct dictée pour {}, le serveur sert maintenant {} : rien envoyé, {}",
              account, take.config->account.value_or("aucun compte"),
              kept ? "audio gardé sur le disque pour ce compte" : "audio perdu");
    auto message = nothing_sent_message(account, kept);
    if (!flow::show_late_failure(app, message)) log::warn(page_audio_target, "{}", message);
    return message;
}

// A consultation started for a take that has none, of `title` when it stands for a deleted one of that title; none
// while one is current: the doctor opened it since the take stopped, for another patient, and a new one made current
// over it would take the doctor's next take.
std::optional<std::string> started_for_take(App& app, std::string_view title = {}) {
    auto started =
        blank(title) ? consultation::start_automatic_if_none(app) : consultation::start_titled_if_none(app, title);
    if (!started)
        log::info(consultation_target, "dictée au curseur : un autre dossier est ouvert, prise gardée à part");
    return started;
}

// The consultation that a take of the deleted `gone` goes into: the new one that its unsaved notes or an earlier take
// of it went into, else one of its title started for the take as for a take without one, which its later takes go
// into too.
std::optional<std::string> instead_of(App& app, const std::string& gone) {
    if (!consultation::deleted_title(app, gone)) return started_for_take(app);
    return consultation::successor_or_start(app, gone,
                                            [&app](const std::string& title) { return started_for_take(app, title); });
}

std::optional<std::string> page_of(const FinishedTake& take) { return take.page ? take.page->get() : std::nullopt; }

// A page's report is the account's whose take made it: a take on that page for another account makes its own.
std::string page_report_key(const FinishedTake& take, const std::string& page) {
    return fmt::format("{} {}", account_of(take).value_or(""), page);
}

std::string title_of(App& app, const std::string& id) {
    return consultation::with(app, id, [](const consultation::Consultation& record) { return record.title; })
        .value_or("");
}

// Where the take of a consultation deleted before it went in was kept instead: `on_this_computer` is its audio on
// the disk alone, `lost` is neither its text nor its audio.
enum class Went { new_consultation, apart, on_this_computer, lost };

std::string moved_take_text(std::string_view title, Went went) {
    auto where = went == Went::new_consultation ? std::string("elle est dans une nouvelle consultation")
                 : went == Went::apart
                     ? fmt::format("elle est gardée à part, dans le dossier « {} »", page_report_title)
                 : went == Went::on_this_computer
                     ? std::string("elle n'a pas pu être enregistrée dans Quorvel, son audio reste sur ce poste")
                     : std::string("elle n'a pas pu être enregistrée dans Quorvel, ni son audio gardé sur ce poste");
    return fmt::format("La consultation{} a été supprimée pendant la dictée : {}.",
                       title.empty() ? std::string() : fmt::format(" « {} »", title), where);
}

}  // namespace

std::string nothing_sent_message(std::string_view account, bool kept) {
    return fmt::format("Rien n'a été envoyé à Quorvel : cette dictée est faite pour le compte de {}. {}", account,
                       kept ? "Son audio est gardé sur ce poste et sera envoyé quand vous travaillerez de "
                              "nouveau sur ce compte."
                            : "Son audio n'a pas pu être gardé.");
}

std::unique_ptr<TakeServer> api_server(QuorvelApi client, Clock& clock) {
    return std::make_unique<ApiTakeServer>(std::move(client), clock);
}

std::optional<api::PatientIdentity> PatientLookup::wait(Clock& clock, Duration limit) {
    std::unique_lock lock(mutex_);
    (void)clock.wait_for(lock, answered_, limit, {}, [&] { return answer_.has_value(); });
    return answer_ ? *answer_ : std::nullopt;
}

void PatientLookup::settle(std::optional<api::PatientIdentity> patient) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(patient);
    answered_.notify_all();
}

std::optional<std::string> ServerKeeper::keep(App& app, FinishedTake take) {
    if (!take.config) take.config = AgentConfig::load();
    const auto& config = *take.config;
    auto client = QuorvelApi::from_config(config);
    if (!client) {
        // Signed out: the audio waits on the disk for the account it was dictated under. Encoding it takes a while,
        // and the next take waits for the stop that hands it over.
        auto signed_out = std::make_shared<FinishedTake>(std::move(take));
        auto work = [&app, signed_out](std::stop_token) {
            if (keep_audio(app, *signed_out, take_consultation(app, signed_out->began_in)))
                log::info(page_audio_target,
                          "prise en direct sans connexion : audio gardé jusqu'à la prochaine connexion");
        };
        if (!hooks.run || !hooks.run("live keep", work)) work({});
        return std::nullopt;
    }
    if (account::moved_away(take.recorded_for, config)) return keep_for_its_account(app, take);
    if (!config.keep_audio) take.wav.reset();
    bool radiology = radiology_account(app);
    std::shared_ptr<TakeServer> server = hooks.server ? hooks.server(*client) : api_server(*client, app.clock());
    auto finished = std::make_shared<FinishedTake>(std::move(take));
    auto work = [this, &app, server, finished, radiology](std::stop_token) {
        keep_now(app, *server, std::move(*finished), radiology);
    };
    if (!hooks.run || !hooks.run("live keep", work)) work({});
    return std::nullopt;
}

void ServerKeeper::keep_now(App& app, TakeServer& server, FinishedTake take, bool radiology) {
    std::lock_guard one_at_a_time(takes_);
    // The session of the take's stop may serve another account by now (the keeping waited for the takes before
    // it): its client would file the take there. A sign-out meanwhile leaves that session to keep it, unless the
    // server had come to serve it another account before it ended.
    if (auto now = AgentConfig::load(); now.api_token && account::moved_away(take.recorded_for, now)) {
        take.config = std::move(now);
        (void)keep_for_its_account(app, take);
        return;
    }
    if (account::session_moved_away(app, take.recorded_for, *take.config)) {
        take.config->account = account::served_to(app, *take.recorded_for.token);
        (void)keep_for_its_account(app, take);
        return;
    }
    std::optional<std::string> placed;
    if (take.patient && app.has<consultation::Placing>()) placed = place_by_patient(app, take);
    if (!placed) placed = take_consultation(app, take.began_in);
    // The copy kept at the stop goes with the take, into the patient's consultation it was placed in.
    if (take.kept_copy && placed) {
        vault::move_to(take.kept_copy->audio_id(), *placed, consultation::title_of(app, placed));
        take.kept_for = placed;
    }
    ForItsAccount for_its_account(app, server, take);
    if (radiology) return keep_radiology(app, for_its_account, take, placed);
    if (!blank(take.text)) add_to_consultation(app, for_its_account, take, placed);
}

// The patient on screen decides where the take goes, starting from the consultation it began in.
std::optional<std::string> ServerKeeper::place_by_patient(App& app, const FinishedTake& take) {
    auto patient = take.patient->wait(app.clock(), patient_limit);
    if (!patient) {
        consultation::follow_patient(app, patient);
        return std::nullopt;
    }
    return consultation::follow(app, *patient, take_consultation(app, take.began_in), std::nullopt);
}

void ServerKeeper::keep_radiology(App& app, TakeServer& server, const FinishedTake& take,
                                  const std::optional<std::string>& consultation) {
    auto target = radiology_target(app, consultation);
    target = its_own(app, target, take);
    if (!target && !take.wav) return;
    std::optional<std::string> report;
    auto written = write_radiology(server, take, target, page_of(take), report);
    // A consultation whose report went no longer holds the take: the store learns that it went, before the doctor,
    // who would look for the take there, is told where it went.
    bool moved = target && report != target;
    auto deleted = moved ? title_of(app, *target) : std::string();
    if (moved) consultation::sync_now(app, *target);
    if (!written) {
        log::warn(page_audio_target, "radiologie en direct : prise non enregistrée dans Quorvel ({})",
                  written.error().text());
        // The take's audio exists nowhere else: the vault delivers it to the take's report once the server
        // answers again.
        bool kept = keep_audio(app, take, report ? report : moved ? api::new_id() : consultation);
        if (kept)
            log::info(page_audio_target, "radiologie en direct : audio de la prise gardé pour l'envoyer plus tard");
        else
            log::warn(page_audio_target, "radiologie en direct : audio de la prise non gardé sur le disque");
        if (moved) consultation::notice(app, moved_take_text(deleted, kept ? Went::on_this_computer : Went::lost));
        return;
    }
    if (moved) consultation::notice(app, moved_take_text(deleted, Went::apart));
    if (!*written) {
        // Nothing to file the take under: its audio, kept nowhere else, waits in the vault.
        if (keep_audio(app, take, std::nullopt))
            log::info(page_audio_target, "radiologie en direct : audio de la prise gardé pour l'envoyer plus tard");
        return;
    }
    if (*written == target) consultation::written(app, *target);
}

Result<std::optional<std::string>, AgentError> ServerKeeper::write_radiology(TakeServer& server,
                                                                             const FinishedTake& take,
                                                                             const std::optional<std::string>& target,
                                                                             const std::optional<std::string>& page,
                                                                             std::optional<std::string>& report) {
    std::lock_guard reports(reports_mutex_);
    auto text = take.text;
    if (target) {
        auto entry = reports_.try_emplace("report:" + *target, LiveReport{*target, ""}).first;
        report = *target;
        auto appended = TRY(append_take(server, entry->second, text));
        if (auto* gone = std::get_if<Gone>(&appended)) {
            // Deleted with its consultation: the take goes where a take without a consultation goes.
            log::warn(
                page_audio_target,
                "radiologie en direct : compte rendu de la consultation supprimé dans Quorvel, prise gardée à part");
            text = std::move(gone->owed);
            reports_.erase(entry);
            report.reset();
        }
    }
    if (!report && page) {
        TRY(write_for_page(server, page_report_key(take, *page), std::move(text), report));
    } else if (!report && target) {
        // Its consultation's report went and no page is in front: the text, which only the page it was dictated into
        // holds now, goes into a report of its own with its audio.
        report = TRY(report_of_its_own(server, text));
    } else if (!report) {
        return std::optional<std::string>();
    }
    const auto& report_id = *report;
    // The take's text is kept by now, and its audio exists nowhere else: a page that could not be linked costs
    // neither.
    if (page)
        if (auto linked = server.link_page(report_id, *page); !linked)
            log::warn(page_audio_target, "radiologie en direct : compte rendu non lié à la page ({})",
                      linked.error().text());
    if (!take.wav) return report;
    auto copy_for = take.kept_copy ? vault::report_of(take.kept_copy->audio_id()) : std::nullopt;
    TRY(server.store_audio(report_id, *take.wav, take.duration_ms, take.text, take.language));
    // The server has the audio now. A copy for this very report that a sync moved meanwhile (the report deleted, the
    // consultation that took its place named instead) stays for a delivery there.
    if (take.kept_copy && copy_for == report_id)
        (void)vault::remove_sent(take.kept_copy->audio_id(), report_id);
    else if (take.kept_copy)
        vault::remove(take.kept_copy->audio_id());
    return report;
}

ApiResult<void> ServerKeeper::write_for_page(TakeServer& server, const std::string& key, std::string text,
                                             std::optional<std::string>& report) {
    if (auto found = reports_.find(key); found != reports_.end()) {
        report = found->second.report_id;
        auto appended = TRY(append_take(server, found->second, text));
        if (std::holds_alternative<Extended>(appended)) return {};
        text = std::move(std::get<Gone>(appended).owed);
        reports_.erase(found);
        report.reset();
    }
    report = TRY(report_of_its_own(server, text));
    reports_.emplace(key, LiveReport{*report, ""});
    return {};
}

void ServerKeeper::add_to_consultation(App& app, TakeServer& server, const FinishedTake& take,
                                       std::optional<std::string> target) {
    if (!app.has<consultation::State>()) return;
    if (target && target == consultation::current_id(app)) consultation::materialize(app, *target);
    // The doctor may delete the consultation at any moment until the take is in it, in the web application or
    // from the history: nobody would find the take there, and the doctor, who would look for it there, is told
    // where it went. Its title, when it went before the take came to it.
    auto deleted = !target && take.began_in ? consultation::deleted_title(app, *take.began_in) : std::nullopt;
    if (!target) target = deleted ? instead_of(app, *take.began_in) : started_for_take(app);
    target = its_own(app, target, take);
    auto written = target ? write_into(app, server, *target, take) : std::optional<bool>();
    if (target && !written) {
        log::warn(consultation_target, "dictée au curseur : consultation supprimée dans Quorvel, prise gardée à part");
        if (!deleted) deleted = consultation::deleted_title(app, *target).value_or("");
        target = its_own(app, instead_of(app, *target), take);
        if (target) written = write_into(app, server, *target, take);
    }
    if (!written) {
        auto apart = keep_apart(app, server, take);
        auto went = apart.text ? Went::apart : apart.audio ? Went::on_this_computer : Went::lost;
        if (deleted) consultation::notice(app, moved_take_text(*deleted, went));
        return;
    }
    if (deleted) consultation::notice(app, moved_take_text(*deleted, Went::new_consultation));
    bool saved = *written;
    // A note that only the agent holds is lost when it quits: the take's audio waits in the vault meanwhile. So
    // does the copy made at the stop, for the voice that the text lacks.
    if ((!saved || take.kept_copy) && keep_audio(app, take, target) && !saved)
        log::info(consultation_target, "dictée au curseur : note non enregistrée, audio de la prise gardé");
    auto page = page_of(take);
    if (!page) return;
    if (auto linked = server.link_page(*target, *page); !linked)
        log::warn(page_audio_target, "dictée au curseur : dossier non lié à la page ({})", linked.error().text());
}

ServerKeeper::KeptApart ServerKeeper::keep_apart(App& app, TakeServer& server, const FinishedTake& take) {
    // Its text exists only in the page it was dictated into: a report of its own keeps it, and the audio, which the
    // vault delivers, goes there too rather than into a report that the server does not have.
    auto own = report_of_its_own(server, take.text);
    if (!own)
        log::warn(consultation_target, "dictée au curseur : prise non enregistrée dans Quorvel ({})",
                  own.error().text());
    bool kept = keep_audio(app, take, own ? *own : api::new_id());
    if (kept)
        log::info(consultation_target, "dictée au curseur : audio de la prise gardé pour un dossier à lui");
    else
        log::warn(consultation_target, "dictée au curseur : audio de la prise non gardé sur le disque");
    auto page = page_of(take);
    if (own && page)
        if (auto linked = server.link_page(*own, *page); !linked)
            log::warn(page_audio_target, "dictée au curseur : dossier non lié à la page ({})", linked.error().text());
    return {.text = own.has_value(), .audio = kept};
}

std::optional<std::string> take_consultation(App& app, const std::optional<std::string>& began_in) {
    if (!app.has<consultation::State>() || !began_in) return std::nullopt;
    if (consultation::with(app, *began_in, [](const consultation::Consultation&) { return true; })) return began_in;
    return std::nullopt;
}

}  // namespace quorvel::live
