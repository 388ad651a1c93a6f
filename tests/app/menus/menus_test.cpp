/*
 * Checks the menu contents as plain values: each builder gets a set of facts and returns entries,
 * with no agent started and no window shown. The application and Insert menus are flattened to
 * text by one helper so that a whole menu compares in one assertion, while the mode menu is
 * compared entry by entry. The last test covers the way back, from the id of a chosen entry to the
 * typed choice it stands for.
 */
#include "app/menus/menus.hpp"

#include <gtest/gtest.h>

namespace quorvel::menus {
namespace {

// A menu as lines, so that a table shows its whole content: "id|label" for an item, "-" for a separator,
// "[x] id" for a check item, "id>" before a submenu's items.
std::vector<std::string> lines(const Menu& menu) {
    std::vector<std::string> out;
    // Order and duplicates are kept, one line per entry plus one per submenu item. A check shows
    // only its mark and id, and a submenu item only its id and label, so a change to their other
    // fields does not show in these tables.
    for (const auto& entry : menu) {
        if (const auto* item = std::get_if<Item>(&entry))
            out.push_back(item->id + "|" + item->label + (item->enabled ? "" : " (off)"));
        else if (const auto* check = std::get_if<Check>(&entry))
            out.push_back(std::string(check->checked ? "[x] " : "[ ] ") + check->id);
        else if (const auto* sub = std::get_if<Submenu>(&entry)) {
            out.push_back(sub->id + ">" + sub->label);
            for (const auto& item : sub->items) out.push_back("  " + item.id + "|" + item.label);
        } else
            out.push_back("-");
    }
    return out;
}

TEST(AppMenu, SignedOutIdleHasTheFixedEntriesInOrder) {
    EXPECT_EQ(
        lines(app_menu(AppMenuFacts{})),
        (std::vector<std::string>{"login|Se connecter…", "-", "consultation-new|Nouvelle consultation",
                                  "consultation-list|Consultations récentes…", "refresh|Actualiser les modèles", "-",
                                  "diagnostics|Copier les diagnostics", "log_folder|Ouvrir le dossier des journaux",
                                  "-", "setup|Vérifier l'installation…", "tour|Revoir la visite guidée",
                                  "uninstall|Désinstaller Quorvel Agent…", "update-check|Rechercher une mise à jour",
                                  "[ ] autostart", "quit|Quitter Quorvel Agent"}));
}

// Only the first six and last four lines are compared, so entries added in the middle leave this
// test alone.
TEST(AppMenu, ConditionsAddAndReplaceTheirEntries) {
    auto menu = lines(app_menu(AppMenuFacts{.can_cancel = true,
                                            .signed_in = true,
                                            .exam_available = true,
                                            .settled_location = false,
                                            .update_ready = "1.4.2",
                                            .autostart = true}));
    EXPECT_EQ(std::vector<std::string>(menu.begin(), menu.begin() + 6),
              (std::vector<std::string>{"recording-cancel|Annuler l'enregistrement (l'audio est supprimé)", "-",
                                        "account|Connecté : compte Quorvel (off)", "logout|Se déconnecter", "-",
                                        "exam-prepare|Préparer l'examen EDL (⌃⌥E)"}));
    // A ready update takes the place of the search entry, between the tour and the login item, and
    // puts its version in the label.
    EXPECT_EQ(std::vector<std::string>(menu.end() - 4, menu.end()),
              (std::vector<std::string>{"tour|Revoir la visite guidée",
                                        "update-install|Installer la mise à jour 1.4.2 et redémarrer", "[x] autostart",
                                        "quit|Quitter Quorvel Agent"}));
    EXPECT_EQ(lines(app_menu(AppMenuFacts{.signed_in = true, .account = ""}))[0], "account|Connecté :  (off)");
}

TEST(ModeMenu, BaseModeTemplatesAndLastEntry) {
    // Two templates give two mode rows, not three: the one whose id ends in "_dictation" gets no
    // row of its own, and the base mode keeps its own label instead of "Dictée serveur".
    TemplateList list{.templates = {ReportTemplate{.id = "tovin_5_6_26_dictation", .name = "Dictée serveur"},
                                    ReportTemplate{.id = "t1", .name = "Consultation"}}};
    auto menu = mode_popmenu(ModeMenuFacts{"dictation", list, true, "Scanner"});
    ASSERT_EQ(menu.entries.size(), 3u);
    EXPECT_EQ(menu.title, "Modèle de rapport");
    EXPECT_EQ(menu.entries[0],
              (popmenu::Entry{popmenu::Kind::item, "mode:dictation", "Dictée", "Mise en forme : Scanner", true, true}));
    EXPECT_EQ(menu.entries[1], (popmenu::Entry{popmenu::Kind::item, "mode:t1", "Consultation", {}, false, true}));
    EXPECT_EQ(menu.entries[2], (popmenu::Entry{popmenu::Kind::action, "refresh", "Actualiser les modèles"}));

    auto signed_out = mode_popmenu(ModeMenuFacts{"t1", list, false, "Scanner"});
    // Signed out, the base mode loses its formatting detail and is disabled. Its check is off here
    // because the current mode is now t1, whose row carries it in the next assertion.
    EXPECT_EQ(signed_out.entries[0],
              (popmenu::Entry{popmenu::Kind::item, "mode:dictation", "Dictée", {}, false, false}));
    EXPECT_TRUE(signed_out.entries[1].checked);
    EXPECT_EQ(signed_out.entries[2], (popmenu::Entry{popmenu::Kind::button, "login", "Se connecter à Quorvel"}));
}

TEST(InsertMenu, FollowsTheSignInAndThePage) {
    // The cards are ignored while signed out: one disabled entry remains.
    EXPECT_EQ(lines(insert_menu(false, PageCards{{{"history", "Historique"}}})),
              (std::vector<std::string>{"guide-start|Configurer ce logiciel pour Quorvel (off)"}));
    EXPECT_EQ(lines(insert_menu(true, PageCards{{{"history#2", "Historique"}, {"notes", "Notes"}}})),
              (std::vector<std::string>{"guide-cards>Reconfigurer une carte", "  guide-card:history#2|Historique",
                                        "  guide-card:notes|Notes", "guide-start|Reconfigurer tout le logiciel"}));
    // A configured page without cards still gets the submenu, only empty.
    EXPECT_EQ(
        lines(insert_menu(true, PageCards{})),
        (std::vector<std::string>{"guide-cards>Reconfigurer une carte", "guide-start|Reconfigurer tout le logiciel"}));
    EXPECT_EQ(lines(insert_menu(true, PageNotConfigured{})),
              (std::vector<std::string>{"guide-start|Configurer ce logiciel pour Quorvel"}));
    EXPECT_EQ(lines(insert_menu(true, PageReload{})).size(), 1u);
}

// Prefixed ids give up what follows the colon, even when nothing does, and a card's "#" suffix is
// cut: "guide-card:history#3" gives "history". Matching is exact, so "Quit" is nothing, and
// neither is "guide-cards", which lacks the colon.
TEST(Classify, FixedIdsPrefixesAndTheRest) {
    struct Case {
        std::string_view id;
        Choice expected;
    };
    for (const auto& [id, expected] : std::vector<Case>{
             {"recording-cancel", Fixed{"recording-cancel"}},
             {"keys_forget", Fixed{"keys_forget"}},
             {"mode:t1", ModeChoice{"t1"}},
             {"mode:", ModeChoice{""}},
             {"guide-card:history#3", CardReconfigure{"history"}},
             {"guide-card:notes", CardReconfigure{"notes"}},
             {"account", Nothing{}},
             {"guide-cards", Nothing{}},
             {"Quit", Nothing{}},
         })
        EXPECT_EQ(classify(id), expected) << id;
}

}  // namespace
}  // namespace quorvel::menus
