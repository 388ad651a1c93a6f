// The three menus as data: exactly their entries, in their order, under their conditions.
#include <fmt/format.h>

#include "app/menus/menus.hpp"

namespace quorvel::menus {

// Turns plain facts into menu entries without touching the App, so the same facts give the same
// menu. The callers in the dispatch gather the facts, and the id of a chosen entry comes back
// there as a string. classify then matches it against the fixed ids or the prefixes "mode:" and
// "guide-card:", so an id changed here must change there too.
Menu app_menu(const AppMenuFacts& facts) {
    Menu menu;
    if (facts.can_cancel) {
        menu.push_back(Item{"recording-cancel", "Annuler l'enregistrement (l'audio est supprimé)"});
        menu.push_back(Separator{});
    }
    if (facts.signed_in) {
        // Disabled because it only informs: "account" is not among the fixed ids, and classify
        // would make Nothing of it.
        menu.push_back(Item{"account", fmt::format("Connecté : {}", facts.account.value_or("compte Quorvel")), false});
        menu.push_back(Item{"logout", "Se déconnecter"});
    } else {
        menu.push_back(Item{"login", "Se connecter…"});
    }
    menu.push_back(Separator{});
    if (facts.exam_available) menu.push_back(Item{"exam-prepare", "Préparer l'examen EDL (⌃⌥E)"});
    menu.push_back(Item{"consultation-new", "Nouvelle consultation"});
    menu.push_back(Item{"consultation-list", "Consultations récentes…"});
    menu.push_back(Item{"refresh", "Actualiser les modèles"});
    menu.push_back(Separator{});
    menu.push_back(Item{"diagnostics", "Copier les diagnostics"});
    menu.push_back(Item{"log_folder", "Ouvrir le dossier des journaux"});
    menu.push_back(Separator{});
    menu.push_back(Item{"setup", "Vérifier l'installation…"});
    menu.push_back(Item{"tour", "Revoir la visite guidée"});
    if (facts.settled_location) menu.push_back(Item{"uninstall", "Désinstaller Quorvel Agent…"});
    if (facts.update_ready)
        menu.push_back(
            Item{"update-install", fmt::format("Installer la mise à jour {} et redémarrer", *facts.update_ready)});
    else
        menu.push_back(Item{"update-check", "Rechercher une mise à jour"});
    // Must stay a Check with this id: show_app_menu looks its checked state up by "autostart" to
    // know which state the doctor was offered.
    menu.push_back(Check{"autostart", "Lancer à l'ouverture de session", true, facts.autostart});
    menu.push_back(Item{"quit", "Quitter Quorvel Agent"});
    return menu;
}

popmenu::PopMenu mode_popmenu(const ModeMenuFacts& facts) {
    using popmenu::Entry, popmenu::Kind;
    popmenu::PopMenu menu{.title = "Modèle de rapport"};
    // Without a list, an empty one still supplies the base mode, so the first row exists in either
    // case.
    auto list = facts.templates.value_or(TemplateList{});
    auto base = list.base_mode().id();
    bool base_checked = facts.current_mode == base;
    std::optional<std::string> sub;
    // The prepared template is named only while the base mode is current; under a chosen template
    // the row has no second line.
    if (base_checked && facts.prepared_template) sub = "Mise en forme : " + *facts.prepared_template;
    menu.entries.push_back(Entry{Kind::item, "mode:" + base, "Dictée", sub, base_checked, facts.signed_in});
    // An id "abc" becomes "mode:abc", and classify cuts those five leading characters off again.
    if (facts.templates)
        for (const auto* chosen : facts.templates->menu_templates())
            menu.entries.push_back(Entry{Kind::item, "mode:" + chosen->id, chosen->name, std::nullopt,
                                         facts.current_mode == chosen->id, true});
    if (facts.signed_in)
        menu.entries.push_back(Entry{Kind::action, "refresh", "Actualiser les modèles", std::nullopt, false, true});
    else
        menu.entries.push_back(Entry{Kind::button, "login", "Se connecter à Quorvel", std::nullopt, false, true});
    return menu;
}

Menu insert_menu(bool signed_in, const InsertMenuAnswer& page) {
    if (!signed_in) return {Item{"guide-start", "Configurer ce logiciel pour Quorvel", false}};
    if (const auto* shown = std::get_if<PageCards>(&page)) {
        Submenu cards{"guide-cards", "Reconfigurer une carte", {}};
        // Two rows of one card keep distinct ids here, "guide-card:k#1" and "guide-card:k#2", but
        // classify drops the row and both reconfigure "k".
        for (const auto& [id, label] : shown->cards) cards.items.push_back(Item{"guide-card:" + id, label});
        return {cards, Item{"guide-start", "Reconfigurer tout le logiciel"}};
    }
    if (std::holds_alternative<PageReload>(page))
        return {Item{"guide-reload",
                     "L'extension Quorvel de cette page n'est pas à jour : rechargez la page (Cmd+R ou F5), puis "
                     "« Insérer ».",
                     false}};
    // Only PageNotConfigured is left here.
    return {Item{"guide-start", "Configurer ce logiciel pour Quorvel"}};
}

}  // namespace quorvel::menus
