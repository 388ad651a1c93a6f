/*
 * Pins down when the widget's card may be replaced or changed, and what goes with it when it is.
 * set_phase replaces it unconditionally, set_phase_if_free only when the card counts as free, and
 * set_phase_if_current only when the caller still names the card on show. The revision ties these
 * together: a replacement raises it while a new message on the same failure does not, so an old
 * number means that another card has come up. Tests act on the fixture's app and read the result
 * back from the card, or count the views once the posted work has run.
 */
#include "app/widget/card.hpp"

#include <gtest/gtest.h>

#include "app/widget/popmenu.hpp"
#include "app/widget/widget_fixture.hpp"

namespace quorvel::widget {
namespace {

using CardTest = testing::WidgetTest;

// The second string is the kept text. Having one is what turns a failure into a pending text,
// which messages may not replace and which can be edited.
const Phase pending_card = Failed{"Rien n'a été écrit : le champ a disparu", "Rapport complet"};

TEST_F(CardTest, AFreshAgentIsIdleAtRevisionZero) {
    auto now = card(app);
    EXPECT_EQ(now.card.phase, Phase(Idle{}));
    EXPECT_EQ(now.card.revision, 0u);
    EXPECT_FALSE(now.retry_pending);
    // Idle over Idle still counts as a replacement: the revision goes from 0 to 1 although the
    // phase stays equal.
    set_phase(app, Idle{});
    EXPECT_EQ(revision(app), 1u);
}

TEST_F(CardTest, TransientMessagesReplaceOnlyFreeCards) {
    struct Row {
        std::string_view name;
        Phase start;
        bool retry;
        bool replaced;
    };
    // A refusal comes from the phase or from a kept retry. The last two rows repeat phases that
    // are replaced further up without a retry, so only the retry can explain their refusal.
    const Row rows[] = {
        {"idle", Idle{}, false, true},
        {"signing in", SigningIn{}, false, true},
        {"notice", Notice{"Copié"}, false, true},
        {"done", Done{"Inséré"}, false, true},
        {"plain failure", Failed{"Échec", std::nullopt}, false, true},
        {"exam offer", ExamReady{"Examen", "IRM"}, false, true},
        {"recording", Recording{TimePoint{}}, false, false},
        {"transcribing", Transcribing{"mock"}, false, false},
        {"generating", Generating{"Lettre"}, false, false},
        {"loading", Loading{"Chargement"}, false, false},
        {"inserting", Inserting{}, false, false},
        {"pending text", pending_card, false, false},
        {"retry in idle", Idle{}, true, false},
        {"retry on its failure", Failed{"Échec", std::nullopt}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_phase(app, row.start);
        // The retry is kept once the start card is up, so that putting up that card cannot drop it
        // before the message is tried.
        if (row.retry) kept->keep_retry();
        // Read after the start card is up: an accepted message must add exactly 1 and a refused
        // one 0, so a refusal leaves revisions read earlier valid.
        auto before = revision(app);
        EXPECT_EQ(set_phase_if_free(app, Notice{"Connecté"}), row.replaced);
        auto after = card(app).card;
        EXPECT_EQ(after.phase, row.replaced ? Phase(Notice{"Connecté"}) : row.start);
        EXPECT_EQ(after.revision, before + (row.replaced ? 1 : 0));
    }
}

// A card with everything that can belong to it.
void dress(App& app) {
    with_card(app, [](Card& card) {
        card.pending_edit = "texte corrigé";
        card.pending_report_id = "report-1";
        card.pending_link_id = "link-1";
        card.radiology = true;
        card.action = CardAction{"accessibility", "Autoriser"};
    });
}

TEST_F(CardTest, ReplacingACardForgetsAllThatBelongedToIt) {
    set_phase(app, Idle{});
    dress(app);
    set_phase(app, Done{"Inséré"});
    auto now = card(app).card;
    EXPECT_FALSE(now.pending_edit || now.pending_report_id || now.pending_link_id || now.action);
    EXPECT_FALSE(now.radiology);
    // Two set_phase calls, the Idle one included. The changes made in dress through with_card do
    // not count as replacements.
    EXPECT_EQ(kept->replaced, 2);
}

// Unlike set_phase, a transient message drops only the edit and the action. The ids and the
// radiology flag survive it, and the card parts hear of a message instead of a replacement.
TEST_F(CardTest, AMessageKeepsTheKeptTextsIdsAndSize) {
    set_phase(app, Idle{});
    dress(app);
    ASSERT_TRUE(set_phase_if_free(app, Notice{"Copié"}));
    auto now = card(app).card;
    EXPECT_FALSE(now.pending_edit || now.action);
    EXPECT_EQ(now.pending_report_id, "report-1");
    EXPECT_EQ(now.pending_link_id, "link-1");
    EXPECT_TRUE(now.radiology);
    EXPECT_EQ(kept->messages, 1);
}

TEST_F(CardTest, OnlyAChangeAwayFromIdleClosesTheMenu) {
    popmenu::open(app, {"Modes", {}});
    // Idle to Idle is no change away from idle, so the menu opened just before has to survive it.
    set_phase(app, Idle{});
    EXPECT_TRUE(popmenu::current(app));
    ASSERT_TRUE(set_phase_if_free(app, Notice{"Copié"}));
    EXPECT_TRUE(popmenu::current(app)) << "a transient message leaves the menu open";
    set_phase(app, Recording{clock.now()});
    EXPECT_FALSE(popmenu::current(app));
}

// A menu that the doctor opened while a card was going up, just before it took the phase, goes with the idle pill.
TEST_F(CardTest, AChangeAwayFromIdleClosesAMenuOpenedAsItWasMade) {
    // Stands in for the doctor's click: forget is called in the middle of a transition, so the
    // menu opens after the transition has begun. It passes only if the menu is closed after the
    // parts have been told.
    struct OpensTheMenu final : CardPart {
        explicit OpensTheMenu(App& app) : app(app) {}
        void forget(Change) override {
            if (armed) popmenu::open(app, {"Modes", {}});
        }
        App& app;
        // Off until the test arms it, so that only the transitions under test open a menu.
        bool armed = false;
    };
    auto opener = std::make_shared<OpensTheMenu>(app);
    widget.add_card_part(opener);
    opener->armed = true;
    set_phase(app, Recording{clock.now()});
    EXPECT_FALSE(popmenu::current(app)) << "set_phase";
    // Disarmed for the return to idle, which would otherwise leave a menu open before the second
    // half starts.
    opener->armed = false;
    set_phase(app, Idle{});
    auto shown = revision(app);
    opener->armed = true;
    EXPECT_TRUE(set_phase_if_current(app, shown, Done{"Rapport inséré"}));
    EXPECT_FALSE(popmenu::current(app)) << "set_phase_if_current";
}

TEST_F(CardTest, AnEditLandsOnlyOnTheCardItWasTypedInto) {
    set_phase(app, pending_card);
    auto shown = revision(app);
    // One less than the revision on show stands for an editor that still belongs to the card
    // before. The edit is refused and the text stays as it was.
    EXPECT_FALSE(edit_pending(app, shown - 1, "ancienne carte"));
    EXPECT_EQ(pending_text(app), "Rapport complet");
    EXPECT_TRUE(edit_pending(app, shown, "Rapport corrigé"));
    EXPECT_EQ(pending_text(app), "Rapport corrigé");

    set_phase(app, Failed{"Encore", "Autre rapport"});
    // The new card has a kept text too, so only the outdated revision can cause this refusal.
    EXPECT_FALSE(edit_pending(app, shown, "tapé dans la carte précédente"));
    EXPECT_EQ(pending_text(app), "Autre rapport");

    set_phase(app, Done{"Inséré"});
    // The revision is the current one here; the edit fails because a Done card has no text to
    // edit.
    EXPECT_FALSE(edit_pending(app, revision(app), "pas de carte"));
    EXPECT_EQ(pending_text(app), std::nullopt);
}

TEST_F(CardTest, ADecisionOnAnOlderCardIsRefused) {
    set_phase(app, Offer{"Mise à jour", "Version 2"});
    auto seen = revision(app);
    set_phase(app, Failed{"Insertion impossible", "Rapport"});  // A task shows its card meanwhile.
    // The revision was read from the offer. Accepting it now would dismiss a report that the user
    // has not seen yet.
    EXPECT_FALSE(set_phase_if_current(app, seen, Idle{}));
    EXPECT_EQ(pending_text(app), "Rapport");
    EXPECT_TRUE(set_phase_if_current(app, revision(app), Idle{}));
    EXPECT_EQ(card(app).card.phase, Phase(Idle{}));
}

TEST_F(CardTest, ACardMessageChangesInPlaceOnlyOnAFailure) {
    set_phase(app, Done{"Inséré"});
    set_card_action(app, {"update-install", "Installer"});
    // The revision is right but the phase is Done, so neither the message nor the action may
    // change.
    EXPECT_FALSE(update_card_message(app, revision(app), "Nouveau", std::nullopt));
    EXPECT_EQ(card_action(app), (CardAction{"update-install", "Installer"}));
    EXPECT_EQ(card_message(app), std::nullopt);

    set_phase(app, Failed{"Extension ancienne", std::nullopt});
    auto shown = revision(app);
    EXPECT_TRUE(update_card_message(app, shown, "Mettez à jour", CardAction{"extension-update", "Mettre à jour"}));
    EXPECT_EQ(card_message(app), "Mettez à jour");
    EXPECT_EQ(card_action(app), (CardAction{"extension-update", "Mettre à jour"}));
    // Whoever read the revision before the new wording can still act on this card.
    EXPECT_EQ(revision(app), shown) << "the same card keeps its revision";

    set_phase(app, Failed{"Collage non confirmé", "le texte"});  // Another card came meanwhile.
    // Both cards are failures, so it is the old revision that protects the newer message.
    EXPECT_FALSE(update_card_message(app, shown, "Autorisation accordée", std::nullopt));
    EXPECT_EQ(card_message(app), "Collage non confirmé");
}

TEST_F(CardTest, EditingIsOfferedOnlyOnAPendingTextCard) {
    set_phase(app, Failed{"Échec", std::nullopt});
    begin_editing(app);
    EXPECT_FALSE(holds_keyboard());
    set_phase(app, pending_card);
    begin_editing(app);
    EXPECT_TRUE(holds_keyboard());
}

TEST_F(CardTest, TheChipRefreshesAnIdleWidgetOnlyForARealChange) {
    set_phase(app, Idle{});
    // Runs the queued work before counting, since a refresh only shows as a view once the main
    // thread has built it.
    auto views = [&] {
        shell.run_posted();
        return this->views().size();
    };
    auto start = views();
    set_chip_width(app, "Dictée ▾", 80);
    EXPECT_EQ(views(), start + 1) << "the first measure";
    set_chip_width(app, "Dictée ▾", 80.4);
    // A change of 0.4 points is too small to be worth a view, while the 81.0 below is. A new label
    // at an unchanged width also counts as a real change.
    EXPECT_EQ(views(), start + 1);
    set_chip_width(app, "Dictée ▾", 81.0);
    EXPECT_EQ(views(), start + 2);
    set_chip_width(app, "Lettre ▾", 81.0);
    EXPECT_EQ(views(), start + 3);
    set_phase(app, Recording{clock.now()});
    // Counted afresh, so that the view queued by the change to Recording is not put down to the
    // chip.
    start = views();
    set_chip_width(app, "Dictée ▾", 120);
    EXPECT_EQ(views(), start);
    // No view was sent, yet the new measure is stored for later.
    EXPECT_EQ(agent.chip.get(), (std::pair<std::string, double>{"Dictée ▾", 120}));
}

TEST(InsertionAlert, ClassifiesFailureMessages) {
    using Alert = std::optional<std::pair<std::string, std::string>>;
    const std::string check = "\u26A0\uFE0F Rapport à vérifier", partial = "\u26A0\uFE0F Rapport inséré en partie",
                      missing = "\u26A0\uFE0F Rapport non inséré";
    // Order matters where a message fits several rows: a granted permission gives no alert even
    // with « non confirmé » in it, and « non confirmé » wins over « en partie ». The « Rien n'a
    // été écrit : » prefix is cut and the rest gets a capital, accented letters included; an empty
    // rest is allowed. A failure with no known wording counts as not inserted.
    const std::pair<std::string, Alert> rows[] = {
        {"Autorisation accordée, mais non confirmé", std::nullopt},
        {"12 champs remplis", std::nullopt},
        {"Mapping \U0001F7E3 actif", std::nullopt},
        {"Texte collé d'un bloc", Alert{{check, "Texte collé d'un bloc"}}},
        {"Insertion non confirmé, en partie", Alert{{check, "Insertion non confirmé, en partie"}}},
        {"Les autres champs sont remplis", Alert{{partial, "Les autres champs sont remplis"}}},
        {"Rien n'a été écrit : éditeur fermé", Alert{{missing, "Éditeur fermé"}}},
        {"Rien n'a été écrit : ", Alert{{missing, ""}}},
        {"Délai dépassé", Alert{{missing, "Délai dépassé"}}},
    };
    for (const auto& [message, alert] : rows) EXPECT_EQ(insertion_alert(message), alert) << message;
}

}  // namespace
}  // namespace quorvel::widget
