// Insertion by field mapping: the page in front, its mapping, the server's split of the report, the page again,
// then the replay. Every refusal before the replay leaves the page untouched.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/insertion/mapping_route_parts.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_functions.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/mapping_chooser.hpp"
#include "core/ehr/mapping_replay.hpp"
#include "core/ehr/mapping_values.hpp"

namespace quorvel::insertion {

namespace {

using web_bridge::BridgeHandle;
using web_bridge::ScreenInfo;

ehr_guide::Guide& guide_of(App& app) { return app.state<ehr_guide::Guide>(); }

// The line that says why, so that support can grep the code for it; then the next route.
template <class... Args>
MappingOutcome not_applicable(fmt::format_string<Args...> line, Args&&... args) {
    log::info(ehr_guide::log_target, line, std::forward<Args>(args)...);
    return NotApplicable{};
}

std::optional<BridgeHandle> linked_bridge(App& app) {
    const auto& bridge = guide_of(app).seams.bridge;
    auto handle = bridge ? bridge(app) : std::nullopt;
    if (!handle || !handle->connected()) return std::nullopt;
    return handle;
}

// The page could not be read: a configured origin must be reloaded, nothing is pasted there.
MappingOutcome unreadable(App& app, const BridgeHandle& bridge, const web_bridge::BridgeError& error,
                          const flow::Paste& paste, const flow::Context& context) {
    const auto& mapped = guide_of(app).seams.unreadable_mapped_origin;
    if (!mapped || !mapped(app, bridge)) {
        log::info(ehr_guide::log_target,
                  "mapping DPI : écran non lu ({}), aucune configuration pour cette origine, collage habituel", error);
        return NotApplicable{};
    }
    log::warn(ehr_guide::log_target,
              "mapping DPI : écran non lu ({}) sur une origine configurée : page à recharger, carte avec le rapport, "
              "rien n'est collé",
              error);
    flow::show_kept_card(
        app, fmt::format("{} Rien n'a été écrit. Rapport complet ci-dessous (« Copier »).", ehr_mapping::reload_text),
        paste, context);
    return Handled{};
}

struct BookChoice {
    bool of_account = false;  // The book is open for the account configured now.
    std::optional<ehr_mapping::EhrMapping> mapping;
    std::string account;  // The book's key.
};

// The configuration is read while the book is held: a change of account writes it before its own load opens the
// new book, and until then the book holds the mappings of the account before, which must not fill this one's report.
BookChoice mapping_for(App& app, const std::string& screen_key) {
    return guide_of(app).book.with([&](const ehr_guide::Book& book) {
        auto config = AgentConfig::load();
        if (book.account != ehr_guide::account_key(config.api_base(), config.account)) return BookChoice{};
        const auto* chosen = ehr_mapping::choose(book.mappings, screen_key);
        return BookChoice{true, chosen ? std::optional(*chosen) : std::nullopt, *book.account};
    });
}

// A screen without a mapping: its field labels, else the guide, else the usual paste.
MappingOutcome without_mapping(App& app, const BridgeHandle& bridge, const ScreenInfo& screen, const flow::Paste& paste,
                               const flow::Context& context, const std::string& report_id, bool offer) {
    if (!offer) return not_applicable("mapping DPI : écran non configuré, collage habituel");
    if (auto placed = insert_by_labels(app, bridge, screen, paste, context, report_id)) return *placed;
    const auto& offer_guide = guide_of(app).seams.offer_guide;
    if (offer_guide && offer_guide(app, bridge, screen, paste, context)) {
        log::info(ehr_guide::log_target, "mapping DPI : écran non configuré, guide proposé");
        return Handled{};
    }
    return not_applicable("mapping DPI : écran non configuré, collage habituel");
}

std::vector<ehr_mapping::Target> active_targets(const ehr_mapping::EhrMapping& mapping) {
    std::vector<ehr_mapping::Target> active;
    std::copy_if(mapping.targets.begin(), mapping.targets.end(), std::back_inserter(active),
                 [](const auto& target) { return target.active; });
    return active;
}

// In manual mode the doctor's text is the report: the server stores it before it splits it. Each request goes
// under the account the report is for, or not at all.
ApiResult<ehr_guide::Values> split(const Insertion& insertion) {
    if (insertion.context.mode == "manual")
        TRY(flow::store_inserted_text(insertion.app, insertion.context, insertion.report_id, insertion.paste.text));
    auto client = TRY(flow::route_client(insertion.context));
    auto values = TRY(api::ehr_mapping_content(client, insertion.report_id, insertion.active));
    return ehr_guide::Values(values.begin(), values.end());
}

std::string not_split_message(const Insertion& insertion) {
    return fmt::format(
        "{} : Quorvel n'a pas pu répartir le rapport dans vos cases. Rien n'a été écrit. Rapport "
        "complet ci-dessous (« Copier »).",
        insertion.software);
}

web_bridge::ReplayRequest replay_of(const Insertion& insertion, std::optional<ehr_guide::Values> prior) {
    web_bridge::ReplayRequest replay{.expect_screen_key = insertion.mapping.screen_key,
                                     .expect_place = insertion.screen.place,
                                     .expect_title_hash = insertion.screen.title_hash,
                                     .mode = web_bridge::ReplayMode::append,
                                     .prior = std::move(prior)};
    for (const auto& target : insertion.active) replay.targets.push_back(ehr_mapping::to_json(target));
    replay.values = insertion.values;
    return replay;
}

// From the split to the replay, once the mapping and the account are known.
MappingOutcome split_and_replay(Insertion& insertion) {
    auto values = split(insertion);
    if (!values) {
        log::warn(ehr_guide::log_target,
                  "mapping DPI : rapport non découpé ({}) : carte avec le rapport, rien n'est collé", values.error());
        report_card(insertion, not_split_message(insertion));
        return Handled{};
    }
    insertion.values = std::move(*values);
    if (!ehr_mapping::has_text(insertion.values)) {
        log::warn(ehr_guide::log_target,
                  "mapping DPI : aucun contenu pour les champs : carte avec le rapport, rien n'est collé");
        report_card(insertion, not_split_message(insertion));
        return Handled{};
    }
    if (!same_page(insertion.screen, insertion.bridge.screen())) {
        log::warn(ehr_guide::log_target, "mapping DPI : écran changé pendant le découpage, rien n'est écrit");
        report_card(insertion, fmt::format("{} : le dossier ouvert a changé pendant la préparation. Rien n'a été "
                                           "écrit : rouvrez la consultation, puis « Insérer ».",
                                           insertion.software));
        return Handled{};
    }
    auto prior = prior_values(insertion.app, written_place(insertion));
    if (prior)
        log::info(ehr_guide::log_target, "mapping DPI : déjà inséré à cet endroit, mise à jour plutôt que doublon");
    // The extension checks the record itself, but the replay names no exam: the exam is checked in the replay's
    // own exchange, once the replay's turn came after whatever other request it waited for.
    std::optional<std::string> other_exam;
    auto replayed =
        insertion.bridge.replay_mapping(replay_of(insertion, std::move(prior)), [&](const BridgeHandle& same) {
            other_exam = why_another_exam(same, insertion.context);
            return !other_exam;
        });
    if (other_exam) return not_applicable("mapping DPI : {}, collage habituel", *other_exam);
    if (!replayed) return after_replay_error(insertion, replayed.error());
    return after_replay_result(insertion, *replayed);
}

// The page in front and its mapping; the steps before the server is asked.
MappingOutcome with_screen(App& app, const BridgeHandle& bridge, const flow::Paste& paste, const flow::Context& context,
                           const std::string& report_id, bool offer) {
    auto read = bridge.screen();
    if (!read) return unreadable(app, bridge, read.error(), paste, context);
    if (!*read) return not_applicable("mapping DPI : aucun navigateur au premier plan, collage habituel");
    const auto& screen = **read;
    auto choice = mapping_for(app, screen.screen_key);
    if (!choice.of_account) return not_applicable("mapping DPI : écran non configuré, collage habituel");
    if (!choice.mapping) return without_mapping(app, bridge, screen, paste, context, report_id, offer);
    Insertion insertion{.app = app,
                        .paste = paste,
                        .context = context,
                        .report_id = report_id,
                        .bridge = bridge,
                        .screen = screen,
                        .mapping = std::move(*choice.mapping),
                        .account = std::move(choice.account)};
    insertion.software = ehr_mapping::software_name(insertion.mapping);
    if (!screen.place) {
        log::warn(ehr_guide::log_target,
                  "mapping DPI : extension sans « place », rapport collé d'un bloc (extension à mettre à jour)");
        return PasteWithNote{fmt::format(
            "{} : l'extension Quorvel de ce navigateur ne sait pas encore remplir les champs configurés. Rapport collé "
            "d'un bloc au curseur : vérifiez-le (déjà collé : « Fermer »). Mettez l'extension à jour et rechargez la "
            "page : « Insérer » remplira alors chaque champ.",
            insertion.software)};
    }
    insertion.active = active_targets(insertion.mapping);
    if (insertion.active.empty())
        return not_applicable("mapping DPI : aucune case active dans la configuration, collage habituel");
    if (!QuorvelApi::from_config(AgentConfig::load()))
        return not_applicable("mapping DPI : pas de compte Quorvel, collage habituel");
    insertion.started = app.clock().now();
    return split_and_replay(insertion);
}

}  // namespace

void report_card(const Insertion& insertion, const std::string& message, const widget::Attach& also) {
    flow::show_kept_card(insertion.app, message, insertion.paste, insertion.context, also);
}

bool same_page(const ScreenInfo& first, const web_bridge::BridgeResult<std::optional<ScreenInfo>>& again) {
    if (!again || !*again) return false;
    const auto& now = **again;
    return now.screen_key == first.screen_key && now.place && now.place == first.place &&
           now.title_hash == first.title_hash;
}

std::optional<std::string> why_another_exam(const BridgeHandle& bridge, const flow::Context& context) {
    if (!context.exam) return std::nullopt;
    auto shown = bridge.open_exam_key();
    if (!shown) return fmt::format("examen de la page non lu ({})", shown.error());
    if (!shown->has_value() || *shown == context.exam->key) return std::nullopt;
    return std::string("la page montre un autre examen que celui du texte");
}

bool may_show_another_exam(const BridgeHandle& bridge, const flow::Context& context) {
    auto why = why_another_exam(bridge, context);
    if (why) log::info(ehr_guide::log_target, "mapping DPI : {}, collage habituel", *why);
    return why.has_value();
}

MappingOutcome insert_with_mapping(App& app, const flow::Paste& paste, const flow::Context& context, bool offer) {
    if (context.mode == "dictation" || context.mode == "radiology_live")
        return not_applicable("mapping DPI : non concerné (mode {})", context.mode);
    auto report_id = flow::without_foreign_ids(context).route_report();
    if (!report_id) return not_applicable("mapping DPI : rapport sans identifiant, collage habituel");
    auto bridge = linked_bridge(app);
    if (!bridge) return not_applicable("mapping DPI : extension non connectée, collage habituel");
    if (may_show_another_exam(*bridge, context)) return NotApplicable{};
    return with_screen(app, *bridge, paste, context, *report_id, offer);
}

flow::RouteAnswer route_answer(const MappingOutcome& outcome) {
    return std::visit(Overload{
                          [](const Handled&) { return flow::RouteAnswer{.handled = true}; },
                          [](const NotApplicable&) { return flow::RouteAnswer{}; },
                          [](const PasteWithNote& with_note) { return flow::RouteAnswer{.note = with_note.note}; },
                      },
                      outcome);
}

}  // namespace quorvel::insertion
