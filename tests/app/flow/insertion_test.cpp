// Insertions and their cards, the inline dictation into a card, and the report key, through a whole agent.
#include <memory>

#include "app/consultation/consultation.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/ehr_guide/ehr_guide.hpp"
#include "app/reports/reports.hpp"
#include "app/widget/commands.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/seams.hpp"
#include "base/log.hpp"
#include "flow_fixture.hpp"

namespace quorvel::testing {
namespace {

using flow::PasteReport;
class InsertionTest : public FlowTest {
protected:
    // A card that keeps `text`, the doctor typing into it, and an inline take that records into it.
    void dictate_into_card(const std::string& text) {
        flow::show_card_with(app, "Aucun champ texte actif.", text, std::nullopt, false);
        app.state<widget::Widget>().editing = true;
        press_key();
        ASSERT_TRUE(std::holds_alternative<flow::InlineRecording>(*flow::inline_state(app)));
        speak();
    }
    // The reports that insertions link to the page in front, in `linked`.
    void record_links() {
        app.state<flow::State>().hooks.link_inserted = [this](App&, const std::string& id,
                                                              const std::optional<std::string>&,
                                                              const std::optional<account::RecordedFor>&) {
            linked.with([&](std::vector<std::string>& ids) { ids.push_back(id); });
        };
    }
    Guarded<std::vector<std::string>> linked;
    // How many times the report's text was written ("setReport" for that report).
    std::size_t updates_of(const std::string& report_id) {
        std::size_t count = 0;
        for (const auto& request : server.received("setReport"))
            if (auto body = json::parse(request.body); body && json::string_at(*body, "reportId") == report_id) ++count;
        return count;
    }
    // Inserts "Texte" from the widget at rest, `during_paste` running as the paste begins, and returns once the
    // insertion has ended: its line is in the log, and what it shows with the tasks it leaves is over.
    void insert_while_pasting(const flow::Context& context, std::function<void()> during_paste) {
        widget::set_phase(app, widget::Idle{});
        auto logged_before = log_lines().size();
        desktop->on_paste = std::move(during_paste);
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), context);
        ASSERT_TRUE(eventually([&] { return log_lines().size() == logged_before + 1; }));
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        desktop->on_paste = nullptr;
    }
    // The main thread's queue runs, where an inline take's answer is handed.
    bool answered(const std::function<bool()>& done) {
        return eventually([&] {
            shell.run_posted();
            return done();
        });
    }
};

widget::Failed failed_card(const widget::Phase& phase) {
    const auto* failed = std::get_if<widget::Failed>(&phase);
    return failed ? *failed : widget::Failed{"not a card", std::nullopt};
}

TEST_F(InsertionTest, EveryFailedPasteWritesItsLineAndLeavesACardWithTheText) {
    struct Case {
        PasteReport report;
        std::string outcome;
        std::string message_start;
        json::Json target_changed = nullptr;
    };
    for (const auto& [report, outcome, message_start, target_changed] : std::vector<Case>{
             {{.failure = PasteReport::Failure::not_read}, "failed_not_pasted", "Aucun champ texte actif."},
             {{.failure = PasteReport::Failure::modifiers_held}, "failed_modifiers_held", "Touches modificatrices"},
             {{.verification = PasteReport::Verification{false, "length", 3}, .destination = "mousepad"},
              "pasted_unconfirmed",
              "Collage non confirmé dans Mousepad."},
             {{.failure = PasteReport::Failure::no_accessibility}, "failed_no_accessibility", "Rien n'a été écrit"},
             {{.destination = "mousepad", .failure = PasteReport::Failure::target_changed},
              "refused_target_changed",
              "Aucun champ texte actif. Cliquez dans le bon champ, puis « Insérer ».",
              true},
         }) {
        desktop->report.set(report);
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte 😀"),
                          flow::Context{.mode = "dictation"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << outcome;
        auto card = failed_card(phase());
        EXPECT_TRUE(card.message.starts_with(message_start)) << card.message;
        EXPECT_EQ(card.text, "Texte 😀");
        auto line = log_lines().back();
        EXPECT_EQ(line["outcome"], outcome);
        EXPECT_EQ(line["targetChanged"], target_changed) << outcome;
        EXPECT_EQ(line["textLength"], 8);  // The emoji counts two UTF-16 units.
        widget::set_phase(app, widget::Idle{});
    }
    EXPECT_EQ(log_lines().size(), 5u);
}

// "Inséré" goes after a while, but a quit right after an insertion does not wait for it.
TEST_F(InsertionTest, AQuitRightAfterAnInsertionDoesNotWaitForInsertedToGo) {
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    auto shown = clock.now();
    ASSERT_TRUE(clock.await_wake_at(shown + 2500ms));

    std::atomic<bool> stopped{false};
    std::jthread quit([&] {
        flow::stop_all(app);
        stopped = true;
    });
    bool at_once = eventually([&] { return stopped.load(); });
    if (!at_once) clock.advance(3s);  // Lets the quit end, so that the failure is reported.
    EXPECT_TRUE(at_once) << "the quit waited on the test clock";
}

// An insertion ended as "dictation" would, whole and without some of its voice.
const std::vector<std::pair<std::string, flow::Context>>& whole_and_partial() {
    static const std::vector<std::pair<std::string, flow::Context>> contexts{
        {"written whole", flow::Context{.mode = "dictation"}},
        {"written without some of its voice",
         flow::Context{
             .mode = "dictation",
             .partial = flow::Context::Partial{.notice = "Dictée incomplète.", .on_card = "Dictée incomplète."}}}};
    return contexts;
}

// An earlier take's failure that comes while a text goes in takes the widget from « Insertion… »; the text's own
// « Inséré », or its notice of a take that lacks some of its voice, must not then hide that failure unseen.
TEST_F(InsertionTest, AnEarlierTakesFailureShownDuringAnInsertionOutlivesItsEnd) {
    for (const auto& [name, context] : whole_and_partial()) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(insert_while_pasting(
            context, [this] { EXPECT_TRUE(flow::show_late_failure(app, "Transcription échouée : réseau")); }));
        EXPECT_EQ(failed_card(phase()).message, "Transcription échouée : réseau") << widget::log_name(phase());
    }
}

// The doctor presses over an earlier take's failure, shown while a text goes in, and dictates the next take: the
// text's own end (« Inséré », its notice of a take that lacks some of its voice, or the failure of a take of which
// nothing was sent) leaves that take on show, whether it still records or its words are being transcribed.
TEST_F(InsertionTest, ATakeStartedWhileATextGoesInKeepsTheWidgetThroughTheTextsEnd) {
    struct Case {
        std::string name;
        flow::Context context;
        bool stopped;  // The take was stopped, and waits for its transcription.
    };
    std::vector<Case> cases;
    for (const auto& [name, context] : whole_and_partial()) cases.push_back({name, context, false});
    cases.push_back({"nothing sent", flow::Context{.mode = "dictation", .unsent = "Rien n'a été envoyé."}, false});
    cases.push_back({"written whole, the take stopped", flow::Context{.mode = "dictation"}, true});
    hold_transcription(standin::Reply::json({{"transcript", "Prise suivante"}}));
    for (const auto& [name, context, stopped] : cases) {
        SCOPED_TRACE(name);
        log::Capture captured;
        widget::set_phase(app, widget::Idle{});
        auto paste_held = std::make_shared<Valve>();
        struct OpenAtEnd {
            std::shared_ptr<Valve> valve;
            ~OpenAtEnd() { valve->open(); }
        } open_at_end{paste_held};
        desktop->on_paste = [paste_held] { paste_held->pass(); };
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), context);
        ASSERT_TRUE(paste_held->await_request());
        ASSERT_TRUE(flow::show_late_failure(app, "Transcription échouée : réseau"));
        press_key();
        ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
        if (stopped) {
            speak();
            press_key();
            ASSERT_TRUE(std::holds_alternative<widget::Transcribing>(phase())) << widget::log_name(phase());
        }
        auto take = phase();
        paste_held->open();
        ASSERT_TRUE(eventually([&] {
            return phase() != take || captured.contains("non affiché, une prise est à l'écran");
        })) << captured.text();
        EXPECT_EQ(phase(), take) << widget::log_name(phase());
        desktop->on_paste = nullptr;
        if (!stopped) flow::cancel_recording(app);
    }
}

// A card that keeps a text, shown by another task while a text goes in, may hold the only copy of that text: the
// insertion's own « Inséré », or its notice of a take that lacks some of its voice, never takes it down.
TEST_F(InsertionTest, ACardThatKeepsATextOutlivesTheEndOfAnInsertionShownUnderIt) {
    for (const auto& [name, context] : whole_and_partial()) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(insert_while_pasting(context, [this] {
            flow::show_card_with(app, "Aucun champ texte actif.", "Texte de la prise suivante", std::nullopt, false);
        }));
        EXPECT_EQ(widget::pending_text(app), std::optional<std::string>("Texte de la prise suivante"))
            << widget::log_name(phase());
        ASSERT_TRUE(flow::pending_paste(app));
        EXPECT_EQ(flow::pending_paste(app)->text, "Texte de la prise suivante");
    }
}

// « Inséré » takes down its own card only: a confirmation shown over it, another insertion's « Inséré » or a
// sign-in's, stays its own moment.
TEST_F(InsertionTest, InsertedGoesWithoutTakingDownAConfirmationShownOverIt) {
    auto shown = clock.now();
    flow::show_written(app, "Inséré · Mousepad");
    ASSERT_TRUE(clock.await_wake_at(shown + 2500ms));
    widget::set_phase(app, widget::Done{"Connecté · a@b.c"});
    clock.advance(2500ms);
    app.state<flow::State>().wait_all();  // The first one's moment is over.
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Connecté · a@b.c"}));
}

// A paste that ends once the quit has begun shows « Inséré » too: the quit does not wait for that one either.
TEST_F(InsertionTest, AnInsertionEndingAfterTheQuitBeganDoesNotHoldItEither) {
    auto& state = app.state<flow::State>();
    state.stop_waits();
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));

    std::atomic<bool> stopped{false};
    std::jthread quit([&] {
        state.wait_all();
        stopped = true;
    });
    bool at_once = eventually([&] { return stopped.load(); });
    if (!at_once) clock.advance(3s);
    EXPECT_TRUE(at_once) << "the quit waited on the test clock";
}

// A rewrite of the report that ended after the doctor's own insertion would leave its text on the server, not the
// one in the record: the inserted text goes in once the report's writers are done.
TEST_F(InsertionTest, AManualInsertionReachesTheReportAfterItsWritersEnded) {
    auto& hooks = app.state<flow::State>().hooks;
    std::atomic<bool> held_off{false};
    hooks.hold_report = [&held_off, writers = hooks.hold_report](App& app, const std::string& id) {
        held_off = true;
        return writers(app, id);
    };
    auto writing = reports::writing_lock(app, "r-manuel");
    std::unique_lock rewrite(*writing);  // A rewrite of the report runs.

    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte relu"),
                      flow::Context{.mode = "manual", .report_id = "r-manuel"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    auto updates = [&] {
        std::vector<json::Json> bodies;
        for (const auto& request : server.received("setReport"))
            if (auto body = json::parse(request.body); body && json::string_at(*body, "reportId") == "r-manuel")
                bodies.push_back(*body);
        return bodies;
    };
    ASSERT_TRUE(eventually([&] { return held_off.load(); }));
    EXPECT_TRUE(updates().empty());

    rewrite.unlock();
    ASSERT_TRUE(eventually([&] { return updates().size() == 1; }));
    EXPECT_EQ(json::string_at(updates()[0], "content"), "Texte relu");
}

// A card that keeps a text stays on show when another doctor signs in, or when the server comes to serve another
// account: « Insérer » still puts the text in for the doctor at the desk, but never stores it in the report that the
// card was made for, nor links that report, under a session of another account. The same doctor signed in again
// still has the report updated. A switch while the text waits for the report's other writers comes after the link,
// but before the store, which then does not happen.
TEST_F(InsertionTest, ACardsTextGoesInUnderAnotherAccountWithoutTouchingItsReport) {
    work_for("a@x.ch");
    record_links();
    struct Case {
        std::string what;
        std::function<void()> change;
        bool same_account;
        bool linked_first = same_account;
    };
    for (const auto& [what, change, same_account, linked_first] :
         {Case{"the same doctor signed in again",
               [&] {
                   ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                                      {{"textField", "transcript"}, {"account", "a@x.ch"}}));
                   work_for("a@x.ch");
               },
               true},
          Case{"the server serves another account",
               [&] {
                   int sleeping = clock.waiters();
                   work_for("c@x.ch");
                   // The notice of the change waits for the card to go, and would replace « Inséré » once it has.
                   ASSERT_TRUE(clock.await_waiters(sleeping + 1));
               },
               false},
          // The card is of the account the server named in the row before.
          Case{"the server serves another account once the report's other writers end",
               [&] { serve_once_writers_end("a@x.ch"); }, false, true},
          Case{"another doctor signed in", [&] { sign_in_as("b@x.ch"); }, false}}) {
        auto report_id = "rapport de la carte : " + what;
        desktop->report.set({.failure = PasteReport::Failure::not_read});
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte relu"),
                          flow::Context{.mode = "t1", .report_id = report_id});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); })) << what;
        linked.set({});
        change();
        desktop->report.set({.verification = PasteReport::Verification{true, "caret_text", 0}});
        EXPECT_EQ(rejection(*shell.call("widget", "insert_pending")), "") << what;
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });  // "Inséré" sleeps 2.5 s.
        EXPECT_EQ(desktop->pasted.get().back().text, "Texte relu") << what << ": the doctor's text goes in";
        EXPECT_EQ(updates_of(report_id), same_account ? 1u : 0u) << what;
        EXPECT_EQ(linked.get(), linked_first ? std::vector{report_id} : std::vector<std::string>{}) << what;
        widget::set_phase(app, widget::Idle{});
    }
}

// A text that goes in straight away, a take's report or the doctor's text, carries the account its report belongs
// to. Once the server serves another account, or another doctor signed in, the text still goes in, but that report
// is neither linked to the page in front nor given the inserted text under the other session.
TEST_F(InsertionTest, AnInsertionUnderAnotherAccountNeitherLinksNorUpdatesItsReport) {
    work_for("a@x.ch");
    auto for_a = account::recorded_for(AgentConfig::load());
    record_links();
    struct Case {
        std::string what;
        std::string mode;
        std::function<void()> change;
        bool same_account;
    };
    for (const auto& [what, mode, change, same_account] :
         {Case{"a report of the account signed in", "manual", [] {}, true},
          Case{"a take's report once the server serves another account", "t1", [&] { work_for("c@x.ch"); }, false},
          Case{"the doctor's text once another doctor signed in", "manual", [&] { sign_in_as("b@x.ch"); }, false}}) {
        auto report_id = "rapport : " + what;
        change();
        linked.set({});
        auto pasted_before = desktop->pasted.get().size();
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte relu"),
                          flow::Context{.mode = mode, .report_id = report_id, .ids_for = for_a});
        ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == pasted_before + 1; })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(desktop->pasted.get().back().text, "Texte relu") << what << ": the text goes in";
        EXPECT_EQ(linked.get(), same_account ? std::vector{report_id} : std::vector<std::string>{}) << what;
        EXPECT_EQ(updates_of(report_id), same_account && mode == "manual" ? 1u : 0u) << what;
        widget::set_phase(app, widget::Idle{});
    }
}

TEST_F(InsertionTest, AnUneditedCardKeepsItsHtmlAndAnEditedOneIsRebuilt) {
    desktop->report.set({.failure = PasteReport::Failure::not_read});
    auto report = flow::Paste::report(flow::paste_facts(app), "**Conclusion** : normal");
    flow::insert_with(app, report, flow::Context{.mode = "t1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(flow::pending_paste(app), report);

    desktop->report.set({.verification = PasteReport::Verification{true, "caret_text", 0}});
    EXPECT_EQ(rejection(*shell.call("widget", "insert_pending")), "");
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(desktop->pasted.get().back().html, report.html);
    EXPECT_EQ(log_lines().back()["mode"], "manual");

    flow::show_card_with(app, "Aucun champ texte actif.", "premier texte", std::nullopt, false);
    ASSERT_TRUE(widget::edit_pending(app, widget::revision(app), "texte **corrigé**"));
    EXPECT_EQ(flow::pending_paste(app), flow::Paste::report(flow::paste_facts(app), "texte **corrigé**"));
}

// A plain text with report markers, such as a typed "**" or a dictated "Protéines ++", is offered again as it would
// have been inserted, and « Insérer » puts in that very Paste: never a text rebuilt as a report.
TEST_F(InsertionTest, AFailedPlainPasteOffersItsOwnTextAndKeepsItsPaste) {
    desktop->report.set({.failure = PasteReport::Failure::not_read});
    for (std::string text : {"Douleur **intense** ce matin", "Protéines ++, sang +++"}) {
        auto plain = flow::Paste::plain(flow::paste_facts(app), text);
        flow::insert_with(app, plain, flow::Context{.mode = "dictation"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
        EXPECT_EQ(failed_card(phase()).text, text);
        EXPECT_EQ(flow::pending_paste(app), plain) << text;
        widget::set_phase(app, widget::Idle{});
    }
}

// A refresh asked for while a card is shown sees what « Insérer » and the page would: the card must already carry
// its report id, its action and the Paste kept for it, or « Insérer » would insert a rebuilt text without its HTML.
TEST_F(InsertionTest, AResultCardIsNeverSeenWithoutWhatBelongsToIt) {
    struct Seen {
        std::optional<std::string> report_id;
        std::optional<widget::CardAction> action;
        std::optional<flow::Paste> paste;
    };
    Guarded<std::vector<Seen>> seen;
    shell.on_post([&] {
        auto view = widget::card(app);
        if (!widget::is_pending_text(view.card.phase)) return;
        seen.with([&](auto& all) {
            all.push_back({view.card.pending_report_id, view.card.action, flow::pending_paste(app)});
        });
    });
    const std::string markdown = "**Conclusion** : normal";
    shell.run_posted();  // Refreshes coalesce: none may wait already, or the card's own would not be posted.
    flow::show_card_with(app, "Mettez à jour l'extension Quorvel puis réessayez.", markdown, "r1", false);
    auto all = seen.get();
    ASSERT_FALSE(all.empty());
    for (const auto& one : all) {
        EXPECT_EQ(one.report_id, "r1");
        EXPECT_EQ(one.action, (widget::CardAction{"extension-update", "Mettre à jour l'extension"}));
        EXPECT_EQ(one.paste, flow::Paste::report(flow::paste_facts(app), markdown));
    }

    shell.on_post(nullptr);
}

// A card shown by a task that judged the widget earlier replaces only the card it judged: a take that began in
// between keeps the widget.
TEST_F(InsertionTest, ACardJudgedEarlierReplacesOnlyTheCardItJudged) {
    auto judged = widget::revision(app);
    widget::set_phase(app, widget::Recording{});
    EXPECT_FALSE(flow::show_card_over(app, judged, "Rédaction échouée", "le texte", "r1"));
    EXPECT_FALSE(flow::insert_over(app, judged, flow::Paste::plain(flow::paste_facts(app), "le texte"), {}));
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    EXPECT_TRUE(desktop->pasted.get().empty());

    widget::set_phase(app, widget::Idle{});
    EXPECT_TRUE(flow::show_card_over(app, widget::revision(app), "Rédaction échouée", "le texte", "r1"));
    EXPECT_EQ(widget::pending_text(app), "le texte");
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r1");
}

// The page names the card it showed with « Insérer » and « Copier »: a card that replaced that one before the page
// could redraw holds a text the doctor never saw, perhaps another patient's, which reaches neither the record nor
// the clipboard.
TEST_F(InsertionTest, InsertAndCopyActOnlyOnTheCardThePageShowed) {
    std::vector<std::string> copied;
    app.state<wiring::Seams>().copy_rich = [&](const std::string& text, const std::string&) {
        copied.push_back(text);
        return true;
    };
    flow::show_card_with(app, "Aucun champ texte actif.", "Compte rendu de Mme Durand", std::nullopt, false);
    json::Json seen{{"revision", widget::revision(app)}};
    flow::show_card_with(app, "Aucun champ texte actif.", "Compte rendu de M. Martin", std::nullopt, false);
    EXPECT_NE(rejection(*shell.call("widget", "copy_pending", seen)), "");
    EXPECT_EQ(rejection(*shell.call("widget", "insert_pending", seen)), "");
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(widget::pending_text(app), "Compte rendu de M. Martin") << "the card on show stays, not inserted";

    json::Json shown{{"revision", widget::revision(app)}};
    EXPECT_EQ(rejection(*shell.call("widget", "copy_pending", shown)), "");
    EXPECT_EQ(copied, std::vector<std::string>{"Compte rendu de M. Martin"});
    EXPECT_EQ(rejection(*shell.call("widget", "insert_pending", shown)), "");
    ASSERT_TRUE(eventually([&] { return desktop->pasted.get().size() == 1; }));
    EXPECT_EQ(desktop->pasted.get()[0].text, "Compte rendu de M. Martin");
}

// Without a clipboard, or with one that did not take the text, no copy is answered as done: the card's « Copier »
// is refused with what the doctor can do instead, and the dictation and guide copies say false.
TEST_F(InsertionTest, ACopyTheClipboardDidNotTakeIsRefusedNeverTakenForCopied) {
    desktop->report.set({.failure = PasteReport::Failure::not_read});
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Genou droit"), flow::Context{.mode = "t1"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto& seams = app.state<wiring::Seams>();
    for (bool has_clipboard : {false, true}) {
        seams.copy_text = nullptr;
        seams.copy_rich = nullptr;
        if (has_clipboard) {
            seams.copy_text = [](const std::string&) { return false; };
            seams.copy_rich = [](const std::string&, const std::string&) { return false; };
        }
        EXPECT_EQ(rejection(*shell.call("widget", "copy_pending")), "Sélectionnez le texte et copiez-le")
            << "clipboard " << has_clipboard;
        EXPECT_FALSE(app.state<consultation::History>().hooks.copy_report(app, "Genou droit")) << has_clipboard;
        EXPECT_FALSE(app.state<ehr_guide::Cards>().hooks.copy_text(app, "Revoir dans 15 jours.")) << has_clipboard;
    }
    seams.copy_rich = [](const std::string&, const std::string&) { return true; };
    EXPECT_EQ(rejection(*shell.call("widget", "copy_pending")), "");
}

// « Copier » puts the card's text on the clipboard with the HTML that an insertion would write, so that a rich-text
// record keeps the report's formatting: the kept HTML while the text is unedited, a rebuilt one after an edit.
TEST_F(InsertionTest, CopyPutsTheCardsTextAsTheDoctorLeftItOnTheClipboardWithItsHtml) {
    struct Copied {
        std::string text;
        std::string html;
        bool operator==(const Copied&) const = default;
    };
    for (bool exam_available : {false, true}) {
        std::vector<Copied> copied;
        app.state<wiring::Seams>().copy_rich = [&](const std::string& text, const std::string& html) {
            copied.push_back({text, html});
            return true;
        };
        app.state<flow::State>().hooks.exam_available = [exam_available] { return exam_available; };
        auto facts = flow::paste_facts(app);
        auto html_of = [&](const flow::Paste& paste) { return exam_available ? paste.web_html : paste.html; };
        auto report = flow::Paste::report(facts, "**Conclusion** : normal");
        desktop->report.set({.failure = PasteReport::Failure::not_read});
        flow::insert_with(app, report, flow::Context{.mode = "t1"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
        EXPECT_EQ(rejection(*shell.call("widget", "copy_pending")), "");
        ASSERT_TRUE(widget::edit_pending(app, widget::revision(app), "Conclusion : corrigée"));
        EXPECT_EQ(rejection(*shell.call("widget", "copy_pending")), "");
        auto edited = exam_available ? flow::Paste::report(facts, "Conclusion : corrigée")
                                     : flow::Paste::plain(facts, "Conclusion : corrigée");
        EXPECT_EQ(copied, (std::vector<Copied>{{"Conclusion : normal", html_of(report)},
                                               {"Conclusion : corrigée", html_of(edited)}}))
            << "exam features " << exam_available;
        EXPECT_NE(html_of(report).find("Conclusion</"), std::string::npos) << html_of(report);
        widget::set_phase(app, widget::Idle{});
        EXPECT_EQ(rejection(*shell.call("widget", "copy_pending")), "Aucun texte en attente à copier.")
            << "with nothing pending the copy is refused, never answered as done";
        EXPECT_EQ(copied.size(), 2u);
    }
}

TEST_F(InsertionTest, AHandlingRouteEndsTheInsertionWithoutAGenericLine) {
    std::vector<std::string> tried;
    auto& routes = app.state<flow::State>().hooks.routes;
    routes.push_back([&](App&, const flow::Paste&, const flow::Context&, bool) {
        tried.push_back("mediway");
        return flow::RouteAnswer{false, std::nullopt};
    });
    routes.push_back([&](App&, const flow::Paste&, const flow::Context&, bool) {
        tried.push_back("registry");
        return flow::RouteAnswer{true, std::nullopt};
    });
    routes.push_back([&](App&, const flow::Paste&, const flow::Context&, bool) {
        tried.push_back("mapping");
        return flow::RouteAnswer{false, std::nullopt};
    });
    flow::insert_with(app, flow::Paste::plain({}, "x"), flow::Context{.mode = "dictation"});
    flow::stop_all(app);
    EXPECT_EQ(tried, (std::vector<std::string>{"mediway", "registry"}));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// An insertion that breaks off never leaves the widget « Inserting » with its text gone, where every press would be
// ignored: the text waits on a card, which cannot tell whether some of it went in.
TEST_F(InsertionTest, AnInsertionThatBreaksOffKeepsItsTextOnACard) {
    app.state<flow::State>().hooks.routes.push_back(
        [](App&, const flow::Paste&, const flow::Context&, bool) -> flow::RouteAnswer {
            throw std::runtime_error("page illisible");
        });
    auto paste = flow::Paste::report(flow::paste_facts(app), "**Conclusion** : normal");
    flow::insert_with(app, paste, flow::Context{.mode = "t1", .report_id = "r-coupé"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto card = failed_card(phase());
    EXPECT_EQ(card.message,
              "Collage non confirmé dans l'application. Texte absent : cliquez dans le champ, puis "
              "« Insérer ». Déjà collé : « Fermer ».");
    EXPECT_EQ(card.text, paste.text);
    EXPECT_EQ(flow::pending_paste(app), paste) << "« Insérer » puts in the Paste with its HTML";
    EXPECT_EQ(widget::card(app).card.pending_report_id, "r-coupé");
    EXPECT_TRUE(desktop->pasted.get().empty());
}

// A mapping that could not fill the page leaves a note: shown in place of "Inséré" once the paste went in, with
// all that follows an insertion done, and dropped for the failure's own card when the paste did not land.
TEST_F(InsertionTest, AMappingNoteReplacesInsertedOnlyWhenThePasteWentIn) {
    std::vector<std::string> linked;
    auto& hooks = app.state<flow::State>().hooks;
    hooks.link_inserted = [&linked](App&, const std::string& id, const std::optional<std::string>&,
                                    const std::optional<account::RecordedFor>&) { linked.push_back(id); };
    hooks.routes.push_back([](App&, const flow::Paste&, const flow::Context&, bool) {
        return flow::RouteAnswer{false, std::string("Champs du dossier introuvables : texte collé au curseur.")};
    });
    auto paste = flow::Paste::plain(flow::paste_facts(app), "Texte relu");

    desktop->report.set({.verification = PasteReport::Verification{true, "caret_text", 0}});
    flow::insert_with(app, paste, flow::Context{.mode = "manual", .report_id = "r-note"});
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(failed_card(phase()).message, "Champs du dossier introuvables : texte collé au curseur.");
    EXPECT_EQ(failed_card(phase()).text, "Texte relu");
    EXPECT_EQ(flow::pending_paste(app), paste);
    EXPECT_EQ(linked, std::vector<std::string>{"r-note"});
    ASSERT_TRUE(eventually([&] { return server.count("setReport") == 1; }));

    desktop->report.set({.failure = PasteReport::Failure::not_read});
    flow::insert_with(app, paste, flow::Context{.mode = "manual", .report_id = "r-note"});
    ASSERT_TRUE(eventually([&] { return failed_card(phase()).message.starts_with("Aucun champ texte actif."); }));
    flow::stop_all(app);
    EXPECT_EQ(linked.size(), 1u);
    EXPECT_EQ(server.count("setReport"), 1u);
}

// The report of an insertion into a browser page is linked to the page that its text went into: the one in front
// as the insertion began. A tab switched while the text goes in now shows another patient's record, which must not
// receive the report; nor does a page that came forward only after a paste into a desktop program.
TEST_F(InsertionTest, AnInsertedReportIsLinkedOnlyToThePageItsTextWentInto) {
    const std::string patient_7 = "https://dpi.example/patient/7";
    Guarded<page_audio::BrowserPage> in_front{page_audio::NotInFront{}};
    app.state<page_audio::State>().hooks.page_url = [&] { return in_front.get(); };
    struct Case {
        std::string what;
        page_audio::BrowserPage as_it_began;
        page_audio::BrowserPage once_in;
        bool linked;
    };
    for (const auto& [what, as_it_began, once_in, linked] : std::vector<Case>{
             {"the same page throughout", page_audio::Url{patient_7}, page_audio::Url{patient_7}, true},
             {"a tab switched to another patient", page_audio::Url{patient_7},
              page_audio::Url{"https://dpi.example/patient/8"}, false},
             {"a browser page only after a desktop paste", page_audio::NotInFront{}, page_audio::Url{patient_7}, false},
         }) {
        auto before = server.count("linkReportPage");
        in_front.set(as_it_began);
        desktop->on_paste = [&, once_in = once_in] { in_front.set(once_in); };
        flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte relu"),
                          flow::Context{.mode = "t1", .report_id = "r7"});
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); })) << what;
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        consultation::stop(app);
        EXPECT_EQ(server.count("linkReportPage") - before, linked ? 1u : 0u) << what;
        if (linked) {
            EXPECT_EQ(json::string_at(server.last("linkReportPage")->json(), "url"), patient_7) << what;
        }
        desktop->on_paste = nullptr;
        widget::set_phase(app, widget::Idle{});
    }
}

TEST_F(InsertionTest, InlineDictationSendsItsTextAndADroppedResultFreesThePress) {
    dictate_into_card("Texte");
    press_key();
    ASSERT_TRUE(answered([&] { return !emitted("inline_text").empty(); }));
    EXPECT_EQ(emitted("inline_text").back(), json::dump(json::Json(standin::scripted_transcript)));
    EXPECT_EQ(flow::inline_state(app), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<widget::Failed>(phase()));

    // The card changes while the second inline take is transcribed: its text is dropped, the state cleared.
    hold_transcription(standin::Reply::json({{"transcript", "perdu"}}));
    press_key();
    press_key();
    ASSERT_TRUE(flow::inline_state(app));
    EXPECT_TRUE(std::holds_alternative<flow::InlineTranscribing>(*flow::inline_state(app)));
    ASSERT_TRUE(eventually([&] { return server.count("transcribe") == 2; }));
    widget::set_phase(app, widget::Idle{});
    release_transcription();
    flow::stop_all(app);
    shell.run_posted();
    EXPECT_EQ(flow::inline_state(app), std::nullopt);
    EXPECT_EQ(emitted("inline_text").size(), 1u);
    app.state<widget::Widget>().editing = false;
    press_key();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
}

// The doctor closes the card while its inline take is transcribed, then dictates into the next card: the first
// take's late answer is dropped, and neither clears the second take's state nor takes the place of its words.
TEST_F(InsertionTest, ALateInlineAnswerLeavesTheNextInlineTakeItsOwnWords) {
    log::Capture captured;
    hold_transcription(standin::Reply::json({{"transcript", "pour Dupont"}}));
    dictate_into_card("Texte de Dupont");
    press_key();
    ASSERT_TRUE(valve.await_request());
    widget::dismiss(app, std::nullopt);

    // The handler shares its valve, which the test opens on the way out: a transcription asked for as the agent
    // stops neither waits at a valve that is gone nor for ever.
    auto second = std::make_shared<Valve>();
    struct OpenAtEnd {
        std::shared_ptr<Valve> valve;
        ~OpenAtEnd() { valve->open(); }
    } open_at_end{second};
    server.on("transcribe", [second](const standin::Request&) {
        second->pass();
        return standin::Reply::json({{"transcript", "pour Martin"}});
    });
    dictate_into_card("Texte de Martin");
    press_key();
    ASSERT_TRUE(second->await_request());
    auto second_transcribing = [&] {
        auto state = flow::inline_state(app);
        return state && std::holds_alternative<flow::InlineTranscribing>(*state);
    };
    release_transcription();
    ASSERT_TRUE(answered([&] { return captured.contains("dictée dans la carte écartée") || !second_transcribing(); }));
    EXPECT_TRUE(second_transcribing());
    EXPECT_TRUE(emitted("inline_text").empty());

    second->open();
    ASSERT_TRUE(answered([&] { return !emitted("inline_text").empty(); }));
    EXPECT_EQ(emitted("inline_text"), std::vector{json::dump(json::Json("pour Martin"))});
    EXPECT_EQ(flow::inline_state(app), std::nullopt);
}

// The doctor closes the card in the instant its inline take's answer comes, between the answer's look at the card
// and what it tells the page: nothing of the take reaches the page after the close, whether it brings words or a
// failure, and the take's state stays cleared, so that the next press works.
TEST_F(InsertionTest, AnInlineAnswerNeverLandsAfterItsCardIsClosed) {
    const std::pair<std::string_view, standin::Reply> answers[] = {
        {"words", standin::Reply::json({{"transcript", "pour Dupont"}})},
        {"failure", standin::Reply::error(500, "panne du serveur")},
    };
    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> closed{false};
    std::atomic<std::size_t> closed_at{0};
    auto close = [&] {
        if (closed.exchange(true)) return;
        widget::dismiss(app, std::nullopt);
        closed_at = shell.window("widget")->events.size();
    };
    // The click comes just as a thread other than the main one begins to tell the page of the answer.
    shell.on_emit([&](const std::string&, const std::string& event) {
        if (event == "inline" && std::this_thread::get_id() != main_thread) close();
    });
    struct Unwatch {
        shell::FakeShell& shell;
        ~Unwatch() { shell.on_emit(nullptr); }
    } unwatch{shell};

    for (const auto& [name, reply] : answers) {
        SCOPED_TRACE(std::string(name));
        closed = false;
        server.on("transcribe", [reply = reply](const standin::Request&) { return reply; });
        dictate_into_card("Texte de Dupont");
        press_key();
        flow::stop_all(app);  // The answer has come.
        close();              // The click, unless it came already.
        shell.run_posted();

        auto events = shell.window("widget")->events;
        for (auto at = closed_at.load(); at < events.size(); ++at) {
            const auto& [event, payload] = events[at];
            EXPECT_NE(event, "inline_text") << "the words went into the card after its close";
            if (event == "inline") {
                EXPECT_EQ(payload.text, "null") << "the close was lost";
            }
        }
        EXPECT_EQ(flow::inline_state(app), std::nullopt);
        EXPECT_FALSE(std::holds_alternative<widget::Failed>(phase()));
    }
}

// The card the doctor dictated into gives way to another card with a text while the inline take still records:
// the words were meant for the first text and never go into the other one.
TEST_F(InsertionTest, AnInlineTakeNeverWritesIntoTheCardThatReplacedItsOwn) {
    dictate_into_card("Texte de Dupont");
    flow::show_card_with(app, "Aucun champ texte actif.", "Texte de Martin", std::nullopt, false);
    press_key();
    flow::stop_all(app);
    shell.run_posted();
    EXPECT_TRUE(emitted("inline_text").empty());
    EXPECT_EQ(flow::inline_state(app), std::nullopt) << "the press works again";
    EXPECT_EQ(widget::pending_text(app), std::optional<std::string>("Texte de Martin"));
}

// The press is judged against the card on show, and the microphone takes a moment to open: a card with another text
// that comes meanwhile is not the one the doctor meant to dictate into, and the words never go into it.
TEST_F(InsertionTest, AnInlineTakeNeverWritesIntoACardShownWhileTheMicrophoneOpened) {
    flow::show_card_with(app, "Aucun champ texte actif.", "Texte de Dupont", std::nullopt, false);
    app.state<widget::Widget>().editing = true;
    microphone->while_opening(
        [this] { flow::show_card_with(app, "Aucun champ texte actif.", "Texte de Martin", std::nullopt, false); });
    press_key();
    microphone->while_opening(nullptr);
    ASSERT_TRUE(flow::inline_state(app));
    ASSERT_TRUE(std::holds_alternative<flow::InlineRecording>(*flow::inline_state(app)));
    speak();
    press_key();
    ASSERT_TRUE(answered([&] { return !flow::inline_state(app); }));
    EXPECT_EQ(server.count("transcribe"), 1u);
    EXPECT_TRUE(emitted("inline_text").empty());
    EXPECT_EQ(widget::pending_text(app), std::optional<std::string>("Texte de Martin"));
}

// An exam's text that goes in by the clipboard is checked against the exam on show once more right before the
// paste: the page may move to another exam, or open one, while the window behind is raised, and the caret then
// stands in another patient's report.
TEST_F(InsertionTest, AnExamsTextGoesInOnlyIfItsExamIsStillOnShowAfterTheRaise) {
    auto shown = std::make_shared<Guarded<std::optional<std::string>>>();
    app.state<flow::State>().hooks.shown_exam = [shown](App&) { return shown->get(); };
    struct Case {
        std::string_view name;
        std::optional<std::string> take_exam;
        std::optional<std::string> after_raise;
        bool goes_in;
    };
    for (const auto& [name, take_exam, after_raise, goes_in] :
         std::vector<Case>{{"the exam stays on show", "exa:1", "exa:1", true},
                           {"another exam comes on show", "exa:1", "exa:2", false},
                           {"the exam is closed", "exa:1", std::nullopt, false},
                           {"an exam opens under a text begun without one", std::nullopt, "exa:2", false}}) {
        SCOPED_TRACE(std::string(name));
        shown->set(take_exam);
        desktop->on_raise = [shown, after = after_raise] { shown->set(after); };
        auto pasted_before = desktop->pasted.get().size();
        auto logged_before = log_lines().size();
        flow::show_take_card(app, "Cliquez dans le compte rendu, puis « Insérer ».", "Pas d'épanchement.", std::nullopt,
                             widget::ExamOfText{take_exam});
        EXPECT_EQ(rejection(*shell.call("widget", "insert_pending")), "");
        // The insertion has ended once its line is in the log.
        ASSERT_TRUE(eventually([&] { return log_lines().size() == logged_before + 1; }));
        ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Inserting>(phase()); }));
        if (goes_in) {
            ASSERT_TRUE(std::holds_alternative<widget::Done>(phase())) << widget::log_name(phase());
            EXPECT_EQ(desktop->pasted.get().size(), pasted_before + 1);
        } else {
            EXPECT_EQ(desktop->pasted.get().size(), pasted_before) << "the text went into another exam's report";
            const auto card = failed_card(phase());
            EXPECT_EQ(card.message, flow::other_exam_shown(take_exam));
            EXPECT_EQ(card.text, "Pas d'épanchement.");
        }
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        widget::set_phase(app, widget::Idle{});
    }
    desktop->on_raise = nullptr;
}

TEST_F(InsertionTest, ReportKeyInsertsTheAccountsNewestFinishedReport) {
    // The list waits until the test has seen the widget wait for it.
    std::promise<void> answer;
    server.on("getReports", [answered = answer.get_future().share()](const standin::Request&) {
        answered.wait();
        return standin::Reply::json(
            {{"reports",
              {{{"id", "old"}, {"status", "completed"}, {"createdAt", "2025-01-01T08:00:00Z"}, {"content", "Ancien"}},
               {{"id", "new"}, {"status", "completed"}, {"createdAt", "2025-02-01T08:00:00Z"}, {"content", "Nouveau"}},
               {{"id", "draft"},
                {"status", "processing"},
                {"createdAt", "2025-03-01T08:00:00Z"},
                {"content", "Brouillon"}}}}});
    });
    press_report_key();
    EXPECT_EQ(phase(), widget::Phase(widget::Loading{"Dernier rapport…"}));
    answer.set_value();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(desktop->pasted.get().back().text, "Nouveau");
    EXPECT_EQ(log_lines().back()["mode"], "last_report");
}

// The newest report goes in even when the list gives it no id, never an older one.
TEST_F(InsertionTest, ReportKeyInsertsTheNewestReportEvenWithoutAnId) {
    server.script_next(
        "getReports",
        standin::Reply::json(
            {{"reports",
              {{{"id", "old"}, {"status", "completed"}, {"createdAt", "2025-01-01T08:00:00Z"}, {"content", "Ancien"}},
               {{"status", "completed"}, {"createdAt", "2025-02-01T08:00:00Z"}, {"content", "Nouveau"}}}}}));
    press_report_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Done>(phase()); }));
    EXPECT_EQ(desktop->pasted.get().back().text, "Nouveau");
}

// A newest report listed with neither an id nor a text cannot be read, and an older one, perhaps the previous
// patient's, never takes its place: the key fails and nothing goes in.
TEST_F(InsertionTest, ReportKeyPastesNothingOlderWhenTheNewestReportCannotBeRead) {
    server.script_next(
        "getReports",
        standin::Reply::json(
            {{"reports",
              {{{"id", "old"}, {"status", "completed"}, {"createdAt", "2025-01-01T08:00:00Z"}, {"content", "Ancien"}},
               {{"status", "completed"}, {"createdAt", "2025-02-01T08:00:00Z"}}}}}));
    press_report_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(failed_card(phase()).message, "Aucun rapport terminé sur ce compte");
    EXPECT_TRUE(desktop->pasted.get().empty());
    EXPECT_EQ(log_lines().back()["outcome"], "failed_last_report");
}

// The newest report is the newest of the account that asked for it: once another doctor signed in, or the server
// came to serve another account, while the list was read, that report is not the desk's doctor's to insert at the
// caret of the record in front.
TEST_F(InsertionTest, ReportKeyInsertsNothingOnceTheSessionChangedDuringTheSearch) {
    struct Case {
        std::string what;
        std::function<void()> change;
    };
    for (const auto& [what, change] : {Case{"another doctor signed in", [&] { sign_in_as("b@x.ch"); }},
                                       Case{"the server serves another account", [&] { work_for("c@x.ch"); }}}) {
        SCOPED_TRACE(what);
        auto valve = std::make_shared<Valve>();
        struct OpenAtEnd {
            std::shared_ptr<Valve> valve;
            ~OpenAtEnd() { valve->open(); }
        } open_at_end{valve};
        ASSERT_TRUE(write_signed_in_config(*paths::data_folder() / "config.json", server,
                                           {{"textField", "transcript"}, {"account", "a@x.ch"}}));
        work_for("a@x.ch");
        server.on("getReports", valve->holding([](const standin::Request&) {
            return standin::Reply::json({{"reports",
                                          {{{"id", "du-compte-a"},
                                            {"status", "completed"},
                                            {"createdAt", "2025-02-01T08:00:00Z"},
                                            {"content", "Rapport du compte A"}}}}});
        }));
        widget::set_phase(app, widget::Idle{});
        auto requests_before = server.count("getReports");
        auto pasted_before = desktop->pasted.get().size();
        press_report_key();
        ASSERT_TRUE(valve->await_request());
        ASSERT_EQ(server.count("getReports"), requests_before + 1);
        change();
        valve->open();
        ASSERT_TRUE(eventually([&] { return !std::holds_alternative<widget::Loading>(phase()); }));
        run_while_time_passes(clock, [&] { app.state<flow::State>().wait_all(); });
        EXPECT_EQ(desktop->pasted.get().size(), pasted_before);
        EXPECT_FALSE(std::holds_alternative<widget::Inserting>(phase()));
    }
}

TEST_F(InsertionTest, ReportKeyDoesNothingOverATakeOrACardWithText) {
    press_key();
    press_report_key();
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    flow::cancel_recording(app);
    flow::show_card_with(app, "Aucun champ texte actif.", "Texte", std::nullopt, false);
    press_report_key();
    EXPECT_EQ(failed_card(phase()).text, "Texte");
    EXPECT_EQ(server.count("getReports"), 0u);
}

TEST_F(InsertionTest, ReportKeyWithoutAFinishedReportSaysSo) {
    server.script_next("getReports", standin::Reply::json({{"reports", json::Json::array()}}));
    press_report_key();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    EXPECT_EQ(failed_card(phase()).message, "Aucun rapport terminé sur ce compte");
    EXPECT_EQ(log_lines().back()["outcome"], "failed_last_report");
}

// A report chosen in a menu that cannot be inserted leaves a card that says why, with no text to insert, so that
// the next press tries again; each failure but the missing sign-in writes its log line.
TEST_F(InsertionTest, AReportChosenByIdThatCannotBeInsertedSaysWhy) {
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
        std::string message;
        bool logged;
    };
    for (const auto& [name, arrange, message, logged] : std::vector<Case>{
             {"not signed in", [&] { sign_out(); }, "Rapport : connectez-vous d'abord (clic droit › Se connecter…)",
              false},
             {"a report not written yet",
              [&] {
                  server.store().with([](standin::Store& store) {
                      store.reports["r1"] = {{"id", "r1"}, {"status", "processing"}, {"content", ""}};
                  });
              },
              "Ce rapport est vide ou n'est pas encore rédigé", true},
             {"a server that fails",
              [&] {
                  server.script_next("getReport", standin::Reply::json({{"message", "boom"}}, 500));
              },
              "Rapport indisponible : ", true},
         }) {
        SCOPED_TRACE(name);
        sign_in();
        widget::set_phase(app, widget::Idle{});
        auto lines_before = log_lines().size();
        arrange();
        flow::paste_report(app, std::string("r1"));
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
        auto card = failed_card(phase());
        EXPECT_TRUE(card.message.starts_with(message)) << card.message;
        EXPECT_EQ(card.text, std::nullopt);
        EXPECT_TRUE(desktop->pasted.get().empty());
        ASSERT_EQ(log_lines().size(), lines_before + (logged ? 1 : 0));
        if (logged) {
            EXPECT_EQ(log_lines().back()["outcome"], "failed_last_report");
            EXPECT_EQ(log_lines().back()["mode"], "report");
        }
    }
}

}  // namespace
}  // namespace quorvel::testing
