// Searching, deleting and preparing reports for the history panel.
#include "app/consultation/search.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/placement.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

namespace {

Result<QuorvelApi, std::string> stopping(std::optional<QuorvelApi> client, std::stop_token stop) {
    if (!client) return fail(AgentError(AgentError::NotConfigured{}).text());
    return client->stopping_with(std::move(stop));
}

Result<QuorvelApi, std::string> client_of(App& app, std::stop_token stop) {
    return stopping(state_of(app).client(), std::move(stop));
}

// A take records into the consultation, or was placed there by its patient, or its dictation is on its way there:
// deleted, the report would be written where the doctor no longer finds it, and its copy on the disk removed as
// delivered.
bool held_by_take(App& app, const std::string& id) {
    const auto& holds = state_of(app).hooks.take_holds;
    if (holds && holds(id)) return true;
    if (app.has<Placing>()) {
        auto placed = reports_in_use(app);
        if (std::ranges::find(placed, id) != placed.end()) return true;
    }
    return vault::awaits_delivery_to(id);
}

// Names the spared consultations by their titles, as the history lists them.
std::string spared_text(App& app, const std::vector<std::string>& spared) {
    auto titles = state_of(app).store.with([&](const Consultations& store) {
        std::vector<std::string> titles;
        for (const auto& id : spared)
            if (auto title = store.title_of(id); !title.empty()) titles.push_back(fmt::format("« {} »", title));
        return titles;
    });
    bool several = spared.size() > 1;
    return fmt::format(
        "{}{}{} non supprimée{} : une dictée y est en cours d'enregistrement ou d'envoi à Quorvel. "
        "Réessayez une fois {}.",
        several ? "Consultations" : "Consultation", titles.empty() ? "" : " ", fmt::join(titles, ", "),
        several ? "s" : "", several ? "les dictées écrites" : "la dictée écrite");
}

bool among(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

json::Json prepared_body(App& app, const Appointment& appointment, const std::string& report_id) {
    json::Json body = {
        {"reportId", report_id}, {"title", std::string(text::trim(appointment.name))}, {"createdAt", appointment.iso}};
    // The note is kept as typed; one of blanks only is no note.
    if (appointment.note && !text::trim(*appointment.note).empty())
        body["attachments"] = json::Json::array({Note::create(*appointment.note, app.clock()).to_json()});
    return body;
}

// The report an appointment is sent as: the one its failed attempt went out as, else a new one.
std::string report_for(std::optional<std::pair<Appointment, std::string>>& failed, const Appointment& appointment) {
    if (!failed || failed->first != appointment) return api::new_id();
    auto id = std::move(failed->second);
    failed.reset();
    return id;
}

}  // namespace

Result<std::vector<std::string>, std::string> search_reports(App& app, std::string_view query, std::stop_token stop) {
    auto client = TRY(client_of(app, std::move(stop)));
    auto ids = api::search_reports(client, text::trim(query));
    if (!ids) return fail(ids.error().text());
    return std::move(*ids);
}

Result<std::size_t, std::string> delete_on_server(App& app, const std::vector<std::string>& ids, std::stop_token stop) {
    auto client = TRY(client_of(app, std::move(stop)));
    std::vector<std::string> deleted;
    std::vector<std::string> spared;
    for (const auto& id : ids) {
        if (held_by_take(app, id)) {
            log::warn(log_target, "rapport non supprimé : une dictée y est en cours");
            spared.push_back(id);
            continue;
        }
        if (auto done = api::delete_report(client, id); !done) {
            log::warn(log_target, "rapport non supprimé : {}", done.error().text());
            continue;
        }
        deleted.push_back(id);
    }
    delete_reports(app, deleted);
    if (spared.empty()) return deleted.size();
    // The history page does not show what the command answers: the panel or the pill says it.
    auto text = spared_text(app, spared);
    notice(app, text);
    return fail(std::move(text));
}

void delete_reports(App& app, const std::vector<std::string>& ids) {
    bool open_one = state_of(app).store.with([&](Consultations& store) {
        for (const auto& id : ids) store.note_deleted(id);
        std::erase_if(store.recent, [&](const ReportSummary& summary) { return among(ids, summary.id); });
        std::erase_if(store.items, [&](const Consultation& record) { return among(ids, record.id); });
        if (!store.current || !among(ids, *store.current)) return false;
        store.current.reset();
        store.expanded = true;
        return true;
    });
    if (open_one) log::info(log_target, "consultation ouverte supprimée");
    widget::refresh(app);
}

std::optional<std::string> deleted_title(App& app, std::string_view id) {
    return state_of(app).store.with([&](const Consultations& store) -> std::optional<std::string> {
        auto found = std::ranges::find(store.deleted, id, &Deleted::id);
        if (found == store.deleted.end()) return std::nullopt;
        return found->title;
    });
}

std::optional<std::string> successor(App& app, std::string_view id) {
    return state_of(app).store.with([&](const Consultations& store) -> std::optional<std::string> {
        auto found = std::ranges::find(store.deleted, id, &Deleted::id);
        if (found == store.deleted.end()) return std::nullopt;
        return found->successor;
    });
}

std::optional<std::string> successor_or_start(
    App& app, const std::string& id, const std::function<std::optional<std::string>(const std::string& title)>& start) {
    std::lock_guard starting(state_of(app).successors);
    auto title = deleted_title(app, id);
    if (!title) return std::nullopt;
    // The one that took its unsaved notes, or that an earlier take of it went into, while the doctor keeps it.
    if (auto made = successor(app, id))
        if (with(app, *made, [](const Consultation&) { return true; })) return made;
    auto started = start(*title);
    if (!started) return std::nullopt;
    state_of(app).store.with([&](Consultations& store) {
        auto found = std::ranges::find(store.deleted, id, &Deleted::id);
        if (found != store.deleted.end()) found->successor = *started;
    });
    return started;
}

Result<std::size_t, std::string> create_prepared(App& app, const std::vector<Appointment>& appointments,
                                                 std::stop_token stop) {
    // The account that the earlier failure is compared with is the one whose client creates these.
    auto [signed_in, account] = state_of(app).signed_in();
    auto client = TRY(stopping(std::move(signed_in), std::move(stop)));
    auto& before_failure = app.state<History>().prepared_before_failure;
    auto before = before_failure.take();
    // Made in another account, they are not in this one: a retry after switching accounts creates them all.
    bool same_account = before.account == account;
    auto earlier = same_account ? std::move(before.created) : std::vector<Appointment>{};
    auto failed = same_account ? std::move(before.failed) : std::nullopt;
    std::vector<Appointment> on_server;
    std::size_t created = 0;
    // One after the other, in the page's order: the server numbers a day's consultations as they are created.
    for (const auto& appointment : appointments) {
        if (auto made = std::find(earlier.begin(), earlier.end(), appointment); made != earlier.end()) {
            earlier.erase(made);
            on_server.push_back(appointment);
            continue;
        }
        auto report_id = report_for(failed, appointment);
        auto done =
            client.call_with_timeout("setReport", prepared_body(app, appointment, report_id), api::report_timeout);
        if (!done) {
            before_failure.set({std::move(account), std::move(on_server), std::pair(appointment, report_id)});
            return fail(done.error().text());
        }
        on_server.push_back(appointment);
        ++created;
    }
    reload_history(app);
    return created;
}

}  // namespace quorvel::consultation
