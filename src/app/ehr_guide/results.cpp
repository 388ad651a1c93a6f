// A finished guide becomes the screen's mapping: the whole screen, or the existing mapping with one card's
// targets replaced by the re-run's.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/mappings/exchange.hpp"
#include "app/mappings/guide.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "core/ehr/mapping_chooser.hpp"

namespace quorvel::ehr_guide {

namespace {

using ehr_mapping::EhrMapping;
using ehr_mapping::MappingStatus;

// The card the guide re-ran, when "reconfigured" names one of the table exactly; the table's own card then.
std::optional<CardRef> reconfigured_card(const EhrMapping& mapping) {
    auto named = mapping.extra.find("reconfigured");
    if (named == mapping.extra.end()) return std::nullopt;
    auto sent = read_card(named->second);
    if (!sent) return std::nullopt;
    auto card = CardRef::of_key(sent->key);
    if (!card || card->row != sent->row) return std::nullopt;
    return card;
}

// Signed out, the book keeps nothing: the doctor must know that the guide's work was not saved.
void finish(App& app, EhrMapping mapping, std::string confirmation) {
    if (auto kept = finish_guide(app, std::move(mapping), std::move(confirmation)); !kept) failed(app, kept.error());
}

// Another doctor signed in since the agent opened the guide: the mapping is the first doctor's work, on the first
// doctor's screen, and must not land in the new account's book nor on its server.
bool guided_for_another_account(App& app) {
    auto guided = app.state<Cards>().guided_account.take();
    if (!guided) return false;
    // Signed out meanwhile, the book keeps nothing anyway and the doctor is told so.
    return app.state<Guide>().book.with([&](const Book& book) { return book.is_open() && book.account != guided; });
}

void finish_card(App& app, const EhrMapping& guided, const CardRef& card) {
    enum class Found { no_mapping, no_target, merged };
    std::optional<EhrMapping> merged;
    std::string account;
    auto found = app.state<Guide>().book.with([&](const Book& book) {
        const auto* existing = book.is_open() ? ehr_mapping::choose(book.mappings, guided.screen_key) : nullptr;
        if (!existing) return Found::no_mapping;
        account = *book.account;
        merged = merge_card(*existing, guided, card);
        return merged ? Found::merged : Found::no_target;
    });
    if (found == Found::no_mapping) {
        log::warn(log_target, "mapping DPI : carte {} reconfigurée sans mapping de l'écran, non gardée", card.key);
        return failed(app, fmt::format("Carte {} non enregistrée : la configuration de ce logiciel est introuvable. "
                                       "Relancez « Reconfigurer tout le logiciel ».",
                                       card.purpose));
    }
    // A re-run that found no field must not replace the doctor's mapping with a copy that claims the card was
    // done: nothing is stored, and the card stays among the failed ones.
    if (found == Found::no_target) return failed(app, fmt::format("Carte {} non enregistrée", card.purpose));
    log::info(log_target, "mapping DPI : carte {} reconfigurée ({} champs)", card.key, merged->targets.size());
    app.state<Cards>().failed_cards.with([&](auto& failed) {
        std::erase(failed[{account, merged->screen_key}], card);
    });
    finish(app, std::move(*merged), fmt::format("Carte {} reconfigurée", card.purpose));
}

}  // namespace

std::optional<EhrMapping> merge_card(const EhrMapping& existing, const EhrMapping& guided, const CardRef& card) {
    std::vector<ehr_mapping::Target> brought;
    for (const auto& target : guided.targets)
        if (belongs_to(target, card)) brought.push_back(target);
    if (brought.empty()) return std::nullopt;
    auto merged = existing;
    auto& targets = merged.targets;
    auto first = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return belongs_to(t, card); });
    auto place = first - targets.begin();
    if (first == targets.end()) place = static_cast<std::ptrdiff_t>(targets.size());
    std::erase_if(targets, [&](const auto& t) { return belongs_to(t, card); });
    place = std::min<std::ptrdiff_t>(place, static_cast<std::ptrdiff_t>(targets.size()));
    targets.insert(targets.begin() + place, brought.begin(), brought.end());
    // A shared mapping re-run by the doctor becomes the doctor's own copy, which the server stores apart.
    if (existing.status != MappingStatus::personal) {
        merged.id.reset();
        merged.extra.erase("owner");
    }
    merged.status = MappingStatus::personal;
    for (const char* key : {"extensionVersion", "startedAt", "finishedAt"})
        if (auto given = guided.extra.find(key); given != guided.extra.end()) merged.extra[key] = given->second;
    merged.extra["reconfigured"] = to_json(card);
    return merged;
}

void on_guide_finished(App& app, const json::Json& value) {
    auto mapping = ehr_mapping::read_mapping(value);
    if (!mapping) {
        log::warn(log_target, "mapping DPI : mapping du guide illisible : {}", mapping.error().message);
        return;
    }
    app.state<Cards>().invite.set(false);
    if (guided_for_another_account(app)) {
        log::warn(log_target, "mapping DPI : guide terminé pour un autre compte que celui qui l'a ouvert, non gardé");
        return failed(app, std::string(not_kept_other_account));
    }
    if (auto card = reconfigured_card(*mapping)) return finish_card(app, *mapping, *card);
    log::info(log_target, "mapping DPI : guide terminé ({} champs)", mapping->targets.size());
    finish(app, std::move(*mapping), "Logiciel configuré pour « Insérer »");
}

}  // namespace quorvel::ehr_guide
