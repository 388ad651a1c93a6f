/*
 * Checks the classification that the card and the page rely on: whether a message may replace a
 * phase, and the names it has for the page and for the log. Several phases share the page name
 * "busy" while each row has its own log name. Equality is checked as well, since a kept text is
 * part of what a failure is.
 */
#include "app/widget/phase.hpp"

#include <gtest/gtest.h>

namespace quorvel::widget {
namespace {

struct PhaseRow {
    Phase phase;
    bool free;
    std::string_view page;
    std::string_view log;
};

TEST(Phase, FreePhasesAndNames) {
    // Failed stands here twice because its kept text decides: without one it is free, with one it
    // is not and is logged as "pending-text", though the page sees "failed" both times.
    const PhaseRow rows[] = {
        {Idle{}, true, "idle", "idle"},
        {Recording{TimePoint{}}, false, "recording", "recording"},
        {Transcribing{"Quorvel"}, false, "busy", "transcribing"},
        {Generating{"Compte rendu"}, false, "busy", "generating"},
        {Loading{"Chargement"}, false, "busy", "loading"},
        {Inserting{}, false, "busy", "inserting"},
        {SigningIn{}, true, "busy", "signing-in"},
        {Done{"Inséré"}, true, "done", "done"},
        {Notice{"Note ajoutée"}, true, "notice", "notice"},
        {Failed{"Échec réseau", std::nullopt}, true, "failed", "failed"},
        {Failed{"Rien n'a été écrit", "Le rapport"}, false, "failed", "pending-text"},
        {ExamReady{"Examen", "Prêt"}, true, "exam", "exam-ready"},
        {Offer{"Mise à jour", "Version 2"}, true, "offer", "offer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.log);
        EXPECT_EQ(is_free(row.phase), row.free);
        EXPECT_EQ(page_name(row.phase), row.page);
        EXPECT_EQ(log_name(row.phase), row.log);
    }
}

TEST(Phase, FailuresAreEqualOnlyWithTheSameKeptText) {
    EXPECT_EQ(Phase(Failed{"a", std::nullopt}), Phase(Failed{"a", std::nullopt}));
    // An empty kept text is still a kept text, and differs from having none.
    EXPECT_NE(Phase(Failed{"a", std::nullopt}), Phase(Failed{"a", ""}));
    EXPECT_NE(Phase(Failed{"a", "x"}), Phase(Failed{"a", "y"}));
    // The same words in another kind of phase make another phase.
    EXPECT_NE(Phase(Done{"a"}), Phase(Notice{"a"}));
}

}  // namespace
}  // namespace quorvel::widget
