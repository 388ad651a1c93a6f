// Inserting a text that is not the fresh result of a take: a report that the server already holds (Ctrl+Alt+R),
// and the text that a result card offers again, as the doctor may have edited it.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/card.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::flow {

namespace {

State& state_of(App& app) { return app.state<State>(); }

// A take's text goes in only while the page shows the take's own exam: the caret in front stands in the report of
// the exam on show, and the card's ids would link that page to the take's consultation.
bool shows_other_exam(App& app, const widget::Card& card) {
    const auto& shown = state_of(app).hooks.shown_exam;
    return card.pending_exam && shown && shown(app) != card.pending_exam->key;
}

struct Found {
    std::string id;
    std::string content;
};

ApiResult<std::optional<Found>> find_report(const QuorvelApi& client, const std::optional<std::string>& key) {
    if (key) {
        auto content = TRY(api::report_content_of(client, *key));
        if (!content) return std::optional<Found>();
        return std::optional<Found>(Found{*key, std::move(*content)});
    }
    auto latest = TRY(api::latest_report(client));
    if (!latest) return std::optional<Found>();
    return std::optional<Found>(Found{std::move(latest->first), std::move(latest->second)});
}

void mark_requested(App& app, QuorvelApi client, std::string id) {
    state_of(app).keep(spawn("report-viewed", [client = std::move(client), id = std::move(id)](std::stop_token) {
        if (auto marked = api::mark_viewed(client, id); !marked)
            log::warn(log_target, "rapport non marqué comme demandé dans l'app web : {}", marked.error().text());
    }));
}

// Runs on its own task: the search, then the insertion, unless the widget moved on meanwhile.
void paste_found(App& app, const std::optional<std::string>& key, const std::optional<widget::ExamOfText>& exam,
                 const QuorvelApi& client, const account::RecordedFor& session, const std::string& label,
                 std::uint64_t loading, const std::optional<std::string>& open) {
    Context context{.mode = key ? "report" : "last_report", .exam = exam, .ids_for = session};
    auto failed = [&](std::string message) {
        log_failure(app, InsertionOutcome::failed_last_report, context);
        (void)widget::set_phase_if_current(app, loading, widget::Failed{std::move(message), std::nullopt});
    };
    auto found = find_report(client, key);
    if (!found) return failed(fmt::format("{} indisponible : {}", label, found.error().text()));
    if (!*found || text::trim((*found)->content).empty())
        return failed(key ? "Ce rapport est vide ou n'est pas encore rédigé" : "Aucun rapport terminé sur ce compte");
    // A report that the server listed without an id names no report to link to the page nor to mark.
    const auto& id = (*found)->id;
    if (!id.empty()) context.link_id = id;
    // The report is the account's that asked for it: once another session took the desk during the search, the
    // record in front is no longer that doctor's to receive it.
    if (of_another_account(context)) {
        log::info(log_target, "{} non inséré : une autre session a commencé pendant sa lecture", label);
        (void)widget::set_phase_if_current(app, loading, widget::Idle{});
        return;
    }
    // A consultation's report belongs at the caret of its own patient's record: once the doctor has opened another
    // consultation during the read, the record in front may be the next patient's.
    if (key && consultation::current_id(app) != open) {
        log::info(log_target, "{} non inséré : une autre consultation a été ouverte pendant sa lecture", label);
        (void)widget::set_phase_if_current(app, loading, widget::Idle{});
        return;
    }
    if (!insert_over(app, loading, Paste::report(paste_facts(app), (*found)->content), context)) {
        log::info(log_target, "{} : le widget a changé pendant la recherche, rien n'est inséré", label);
        return;
    }
    if (!id.empty()) mark_requested(app, client, id);
}

}  // namespace

void paste_report(App& app, const std::optional<std::string>& key, const std::optional<widget::ExamOfText>& exam) {
    // The card that was judged is the one replaced: a take or a kept text shown meanwhile by another task stays.
    auto judged = widget::card(app).card;
    if (!may_paste_report(judged.phase)) return;
    std::string label = key ? "Rapport" : "Dernier rapport";
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) {
        auto message = fmt::format("{} : connectez-vous d'abord (clic droit › Se connecter…)", label);
        (void)widget::set_phase_if_current(app, judged.revision, widget::Failed{std::move(message), std::nullopt});
        return;
    }
    // The consultation whose report is asked for is the one open now, and it must still be at the insertion.
    auto open = key ? consultation::current_id(app) : std::nullopt;
    // The revision of this very card: a card shown by another task in between is not this one.
    std::uint64_t loading = 0;
    if (!widget::set_phase_if_current(app, judged.revision, widget::Loading{label + "…"},
                                      [&](widget::Card& card) { loading = card.revision; }))
        return;
    state_of(app).keep(
        spawn("paste-report",
              [&app, key, exam, client = std::move(*client), session = account::recorded_for(config), label, loading,
               open](std::stop_token) { paste_found(app, key, exam, client, session, label, loading, open); }));
}

void update_report(App& app, const Context& context, const std::string& report_id, const std::string& text) {
    // Of the context, the store needs only whom the report belongs to.
    Context owner{.ids_for = context.ids_for};
    state_of(app).keep(spawn("report-update", [&app, owner = std::move(owner), report_id, text](std::stop_token) {
        if (auto updated = store_inserted_text(app, owner, report_id, text); !updated)
            log::warn(log_target, "card text not recorded in Quorvel: {}", updated.error().text());
    }));
}

ApiResult<void> store_inserted_text(App& app, const Context& context, const std::string& report_id,
                                    std::string_view text) {
    // Once the report's other writers have ended, and until `held` goes, none begins: a rewrite that ended after the
    // inserted text was stored would put its own text back in its place.
    const auto& hold = state_of(app).hooks.hold_report;
    auto held = hold ? hold(app, report_id) : nullptr;
    return api::update_report_content(TRY(route_client(context)), report_id, text);
}

std::optional<Paste> pending_paste(App& app, const widget::Card& card) {
    auto text = widget::pending_text(card);
    if (!text) return std::nullopt;
    // Unedited, the text keeps the HTML and markdown it was built with.
    if (auto kept = state_of(app).pending->for_card(card.revision); kept && kept->text == *text) return kept;
    auto facts = paste_facts(app);
    if (facts.exam_available || looks_like_report_markdown(*text)) return Paste::report(facts, *text);
    return Paste::plain(facts, *text);
}

std::optional<Paste> pending_paste(App& app) { return pending_paste(app, widget::card(app).card); }

void insert_pending(App& app, std::optional<std::uint64_t> shown) {
    // One reading of the card: its text and its report are the same card's, whatever another task shows meanwhile.
    auto card = widget::card(app).card;
    // A card that replaced the chosen one before the page could show it holds a text the doctor never saw, perhaps
    // another patient's.
    if (shown && *shown != card.revision) {
        log::info(log_target, "Insérer : la carte a changé avant le clic, rien n'est inséré");
        return;
    }
    auto text = widget::pending_text(card);
    if (!text || text::trim(*text).empty()) return;
    auto dictating = inline_state(app);
    if (dictating && !std::holds_alternative<InlineFailed>(*dictating)) return;
    if (app.state<widget::Widget>().editing.load())
        return emit_inline(app, InlineFailed{"Cliquez d'abord dans le champ où insérer le texte, puis « Insérer »."});
    const auto& pending = *state_of(app).pending;
    Context context{.mode = "manual",
                    .report_id = card.pending_report_id,
                    .link_id = card.pending_link_id,
                    .partial = pending.partial(card.revision),
                    .exam = card.pending_exam,
                    .ids_for = pending.ids_for(card.revision)};
    if (shows_other_exam(app, card)) {
        log::info(log_target, "Insérer : la page montre un autre examen que celui de la dictée, rien n'est inséré");
        (void)widget::update_card_message(app, card.revision,
                                          card_message(other_exam_shown(card.pending_exam->key), context), card.action);
        return;
    }
    emit_inline(app, std::nullopt);
    auto paste = pending_paste(app, card);
    if (!paste) return;
    // The card whose text this is, and no other that came meanwhile, makes way for the insertion.
    (void)insert_over(app, card.revision, std::move(*paste), without_foreign_ids(std::move(context)));
}

bool of_another_account(const Context& context) {
    return context.ids_for && account::moved_away(*context.ids_for, AgentConfig::load());
}

ApiResult<QuorvelApi> route_client(const Context& context) {
    auto config = AgentConfig::load();
    if (context.ids_for) return account::take_client(*context.ids_for, config);
    auto client = QuorvelApi::from_config(config);
    if (!client) return fail(AgentError::NotConfigured{});
    return std::move(*client);
}

Context without_foreign_ids(Context context) {
    if (!of_another_account(context)) return context;
    if (context.report_id || context.link_id)
        log::info(log_target, "Insérer : le texte est celui d'un autre compte, inséré sans toucher à son rapport");
    context.report_id.reset();
    context.link_id.reset();
    return context;
}

}  // namespace quorvel::flow
