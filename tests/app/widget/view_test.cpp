/*
 * Builds a widget view from hand-made inputs and checks the record the page would receive: its
 * keys, texts, panels and heights. Tests start from showing(), change a few input fields, then
 * call build() and read the view, or write it to JSON as well. The expected heights are plain sums
 * in points that share a few parts across tests: 94 for the pill, 6 for a gap and 58 for the fixed
 * part of a panel. Changing one of those measures in the widget therefore moves expectations in
 * several tests at once.
 */
#include "app/widget/view.hpp"

#include <gtest/gtest.h>

#include "app/widget/sizes.hpp"

namespace quorvel::widget {
namespace {

// Sets trusted as well as the phase, because inputs without it get the title "Accessibilité
// requise" whatever the test wants to see, as the end of PhaseTexts checks.
ViewInputs showing(Phase phase) {
    ViewInputs in;
    in.card.card.phase = std::move(phase);
    in.trusted = true;
    return in;
}

// Goes through the copying pair build() and to_json(), so the inputs can be used again afterwards.
json::OrderedJson as_json(const ViewInputs& in) { return to_json(build(in)); }

TEST(View, WritesItsThirtyTwoKeysInOrder) {
    // Comparing the whole list catches a key that is added, dropped or moved, which separate
    // lookups by name would not.
    const std::vector<std::string> keys = {
        "phase",     "title",        "message",     "text",          "trusted",      "recordingSeconds", "paused",
        "pausable",  "dossier",      "history",     "insertWaiting", "modeLabel",    "revision",         "retry",
        "alert",     "onNewDossier", "action",      "offer",         "consultation", "pageAudio",        "liveText",
        "menu",      "examButton",   "guide",       "reconfigure",   "missed",       "compact",          "actingFor",
        "pillWidth", "pillHeight",   "panelHeight", "statusHeight"};
    std::vector<std::string> written;
    // The view needs a name here: items() refers to the object it is called on, and a temporary
    // would be gone before the loop body ran.
    auto view = as_json(showing(Idle{}));
    for (const auto& [key, value] : view.items()) written.push_back(key);
    EXPECT_EQ(written, keys);
}

TEST(View, AnIdleViewAsThePageReadsIt) {
    auto in = showing(Idle{});
    in.card.card.revision = 7;
    // The comparison is on the exact text, so it also fixes that absent values are written as null
    // instead of being left out, and that sizes are written as decimals such as 336.0.
    EXPECT_EQ(json::dump(as_json(in)),
              R"({"phase":"idle","title":"Prêt","message":null,"text":null,"trusted":true,"recordingSeconds":null,)"
              R"("paused":false,"pausable":false,"dossier":null,"history":null,"insertWaiting":false,)"
              R"("modeLabel":"Dictée ▾","revision":7,"retry":false,"alert":false,"onNewDossier":false,)"
              R"("action":null,"offer":false,"consultation":null,"pageAudio":null,"liveText":null,"menu":null,)"
              R"("examButton":false,"guide":null,"reconfigure":[],"missed":null,"compact":false,"actingFor":null,)"
              R"("pillWidth":336.0,"pillHeight":94.0,"panelHeight":0.0,"statusHeight":36.0})");
}

TEST(View, PhaseTexts) {
    struct Row {
        Phase phase;
        std::string_view page, title;
        std::optional<std::string> message;
    };
    // Six different phases share the page name "busy" and differ by title alone. The two failures
    // that keep the text "Rapport" differ only in their message, yet get different titles, so the
    // title of such a card depends on the message too.
    const Row rows[] = {
        {Recording{TimePoint{}}, "recording", "Écoute", std::nullopt},
        {Transcribing{"Quorvel"}, "busy", "Transcription · Quorvel", std::nullopt},
        {Generating{"Lettre"}, "busy", "Rédaction · Lettre", std::nullopt},
        {Loading{"Chargement des modèles"}, "busy", "Chargement des modèles", std::nullopt},
        {Inserting{}, "busy", "Insertion…", std::nullopt},
        {SigningIn{}, "busy", "Connexion…", std::nullopt},
        {Done{"Inséré"}, "done", "Inséré", std::nullopt},
        {Notice{"Copié"}, "notice", "Copié", std::nullopt},
        {Failed{"Serveur injoignable", std::nullopt}, "failed", "Échec", "Serveur injoignable"},
        {Failed{"Délai dépassé", "Rapport"}, "failed", "\u26A0\uFE0F Rapport non inséré", "Délai dépassé"},
        {Failed{"12 champs remplis", "Rapport"}, "failed", "Texte en attente", "12 champs remplis"},
        {ExamReady{"IRM genou", "Prêt à dicter"}, "exam", "IRM genou", "Prêt à dicter"},
        {Offer{"Mise à jour", "Version 2"}, "offer", "Mise à jour", "Version 2"},
    };
    for (const auto& row : rows) {
        auto view = build(showing(row.phase));
        SCOPED_TRACE(row.title);
        EXPECT_EQ(view.phase, row.page);
        EXPECT_EQ(view.title, row.title);
        EXPECT_EQ(view.message, row.message);
    }
    // Inputs as constructed, without showing(), are not trusted, and the title then asks for the
    // accessibility permission.
    EXPECT_EQ(build(ViewInputs{}).title, "Accessibilité requise");
}

// The card holds both the kept text and an edit not yet sent; the view must carry the first. Such
// a card is also wider than the idle pill, 400 against 336.
TEST(View, APendingTextCardShowsTheKeptTextNotTheUnsentEdit) {
    auto in = showing(Failed{"Texte collé d'un bloc", "Rapport"});
    in.card.card.pending_edit = "Rapport corrigé";
    auto view = build(in);
    EXPECT_EQ(view.text, "Rapport");
    EXPECT_TRUE(view.alert);
    EXPECT_EQ(view.pill_width, 400);
}

// The same pending retry is set on both cards, so the phase alone decides whether the view offers
// it.
TEST(View, RetryShowsOnlyOnAPlainFailure) {
    auto failure = showing(Failed{"Serveur injoignable", std::nullopt});
    failure.card.retry_pending = true;
    EXPECT_TRUE(build(failure).retry);
    auto idle = showing(Idle{});
    idle.card.retry_pending = true;
    EXPECT_FALSE(build(idle).retry);
}

TEST(View, TheCardActionShowsOnlyOnOffersAndFailures) {
    // Only the first pair spells out its type: the element type of the list is deduced from it,
    // and the braces that follow are converted to it.
    for (auto [phase, shown] : {std::pair<Phase, bool>{Offer{"a", "b"}, true},
                                {Failed{"a", std::nullopt}, true},
                                {Done{"a"}, false},
                                {Idle{}, false}}) {
        auto in = showing(phase);
        in.card.card.action = CardAction{"update-install", "Installer"};
        EXPECT_EQ(build(in).action.has_value(), shown) << page_name(phase);
    }
    auto in = showing(Offer{"a", "b"});
    in.card.card.action = CardAction{"update-install", "Installer"};
    EXPECT_EQ(json::dump(as_json(in)["action"]), R"({"id":"update-install","label":"Installer"})");
}

// Several tests count on this menu being 238 high. That is 2 more than a screen of 384 leaves for
// a panel, so adding or removing an entry changes their expected numbers.
popmenu::PopMenu modes_menu() {
    using popmenu::Kind;
    return {"Modes",
            {{Kind::header, std::nullopt, "Modèles", std::nullopt},
             {Kind::action, "a", "A", std::nullopt},
             {Kind::action, "b", "B", std::nullopt},
             {Kind::action, "c", "C", std::nullopt},
             {Kind::button, "web", "Ouvrir", std::nullopt}}};
}

TEST(View, AnOpenMenuHidesHistoryAndPageAudioWhileIdle) {
    auto in = showing(Idle{});
    in.menu = modes_menu();
    in.history = json::OrderedJson{{"days", json::OrderedJson::array()}};
    in.page_audio = PageAudioInput{{{"state", "found"}}, true};
    auto view = build(in);
    ASSERT_TRUE(view.menu);
    EXPECT_FALSE(view.history || view.page_audio);
    EXPECT_EQ(view.panel_height, 238);

    // Only the phase changes; the menu is still in the inputs. A finished card drops it, and the
    // history it was hiding comes back at its full 440.
    in.card.card.phase = Done{"Inséré"};
    view = build(in);
    EXPECT_FALSE(view.menu);
    EXPECT_TRUE(view.history);
    EXPECT_EQ(view.panel_height, 440);
}

// Compares the two ways of producing the record: build() with to_json(), which copy, and
// build_taking() with to_json_taking(), which may move the panels' JSON out. It checks that they
// agree, not which panel wins, so a panel missing from both passes.
TEST(View, TakingThePanelsJsonWritesTheSameRecordAndKeepsTheChoices) {
    ConsultationInput consultation;
    consultation.view = {{"label", "#3 Genou"}, {"notes", json::OrderedJson::array({"note"})}};
    consultation.notes = 1;
    consultation.expanded = true;
    struct Case {
        const char* what;
        Phase phase;
        bool history;
    };
    for (const auto& [what, phase, history] :
         {Case{"history", Idle{}, true}, Case{"consultation", Idle{}, false}, Case{"recording", Recording{}, false}}) {
        auto in = showing(phase);
        if (history) in.history = json::OrderedJson{{"items", json::OrderedJson::array({{{"id", "r1"}}})}};
        in.consultation = consultation;
        in.page_audio = PageAudioInput{{{"state", "found"}}, true};
        // The copy must be built first, since taking may leave the inputs without their panel
        // JSON.
        auto copied = build(in);
        auto taken = build_taking(in);
        EXPECT_EQ(in.consultation->notes, 1u) << what;
        // The JSON is taken out of the view before the checks below, so they also prove that a
        // panel still counts as present once its content has been moved away.
        EXPECT_EQ(json::dump(to_json_taking(taken)), json::dump(to_json(copied))) << what;
        EXPECT_EQ(bool(taken.history), bool(copied.history)) << what;
        EXPECT_EQ(bool(taken.consultation), bool(copied.consultation)) << what;
        EXPECT_EQ(bool(taken.page_audio), bool(copied.page_audio)) << what;
    }
}

// An empty menu takes 58, the five entries of modes_menu() add 180, and twelve items with
// subtitles stop at 440, the height the history has too. The separator shows the defaults of an
// entry: not checked, but enabled.
TEST(View, MenuHeight) {
    using popmenu::Kind;
    EXPECT_EQ(popmenu::height(modes_menu()), 238);
    EXPECT_EQ(popmenu::height({"Vide", {}}), 58);
    popmenu::PopMenu long_menu{"Modèles", std::vector<popmenu::Entry>(12, {Kind::item, "x", "Lettre", "sous-titre"})};
    EXPECT_EQ(popmenu::height(long_menu), 440);
    EXPECT_EQ(json::dump(popmenu::to_json(popmenu::PopMenu{"M", {{Kind::separator, std::nullopt, "", std::nullopt}}})),
              R"({"title":"M","entries":[{"kind":"separator","id":null,"label":"","sub":null,)"
              R"("checked":false,"enabled":true}]})");
}

// Expanded but without notes, report or draft, so an idle view shows no panel for it until a test
// adds one of these.
ConsultationInput expanded_consultation() {
    ConsultationInput consultation;
    consultation.view = {{"label", "Mme Durand"}};
    consultation.label = "Mme Durand";
    consultation.expanded = true;
    return consultation;
}

TEST(View, ConsultationPanelRows) {
    struct Row {
        std::string_view name;
        ConsultationInput consultation;
        bool recording;
        double height;
    };
    auto open_report = expanded_consultation();
    open_report.report_open = true;
    open_report.notes = 3;
    open_report.added_open = true;
    open_report.pending_cards = 1;
    // Copied after the fields above are set, so the two rows differ only by the note being edited,
    // which adds 114: 650 becomes 764.
    auto editing = open_report;
    editing.editing_note = true;
    auto draft = expanded_consultation();
    draft.draft = true;
    // A report_open of false differs from one left unset: it stands for a report that is there but
    // closed, which is enough to show the panel.
    auto closed_report = expanded_consultation();
    closed_report.report_open = false;
    const Row rows[] = {
        {"open report, notes unfolded", open_report, false, 5 * 6 + 562 + 58},
        {"a note being edited", editing, false, 5 * 6 + 562 + 114 + 58},
        {"empty draft", draft, false, 46 + 58},
        {"recording into a draft", draft, true, 46 + 58},
        {"closed report", closed_report, false, 66 + 58},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The height is asked for directly and again through build(). No screen is set, so the
        // view must not shorten it.
        EXPECT_EQ(consultation_panel_height(row.consultation, row.recording), row.height);
        // Both arms are wrapped in Phase because the conditional operator needs one common type.
        auto in = showing(row.recording ? Phase(Recording{TimePoint{}}) : Phase(Idle{}));
        in.consultation = row.consultation;
        auto view = build(in);
        EXPECT_TRUE(view.consultation);
        EXPECT_EQ(view.panel_height, row.height);
    }
}

// The panel gets what the screen leaves after a margin of 48, the pill's 94 and a gap of 6. On a
// screen of 768 that is 620, so the panel of 764 is cut and the whole widget measures 720. A live
// text of 124 and its own gap of 6 bring the panel down to 490, and the total stays 720. It never
// goes below 46 + 58 = 104: a screen of 200 would leave 52, so there the widget exceeds the space.
TEST(View, OnAShortScreenTheConsultationPanelGivesUpHeightAndThePillStaysWhole) {
    // The tallest panel: an open report, the notes unfolded, four cards and a note being edited.
    auto tallest = expanded_consultation();
    tallest.report_open = true;
    tallest.notes = 3;
    tallest.added_open = true;
    tallest.pending_cards = 1;
    tallest.editing_note = true;
    auto short_one = expanded_consultation();
    short_one.report_open = false;
    const std::string long_live_text(200, 'l');  // Six rows of the status line: 124 points.
    struct Row {
        std::string_view name;
        std::optional<double> screen_height;
        ConsultationInput consultation;
        std::optional<std::string> live_text;
        double panel_height;
        double visible_height;
    };
    const Row rows[] = {
        {"a screen tall enough", 1080, tallest, std::nullopt, 764, 94 + 6 + 764},
        {"a screen that cannot be read", std::nullopt, tallest, std::nullopt, 764, 94 + 6 + 764},
        {"a laptop screen", 768, tallest, std::nullopt, 768 - 48 - 100, 768 - 48},
        {"the same laptop at scale 2", 384, tallest, std::nullopt, 384 - 48 - 100, 384 - 48},
        {"a long live text above the pill", 768, tallest, long_live_text, 768 - 48 - 100 - 130, 768 - 48},
        {"a panel that fits", 768, short_one, std::nullopt, 66 + 58, 94 + 6 + 66 + 58},
        {"a screen too short for one row", 200, tallest, std::nullopt, 46 + 58, 94 + 6 + 46 + 58},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Live text is shown only while recording, so a row that has one needs that phase for its
        // height to count.
        auto in = showing(row.live_text ? Phase(Recording{TimePoint{}}) : Phase(Idle{}));
        in.live_text = row.live_text;
        in.consultation = row.consultation;
        // A row without a height leaves the screen unset, and the panel then keeps its full
        // height.
        if (row.screen_height) in.screen = Rect{0, 0, 1366, *row.screen_height};
        auto view = build(in);
        ASSERT_TRUE(view.consultation);
        EXPECT_EQ(view.panel_height, row.panel_height);
        EXPECT_EQ(view.pill_height, 94);
        EXPECT_EQ(visible_size(view).height, row.visible_height);
    }
}

// With the same 48 and 100 taken off, a screen of 768 leaves 620 and the history keeps its 440,
// while 512 leaves 364 and 384 leaves 236. The page audio stays at 142 even where only 52 is left.
TEST(View, OnAShortScreenTheHistoryAndTheMenuGiveUpHeightButThePageAudioDoesNot) {
    auto history = showing(Idle{});
    history.history = json::OrderedJson::object();
    auto menu = showing(Idle{});
    menu.menu = modes_menu();
    auto page_audio = showing(Idle{});
    page_audio.page_audio = PageAudioInput{json::OrderedJson::object(), true};
    struct Row {
        std::string_view name;
        ViewInputs in;
        double screen_height;
        double panel_height;
    };
    const Row rows[] = {
        {"the history on a laptop screen", history, 768, 440},
        {"the history at scale 1.5", history, 512, 512 - 48 - 100},
        {"the history at scale 2", history, 384, 384 - 48 - 100},
        {"the menu at scale 2", menu, 384, 384 - 48 - 100},
        {"the menu on a screen too short for one row", menu, 200, 46 + 58},
        {"the page audio, whose player does not scroll", page_audio, 200, 142},
    };
    // Each row is copied because the screen is written into its inputs and the table is const.
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        row.in.screen = Rect{0, 0, 1366, row.screen_height};
        EXPECT_EQ(build(row.in).panel_height, row.panel_height);
    }
}

TEST(View, TheConsultationPanelNeedsContentAndRoom) {
    auto in = showing(Idle{});
    in.consultation = expanded_consultation();
    EXPECT_FALSE(build(in).consultation) << "nothing to show in a saved, empty consultation";
    in.consultation->notes = 1;
    EXPECT_TRUE(build(in).consultation);
    in.history = json::OrderedJson::object();
    EXPECT_FALSE(build(in).consultation);
    // The history is cleared first, so that the failed phase is the only reason left for the panel
    // to be absent. The dossier still counts the one note.
    in.history.reset();
    in.card.card.phase = Failed{"Échec", std::nullopt};
    EXPECT_FALSE(build(in).consultation);
    auto dossier = build(in).dossier;
    ASSERT_TRUE(dossier);
    EXPECT_EQ(dossier->items, 1);
}

// Both results count 16 points for each row beyond the allowed number; the first stops at the
// given limit and the second does not. A row holds 52 characters: 53 and 156 of them on two lines
// make 2 + 3 = 5 rows, one over the four allowed, hence 16. Thirty full rows are 26 over, which is
// 416, cut to 260 in the first.
TEST(View, MessageExtraRows) {
    struct Row {
        std::string text;
        std::pair<double, double> extra;
    };
    const Row rows[] = {
        {"une ligne", {0, 0}},
        {"1\n2\n3\n4\n5\n6", {32, 32}},
        {"1\n2\n3\n4\n", {16, 16}},  // A trailing line break is one more, empty line.
        {std::string(105, 'a'), {0, 0}},
        {std::string(53, 'e') + "\n" + std::string(156, 'e'), {16, 16}},
        {std::string(20 * 52, 'a'), {256, 256}},
        {std::string(30 * 52, 'a'), {260, 416}},
    };
    for (const auto& row : rows) EXPECT_EQ(message_extra(row.text, 4, 260), row.extra) << row.text.size();
    std::string accents;
    for (int i = 0; i < 52; ++i) accents += "é";
    // Each accented letter takes two bytes in UTF-8, so counting bytes would give 104, two rows
    // and 32.
    EXPECT_EQ(message_extra(accents, 0, 100).second, 16) << "characters, not bytes";
}

TEST(View, CardHeights) {
    EXPECT_EQ(build(showing(Failed{"1\n2\n3\n4\n5\n6", "Rapport"})).pill_height, 332);
    EXPECT_EQ(build(showing(Failed{"Échec", std::nullopt})).pill_height, 132);
    EXPECT_EQ(build(showing(Offer{"a", "b"})).pill_height, 132);
    EXPECT_EQ(build(showing(Done{"Inséré"})).pill_height, 94);
    // Cards without kept text hold two lines of their message and grow by 16 points a further line.
    const std::string three_rows(110, 'x');
    EXPECT_EQ(build(showing(Failed{three_rows, std::nullopt})).pill_height, 148);
    EXPECT_EQ(build(showing(Failed{"a\nb\nc\nd", std::nullopt})).pill_height, 164);
    EXPECT_EQ(build(showing(ExamReady{"IRM", three_rows})).pill_height, 148);
    EXPECT_EQ(build(showing(Offer{"2.4.0", three_rows})).pill_height, 148);
    // Forty rows are 38 too many, or 608 points, so the growth stops at 260.
    EXPECT_EQ(build(showing(Failed{std::string(40 * 52, 'x'), std::nullopt})).pill_height, 132 + 260);

    // A radiology card takes the compact form: although it keeps a text, it has the 132 of a plain
    // failure.
    auto radiology = showing(Failed{"Échec", "Rapport"});
    radiology.card.card.radiology = true;
    auto compact = build(radiology);
    EXPECT_TRUE(compact.compact);
    EXPECT_EQ(compact.pill_height, 132);

    auto missed = showing(Failed{"Champs manquants", std::nullopt});
    missed.card.retry_pending = true;
    // Six fields are missed but the card makes room for four rows of 64, and with none it still
    // keeps one: 124 + 64 = 188. The missed fields also replace the title and hide the pending
    // retry.
    missed.missed = MissedInput{{{"title", "3 champs non remplis"}}, "3 champs non remplis", 6};
    auto view = build(missed);
    EXPECT_EQ(view.pill_height, 124 + 64 * 4);
    EXPECT_FALSE(view.retry);
    EXPECT_EQ(view.title, "3 champs non remplis");
    missed.missed->fields = 0;
    EXPECT_EQ(build(missed).pill_height, 188);
}

// A title fits one row up to 40 characters, and one more raises the height from 36 to 44. A live
// text is measured instead of the title when there is one: 18 a row plus 16, so three rows give
// 70, with 36 as the least and fourteen rows as the most.
TEST(View, StatusHeights) {
    struct Row {
        std::optional<std::string> live;
        std::string title;
        double height;
    };
    const Row rows[] = {
        {std::nullopt, "Prêt", 36},
        {std::nullopt, std::string(40, 't'), 36},
        {std::nullopt, std::string(41, 't'), 44},
        {std::nullopt, std::string(100, 't'), 59},
        {"   court   ", std::string(100, 't'), 36},
        {std::string(41, 'l'), "", 52},
        {std::string(102, 'l'), "", 70},
        {std::string(1000, 'l'), "", 18 * 14 + 16},
    };
    for (const auto& row : rows) {
        // The view borrows the characters of the row, which outlives the call.
        auto live = row.live ? std::optional<std::string_view>(*row.live) : std::nullopt;
        EXPECT_EQ(status_height(live, row.title), row.height) << row.title.size();
    }
}

TEST(View, LiveTextShowsOnlyWhileRecording) {
    auto in = showing(Recording{TimePoint{}});
    in.live_text = std::string(41, 'l');
    in.take = TakeInput{12, true, true};
    auto view = build(in);
    EXPECT_EQ(view.status_height, 52);
    EXPECT_EQ(view.recording_seconds, 12);
    EXPECT_TRUE(view.paused && view.pausable);
    // The take and the live text stay in the inputs; leaving the recording phase is what removes
    // them from the view.
    in.card.card.phase = Done{"Inséré"};
    view = build(in);
    EXPECT_FALSE(view.live_text);
    EXPECT_FALSE(view.recording_seconds);
    EXPECT_FALSE(view.paused || view.pausable);
}

// The status line counts only where it is visible: the loading card adds its 36 and a gap of 6,
// the idle ones do not. The guide adds 138 with no gap, while the menu adds its 238 and a gap.
TEST(View, VisibleSize) {
    EXPECT_EQ(visible_size(build(showing(Loading{"Chargement"}))), (Size{336, 94 + 36 + 6}));
    auto guide = showing(Idle{});
    guide.guide = GuideInput{{{"text", "Configurer"}}, true};
    EXPECT_EQ(visible_size(build(guide)), (Size{336, 94 + 138}));
    auto offer_with_menu = showing(Idle{});
    offer_with_menu.menu = modes_menu();
    EXPECT_EQ(visible_size(build(offer_with_menu)), (Size{336, 94 + 238 + 6}));
}

}  // namespace
}  // namespace quorvel::widget
