// Transitions and check-and-stores racing on threads; meant to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/widget/card.hpp"
#include "app/widget/widget_fixture.hpp"

namespace quorvel::widget {
namespace {

using CardThreads = testing::WidgetTest;

// Enough turns for the threads to overlap at many different points; the tests hold for whatever
// interleaving occurs.
constexpr int rounds = 2000;

// Numbered, so that a text tells which card it belongs to.
std::string kept_text(int i) { return "rapport " + std::to_string(i); }

TEST_F(CardThreads, AnEditNeverLandsOnTheNextCard) {
    std::atomic<bool> done{false};
    std::thread shower([&] {
        for (int i = 0; i < rounds; ++i) set_phase(app, Failed{"Insertion impossible", kept_text(i)});
        done = true;
    });
    // Phase and revision come from one copy of the card, so they belong together. Before the first
    // failure is shown there is nothing to edit and the result is false.
    auto edit_what_is_seen = [&] {
        auto seen = card(app).card;
        const auto* failed = std::get_if<Failed>(&seen.phase);
        return failed && edit_pending(app, seen.revision, "corrigé : " + *failed->text);
    };
    while (!done) {
        edit_what_is_seen();
        auto now = card(app).card;
        // The edit quotes the text it was made from. If the check and the store were separate
        // steps, « corrigé : rapport 4 » could end up on the card of « rapport 5 ».
        if (now.pending_edit) {
            ASSERT_EQ(*now.pending_edit, "corrigé : " + *std::get<Failed>(now.phase).text) << "at " << now.revision;
        }
    }
    shower.join();
    // With the other thread joined, nothing can outdate the revision any more, so this edit has to
    // succeed, on « rapport 1999 ».
    EXPECT_TRUE(edit_what_is_seen());
    EXPECT_EQ(pending_text(app), "corrigé : " + kept_text(rounds - 1));
}

TEST_F(CardThreads, ADismissalNeverReplacesACardShownMeanwhile) {
    std::atomic<bool> done{false};
    std::thread dismisser([&] {
        while (!done) {
            auto seen = card(app).card;
            // The failure may go up between the copy and this call; the revision check must then
            // refuse the Idle.
            if (std::holds_alternative<Offer>(seen.phase)) set_phase_if_current(app, seen.revision, Idle{});
        }
    });
    for (int i = 0; i < rounds; ++i) {
        set_phase(app, Offer{"Mise à jour", "Version 2"});
        set_phase(app, Failed{"Insertion impossible", kept_text(i)});
        ASSERT_EQ(pending_text(app), kept_text(i));
    }
    done = true;
    dismisser.join();
}

TEST_F(CardThreads, OneOfManyRacingMessagesWins) {
    constexpr int threads = 8;
    for (int round = 0; round < 50; ++round) {
        set_phase(app, Idle{});
        std::atomic<int> won{0};
        std::vector<std::thread> racers;
        for (int t = 0; t < threads; ++t)
            racers.emplace_back([&, t] {
                // Loading is not free, so the first message to land shuts out the other seven.
                // With a Notice, which is free, several could win in turn.
                if (set_phase_if_free(app, Loading{"tâche " + std::to_string(t)})) ++won;
            });
        for (auto& racer : racers) racer.join();
        ASSERT_EQ(won, 1);
    }
}

}  // namespace
}  // namespace quorvel::widget
