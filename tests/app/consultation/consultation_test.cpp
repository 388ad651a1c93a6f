// The consultations of a whole agent: choosing one, typing notes, saving and re-reading them with the stand-in
// server, and the panel that the widget shows.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/view.hpp"
#include "app/flow/state.hpp"
#include "app/widget/commands.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"
#include "support/stop_request.hpp"

namespace quorvel::testing {
namespace {

using consultation::Consultation;

// The last view as the page received it, keys in their written order.
std::string last_view_text(const shell::FakeShell& shell) {
    auto window = shell.window("widget");
    std::string text;
    for (const auto& [event, payload] : window->events)
        if (event == "view") text = payload.text;
    return text;
}

std::size_t note_commits(const shell::FakeShell& shell) {
    auto events = shell.window("widget")->events;
    return std::count_if(events.begin(), events.end(), [](const auto& event) { return event.first == "note_commit"; });
}

TEST_F(ConsultationTest, SwitchingToAnUnknownIdChangesNothing) {
    call("choose_consultation", json::Json::object());  // A new empty draft.
    auto draft = consultation::current_id(app);
    ASSERT_TRUE(draft);
    call("begin_note_edit", {{"id", "n1"}, {"readOnly", true}});

    EXPECT_FALSE(consultation::switch_to(app, "inconnu"));
    EXPECT_EQ(consultation::current_id(app), draft);
    EXPECT_TRUE(consultation::with(app, *draft, [](Consultation& c) { return c.is_empty_draft(); }));
    EXPECT_EQ(note_commits(shell), 0u) << "the open note card was asked to close";

    // A note typed afterwards lands in the draft, which the server then creates.
    (void)consultation::with(app, *draft, [&](Consultation& c) {
        c.notes.push_back(api::Note::create("Genou droit", clock));
        return true;
    });
    consultation::materialize(app, *draft);
    EXPECT_TRUE(eventually([&] { return stored(*draft).is_object(); }));
}

// A switch that is to replace one consultation only, or none, changes nothing once another is current, and leaves
// the note card open: the consultation current is whoever made it so last.
TEST_F(ConsultationTest, SwitchingOverReplacesOnlyTheConsultationNamed) {
    using consultation::Switched;
    auto before = consultation::start_titled(app, "DUPONT Marie");
    auto target = consultation::start_titled(app, "MARTIN Paul");
    auto other = consultation::start_titled(app, "DURAND Luc");
    struct Case {
        std::optional<std::string> current;
        std::string id;
        std::optional<std::string> over;
        Switched expected;
    };
    for (const auto& [current, id, over, expected] : std::vector<Case>{
             {before, target, before, Switched::yes},
             {std::nullopt, target, std::nullopt, Switched::yes},
             {before, target, std::nullopt, Switched::superseded},
             {before, target, other, Switched::superseded},
             {std::nullopt, target, before, Switched::superseded},
             {before, "inconnu", before, Switched::unavailable},
         }) {
        SCOPED_TRACE(::testing::Message() << current.value_or("(none)") << " " << id << " " << over.value_or("(none)"));
        if (current)
            ASSERT_TRUE(consultation::switch_to(app, *current));
        else
            consultation::leave(app);
        call("begin_note_edit", {{"id", "n1"}, {"readOnly", true}});
        auto commits = note_commits(shell);
        EXPECT_EQ(consultation::switch_over(app, id, over), expected);
        bool switched = expected == Switched::yes;
        EXPECT_EQ(consultation::current_id(app), switched ? std::optional(id) : current);
        EXPECT_EQ(note_commits(shell), commits + (switched ? 1 : 0)) << "the open note card was asked to close";
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing.reset(); });
    }
}

TEST_F(ConsultationTest, SwitchingToAHistoryItemMakesItCurrentAndReadsIt) {
    auto other = on_server("Épaule");
    state().store.with([&](consultation::Consultations& store) {
        std::erase_if(store.items, [&](const Consultation& c) { return c.id == other; });
        store.current.reset();
        store.recent.push_back(*api::ReportSummary::from_json(stored(other)));
    });
    auto reads = server.count("getReport");
    call("choose_consultation", {{"id", other}});
    EXPECT_EQ(consultation::current_id(app), other);
    EXPECT_TRUE(consultation::with(app, other, [](Consultation& c) { return c.on_server && c.title == "Épaule"; }));
    EXPECT_TRUE(eventually([&] { return server.count("getReport") > reads; }));
}

// A card left open over another consultation would show the old patient's material, its "Insérer" included, under
// the new one's name: whichever way another consultation comes on screen, the page is asked to close the card.
TEST_F(ConsultationTest, AnotherConsultationOnScreenClosesTheOpenCard) {
    auto first = on_server("Genou", "Douleur");
    auto note = note_ids[first];
    std::vector<std::pair<std::string, std::function<void()>>> ways{
        {"a new one for the exam or the patient on screen", [&] { (void)consultation::start_titled(app, "Épaule"); }},
        {"one chosen in the history",
         [&] {
             call("choose_consultation", {{"id", first}});
         }},
        {"a new empty one",
         [&] {
             call("choose_consultation", {{"id", nullptr}});
         }},
    };
    for (const auto& [way, show_another] : ways) {
        call("begin_note_edit", {{"id", note}, {"readOnly", true}});
        auto before = note_commits(shell);
        show_another();
        EXPECT_EQ(note_commits(shell), before + 1) << way;
        call("end_note_edit", {{"id", note}, {"text", nullptr}});
    }
}

TEST_F(ConsultationTest, ANoteTypedInItsCardIsSaved) {
    auto id = on_server("Genou", "Douleur");
    auto note = note_ids[id];
    EXPECT_EQ(server_note(id, note), "Douleur");

    call("begin_note_edit", {{"id", note}});
    EXPECT_TRUE(consultation::is_editing(app));
    call("end_note_edit", {{"id", note}, {"text", "  Douleur au genou droit  "}});
    EXPECT_FALSE(consultation::is_editing(app));
    EXPECT_TRUE(eventually([&] { return server_note(id, note) == "Douleur au genou droit" && !dirty(id); }));
    EXPECT_FALSE(*consultation::with(app, id, [](Consultation& c) { return c.unsaved; }));

    // Blank text removes the note, here and on the server.
    call("end_note_edit", {{"id", note}, {"text", "   "}});
    EXPECT_TRUE(eventually([&] { return server_note(id, note).empty(); }));
}

// The page's answer to "note_commit" comes after the doctor switched: the text goes to the note's own
// consultation, not to the one now current.
TEST_F(ConsultationTest, ANoteClosedByASwitchIsSavedInItsOwnConsultation) {
    auto first = on_server("Genou", "Douleur");
    auto note = note_ids[first];
    auto second = on_server("Épaule");
    ASSERT_EQ(consultation::current_id(app), second);
    call("end_note_edit", {{"id", note}, {"text", "Douleur calmée"}});
    EXPECT_TRUE(eventually([&] { return server_note(first, note) == "Douleur calmée"; }));
}

TEST_F(ConsultationTest, ANoteEditedWhileItsSaveIsInFlightGoesOutAgain) {
    auto id = on_server("Genou", "Version 1");
    auto note = note_ids[id];
    close_gate(id);
    auto before = set_reports(id);
    call("end_note_edit", {{"id", note}, {"text", "Version 2"}});
    ASSERT_TRUE(eventually([&] { return set_reports(id) == before + 1; }));  // Held by the server.
    call("end_note_edit", {{"id", note}, {"text", "Version 3"}});
    open_gate();

    EXPECT_TRUE(eventually([&] { return server_note(id, note) == "Version 3" && !dirty(id); }));
    EXPECT_EQ(set_reports(id), before + 2);
}

TEST_F(ConsultationTest, AReReadKeepsTheEditsNotYetSaved) {
    auto id = on_server("Genou", "Avant");
    auto note = note_ids[id];
    server.script_next("getReport", standin::Reply::error(500, "panne"));  // The save cannot read the report.
    call("end_note_edit", {{"id", note}, {"text", "Après"}});
    ASSERT_TRUE(eventually([&] { return *consultation::with(app, id, [](Consultation& c) { return c.unsaved; }); }));

    // Meanwhile the web application renamed it and added a note.
    server.store().with([&](standin::Store& store) {
        auto& report = store.reports[id];
        report["title"] = "Genou gauche";
        report["attachments"].push_back({{"id", "web"}, {"type", "note"}, {"content", "Du web"}, {"createdAt", "x"}});
    });
    consultation::sync_now(app, id);

    auto notes = *consultation::with(app, id, [](Consultation& c) { return c.notes; });
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].content, "Après");
    EXPECT_EQ(notes[1].content, "Du web");
    EXPECT_EQ(*consultation::with(app, id, [](Consultation& c) { return c.title; }), "Genou gauche");
    EXPECT_TRUE(dirty(id));
}

TEST_F(ConsultationTest, AReportDeletedOnTheServerLeavesTheStore) {
    auto id = on_server("Genou");
    call("begin_note_edit", {{"id", "n1"}});
    server.store().with([&](standin::Store& store) { store.reports[id]["deletedAt"] = "2025-01-06T08:00:00Z"; });
    consultation::sync_now(app, id);
    EXPECT_FALSE(consultation::current_id(app));
    EXPECT_FALSE(consultation::is_editing(app));
    EXPECT_FALSE(consultation::with(app, id, [](Consultation&) { return true; }));
}

// A report deleted in the web application, found so by a re-read, leaves the history's list too: shown there, a
// click would open again, from the list, a consultation that the server no longer has, to take the next take.
TEST_F(ConsultationTest, AReportFoundDeletedLeavesTheHistoryAndIsNotOpenedFromIt) {
    auto id = on_server("Genou");
    auto other = on_server("Hanche");
    state().store.with([&](consultation::Consultations& store) {
        store.recent = {*api::ReportSummary::from_json(stored(id)), *api::ReportSummary::from_json(stored(other))};
        store.history_open = true;
    });
    server.store().with([&](standin::Store& store) { store.reports[id]["deletedAt"] = "2025-01-06T08:00:00Z"; });
    consultation::sync_now(app, id);

    auto history = consultation::history_view(app);
    ASSERT_TRUE(history);
    std::vector<std::string> listed;
    for (const auto& item : history->items) listed.push_back(item.id);
    EXPECT_EQ(listed, std::vector<std::string>{other});
    EXPECT_FALSE(consultation::switch_to(app, id));
    EXPECT_EQ(consultation::current_id(app), other);
}

// The doctor types into a note of a report that was deleted in the web application meanwhile, and a re-read (a
// report job's, a file's) finds it gone: what the card holds exists nowhere else, and goes into the new
// consultation that takes the deleted one's place, where the card's close finds its note.
TEST_F(ConsultationTest, ANoteBeingTypedWhenItsReportIsFoundDeletedGoesIntoTheNewConsultation) {
    auto id = on_server("Genou", "Douleur");
    auto note = note_ids[id];
    call("begin_note_edit", {{"id", note}});
    server.store().with([&](standin::Store& store) { store.reports[id]["deletedAt"] = "2025-01-06T08:00:00Z"; });
    consultation::sync_now(app, id);

    auto successor = consultation::successor(app, id);
    ASSERT_TRUE(successor);
    EXPECT_EQ(consultation::current_id(app), successor);
    EXPECT_TRUE(consultation::is_editing(app)) << "the card stays open on its note";
    call("end_note_edit", {{"id", note}, {"text", "Douleur au genou droit"}});
    EXPECT_TRUE(eventually(
        [&] { return stored(*successor).is_object() && server_note(*successor, note) == "Douleur au genou droit"; }));
    EXPECT_EQ(*consultation::with(app, *successor, [](Consultation& c) { return c.title; }), "Genou");
}

// A doctor signs in to another account on the same agent: the first account's consultation must not take the
// next take or note, nor be written, read as gone or listed under the new session; its own session saves it.
TEST_F(ConsultationTest, AnotherAccountsConsultationIsLeftAndWaitsForItsOwnSession) {
    auto sign_in_as = [&](std::string_view account) {
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"account", std::string(account)}}));
        account::load(app);
    };
    sign_in_as("a@x.ch");
    auto id = on_server("Patient de A");
    auto note = api::Note::create("Chez A", clock);
    (void)consultation::with(app, id, [&](Consultation& c) {
        c.notes.push_back(note);
        c.mark_dirty(note.id);
        return true;
    });

    sign_in_as("B@x.ch ");
    EXPECT_EQ(consultation::current_id(app), std::nullopt);
    auto saves = set_reports(id);
    server.store().with([&](standin::Store& store) { store.reports[id]["deletedAt"] = "2025-01-06T08:00:00Z"; });
    consultation::save_now(app, id);
    consultation::sync_now(app, id);
    EXPECT_EQ(set_reports(id), saves);
    EXPECT_TRUE(dirty(id));
    EXPECT_TRUE(consultation::with(app, id, [](Consultation&) { return true; })) << "read as deleted under B";
    state().store.with([](consultation::Consultations& store) { store.history_open = true; });
    auto history = consultation::history_view(app);
    ASSERT_TRUE(history);
    EXPECT_TRUE(std::none_of(history->items.begin(), history->items.end(),
                             [&](const consultation::HistoryItem& item) { return item.id == id; }));

    server.store().with([&](standin::Store& store) { store.reports[id].erase("deletedAt"); });
    sign_in_as("a@x.ch");
    consultation::save_now(app, id);
    EXPECT_EQ(server_note(id, note.id), "Chez A");
    EXPECT_FALSE(dirty(id));
}

using AccountChangeTest = ConsultationTest;

// Every way back to a consultation (the history's pick, the menu, the exam follower, placement) ends in the switch:
// under another account's session the first account's consultation never becomes current again.
TEST_F(AccountChangeTest, AnotherAccountsConsultationIsNeverMadeCurrentAgain) {
    sign_in_as("a@x.ch");
    auto id = on_server("Patient de A");
    sign_in_as("b@x.ch");
    ASSERT_EQ(consultation::current_id(app), std::nullopt);
    const std::vector<std::pair<std::string_view, std::function<void()>>> ways{
        {"switch", [&] { EXPECT_FALSE(consultation::switch_to(app, id)); }},
        {"history", [&] { consultation::choose(app, id); }},
        {"menu", [&] { EXPECT_TRUE(consultation::on_menu(app, "consultation:" + id)); }},
    };
    for (const auto& [way, reopen] : ways) {
        reopen();
        EXPECT_EQ(consultation::current_id(app), std::nullopt) << way;
        consultation::leave(app);
    }
    sign_in_as("A@x.ch");
    EXPECT_TRUE(consultation::switch_to(app, id));
    EXPECT_EQ(consultation::current_id(app), id);
}

// A consultation begun while the agent knew of no account (signed out, say) is the first account's whose session
// saves it, as its report is on the server: when the server then serves another account, the consultation is left
// and never written under that session, which would file the first account's dictation in the other one.
TEST_F(AccountChangeTest, AConsultationBegunWithoutAnAccountBelongsToTheFirstAccountThatSavesIt) {
    ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server));
    account::load(app);
    auto id = consultation::start_titled(app, "Patient sans compte");
    sign_in_as("a@x.ch");
    auto note = api::Note::create("Chez A", clock);
    (void)consultation::with(app, id, [&](Consultation& c) {
        c.notes.push_back(note);
        c.mark_dirty(note.id);
        return true;
    });
    consultation::save_now(app, id);
    ASSERT_EQ(server_note(id, note.id), "Chez A");
    ASSERT_EQ(consultation::current_id(app), id);

    sign_in_as("b@x.ch");
    EXPECT_EQ(consultation::current_id(app), std::nullopt);
    EXPECT_FALSE(consultation::switch_to(app, id));
    auto saves = set_reports(id);
    (void)consultation::with(app, id, [&](Consultation& c) {
        c.mark_dirty(note.id);
        return true;
    });
    consultation::save_now(app, id);
    EXPECT_EQ(set_reports(id), saves) << "written under b@x.ch";
}

// The list of recent reports asked for under one account and answered after another signed in is the first
// account's: the new session neither lists nor reopens its reports.
TEST_F(AccountChangeTest, ARecentListAnsweredAfterTheAccountChangedIsDropped) {
    sign_in_as("a@x.ch");
    std::promise<void> answer;
    server.on("getReports", [answered = answer.get_future().share()](const standin::Request&) {
        answered.wait();
        return standin::Reply::json(
            {{"reports",
              {{{"id", "chez-a"}, {"status", "completed"}, {"createdAt", "2025-01-06T08:00:00Z"}, {"title", "A"}}}}});
    });
    auto reload = std::async(std::launch::async, [&] { consultation::reload_history(app); });
    ASSERT_TRUE(eventually([&] { return server.count("getReports") == 1; }));
    sign_in_as("b@x.ch");
    answer.set_value();
    reload.get();
    EXPECT_TRUE(state().store.with([](const consultation::Consultations& store) { return store.recent.empty(); }));
    EXPECT_FALSE(consultation::switch_to(app, "chez-a"));
    EXPECT_EQ(consultation::current_id(app), std::nullopt);
}

// A save or a re-read that waited for the consultation's turn while the account changed goes no further: under the
// new session it would file the note in that account, or read the report as gone and drop the unsaved note.
TEST_F(AccountChangeTest, AnExchangeThatWaitedForItsTurnChecksTheAccountAgain) {
    sign_in_as("a@x.ch");
    auto id = on_server("Patient de A");
    auto note = api::Note::create("Chez A", clock);
    auto lock = *consultation::with(app, id, [&](Consultation& c) {
        c.notes.push_back(note);
        c.mark_dirty(note.id);
        return c.save_lock;
    });
    std::optional<consultation::ServerTurn> turn(std::in_place, lock);
    // Copies of the record hold its lock for a moment too: counted from the record, this test and its turn alone,
    // the two waiting exchanges are the only other holders.
    constexpr long holders = 3;
    ASSERT_TRUE(eventually([&] { return lock.use_count() == holders; }));
    consultation::save(app, id);
    consultation::sync(app, id);
    // Both have their session and wait for the turn with their own hold on its lock.
    ASSERT_TRUE(eventually([&] { return lock.use_count() == holders + 2; }));
    sign_in_as("b@x.ch");
    server.store().with([&](standin::Store& store) { store.reports[id]["deletedAt"] = "2025-01-06T08:00:00Z"; });
    auto saves = set_reports(id);
    auto reads = server.count("getReport");
    turn.reset();
    consultation::stop(app);
    EXPECT_EQ(set_reports(id), saves) << "saved under B";
    EXPECT_EQ(server.count("getReport"), reads) << "read under B";
    EXPECT_TRUE(consultation::with(app, id, [](Consultation&) { return true; })) << "read as deleted under B";
    EXPECT_TRUE(dirty(id));
}

// The server has come to serve the session another account (an assistant changed doctors in the web application),
// and the agent has heard of it before it has realigned its configuration: a save of the first account's
// consultation would file its note in the other account. It waits, unsaved, for its own account.
TEST_F(AccountChangeTest, NothingIsSavedUnderASessionThatTheServerServesAnotherAccount) {
    ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server,
                                       {{"account", "a@x.ch"}, {"namedAccount", "a@x.ch"}}));
    account::load(app);
    auto id = on_server("Patient de A");
    add_unsaved_note(id, "Chez A");
    auto token = *AgentConfig::load().api_token;
    account::note_served(app, token, "b@x.ch");
    auto saves = set_reports(id);
    consultation::save_now(app, id);
    EXPECT_EQ(set_reports(id), saves) << "saved under B";
    EXPECT_TRUE(dirty(id));
    // Served again, the first account's session saves it.
    account::note_served(app, token, "A@x.ch");
    consultation::save_now(app, id);
    EXPECT_EQ(set_reports(id), saves + 1);
}

// Someone signed in anew, and the server has not said yet which account that session serves: the first account's
// consultation is not saved with it, which would file its note wherever that session belongs.
TEST_F(AccountChangeTest, AConsultationOfAnAccountWaitsForASessionThatNamesIt) {
    sign_in_as("a@x.ch");
    auto id = on_server("Patient de A");
    add_unsaved_note(id, "Chez A");
    ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server));
    auto saves = set_reports(id);
    consultation::save_now(app, id);
    EXPECT_EQ(set_reports(id), saves) << "saved with a session of no known account";
    EXPECT_TRUE(dirty(id));
    sign_in_as("a@x.ch");
    consultation::save_now(app, id);
    EXPECT_EQ(set_reports(id), saves + 1);
}

TEST_F(ConsultationTest, SavesOfTwoConsultationsRunTogetherButOneConsultationsNeverOverlap) {
    auto first = on_server("Genou", "Un");
    auto second = on_server("Épaule", "Deux");
    close_gate(first);
    auto before = set_reports(first);
    call("end_note_edit", {{"id", note_ids[first]}, {"text", "Un bis"}});
    ASSERT_TRUE(eventually([&] { return set_reports(first) == before + 1; }));
    call("end_note_edit", {{"id", note_ids[first]}, {"text", "Un ter"}});
    consultation::sync(app, first);

    // The other consultation's save goes through while the first one's is held.
    call("end_note_edit", {{"id", note_ids[second]}, {"text", "Deux bis"}});
    EXPECT_TRUE(eventually([&] { return server_note(second, note_ids[second]) == "Deux bis"; }));
    EXPECT_EQ(set_reports(first), before + 1) << "a second exchange about the held consultation started";

    open_gate();
    EXPECT_TRUE(eventually([&] { return server_note(first, note_ids[first]) == "Un ter" && !dirty(first); }));
    EXPECT_EQ(most_at_once(first), 1u);
}

TEST_F(ConsultationTest, TheSyncLoopReReadsTheCurrentConsultationOnTheClock) {
    auto id = on_server("Genou");
    // The loop alone: the rest of start-up has timers of its own on the same clock.
    consultation::start_sync_loop(app);
    auto reads = [&] { return server.count("getReport"); };
    // Follow the loop by the deadline it sleeps to.
    auto loop_sleeps_for = [&](std::chrono::seconds interval) { return clock.await_wake_at(clock.now() + interval); };
    auto next_pass = [&](std::chrono::seconds interval) {
        EXPECT_TRUE(loop_sleeps_for(interval));
        auto count = reads();
        clock.advance(interval);
        return eventually([&] { return reads() > count; });
    };

    ASSERT_TRUE(loop_sleeps_for(std::chrono::seconds(15)));
    auto settled = reads();
    clock.advance(std::chrono::seconds(14));
    EXPECT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));
    EXPECT_EQ(reads(), settled) << "re-read before 15 s";
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return reads() == settled + 1; }));

    // Once a re-read has shown a file that the server is reading, every 3 s. The loop is asleep before the file
    // appears, so that the re-read in flight cannot see it early.
    ASSERT_TRUE(loop_sleeps_for(std::chrono::seconds(15)));
    auto scan = api::Attachment::create("scan.pdf", "application/pdf", clock);
    server.store().with(
        [&](standin::Store& store) { store.reports[id]["attachments"] = json::Json::array({scan.to_json()}); });
    EXPECT_TRUE(next_pass(std::chrono::seconds(15)));  // Learns of the file.
    EXPECT_TRUE(next_pass(std::chrono::seconds(15)));
    EXPECT_TRUE(next_pass(std::chrono::seconds(3)));

    // Never under the doctor's typing.
    call("begin_note_edit", {{"id", "n1"}});
    ASSERT_TRUE(loop_sleeps_for(std::chrono::seconds(3)));
    auto count = reads();
    for (int pass = 0; pass < 2; ++pass) {
        clock.advance(std::chrono::seconds(3));
        EXPECT_TRUE(loop_sleeps_for(std::chrono::seconds(3)));
    }
    EXPECT_EQ(reads(), count);
}

// A note whose save failed exists only in the agent: the loop sends it again, with no edit needed to trigger it.
TEST_F(ConsultationTest, TheSyncLoopSendsANoteThatAFailedSaveLeftBehind) {
    auto id = on_server("Genou", "Avant");
    auto note = note_ids[id];
    server.script_next("getReport", standin::Reply::error(500, "panne"));
    call("end_note_edit", {{"id", note}, {"text", "Après"}});
    ASSERT_TRUE(eventually([&] { return *consultation::with(app, id, [](Consultation& c) { return c.unsaved; }); }));
    consultation::start_sync_loop(app);
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(15)));
    clock.advance(std::chrono::seconds(15));
    EXPECT_TRUE(eventually([&] { return server_note(id, note) == "Après" && !dirty(id); }));
    EXPECT_FALSE(*consultation::with(app, id, [](Consultation& c) { return c.unsaved; }));
}

TEST_F(ConsultationTest, ThePanelAsTheWidgetReadsIt) {
    auto id = on_server("  Genou ");
    (void)consultation::with(app, id, [&](Consultation& c) {
        c.daily_index = 3;
        c.notes = {{"n1", "**Douleur**", "2025-01-06T08:00:00Z"}};
        auto photo = api::Attachment::create("genou.jpg", "image/jpeg", clock);
        photo.id = "p1";
        photo.createdAt = "2025-01-06T08:00:00Z";
        photo.status = "uploading";
        c.attachments = {photo};
        c.local_audios = {{"a1", "2025-01-06T07:00:00Z", 65000, "Dictée du genou"}};
        return true;
    });
    call("toggle_dossier");  // Folded, then unfolded again.
    call("toggle_dossier");
    shell.run_posted();

    auto view = last_view();
    EXPECT_NE(
        last_view_text(shell).find(
            R"("consultation":{"label":"#3 Genou","unsaved":false,"written":false,"notes":[)"
            R"({"id":"a1","kind":"audio","text":"Dictée du genou","display":"Dictée du genou","name":"Audio 1:05",)"
            R"("status":null,"createdAt":"2025-01-06T07:00:00Z"},)"
            R"({"id":"n1","kind":"note","text":"**Douleur**","display":"Douleur","name":null,"status":null,)"
            R"("createdAt":"2025-01-06T08:00:00Z"},)"
            R"({"id":"p1","kind":"image","text":"","display":"","name":"Photo","status":"uploading",)"
            R"("createdAt":"2025-01-06T08:00:00Z"}],)"
            R"("editing":null,"expanded":true,"pendingAudios":0,"pending":[],"report":null,"draft":false,)"
            R"("addedOpen":false})"),
        std::string::npos)
        << last_view_text(shell);
    EXPECT_EQ(view["dossier"], json::Json({{"label", "#3 Genou"}, {"items", 3}, {"expanded", true}}));
    // The header, one row for the material, the padding.
    EXPECT_EQ(view["panelHeight"], 47 + 28 + 11);

    call("toggle_added");
    auto card = consultation::begin_card_with(app, "report", "Rédaction", "en cours", true, false,
                                              consultation::CardAction{"Oui", "exam_normal_yes"});
    shell.run_posted();
    view = last_view();
    EXPECT_TRUE(view["consultation"]["addedOpen"]);
    EXPECT_EQ(view["consultation"]["pending"][0]["action"],
              json::Json({{"label", "Oui"}, {"command", "exam_normal_yes"}}));
    EXPECT_FALSE(view["consultation"]["pending"][0].contains("consultation"));
    // Material row, then four card rows at most: the pending card and three of material.
    EXPECT_EQ(view["panelHeight"], 47 + 28 + 4 * 46 + 4 * 6 + 11);

    call("dismiss_card", {{"id", card}});
    (void)consultation::with(app, id, [](Consultation& c) { return c.report_text = "## Conclusion\n\nRien"; });
    consultation::unfold(app);
    shell.run_posted();
    EXPECT_EQ(last_view()["consultation"]["report"]["open"], false);
    EXPECT_EQ(last_view()["consultation"]["pending"].size(), 0u);
}

TEST_F(ConsultationTest, AMessageCardClosesAfterFiveSecondsAndANoticeWithoutConsultationUsesThePill) {
    auto notice_ends = clock.now() + std::chrono::milliseconds(2500);
    consultation::notice(app, "Copié");
    EXPECT_EQ(widget::card(app).card.phase, widget::Phase(widget::Notice{"Copié"}));
    ASSERT_TRUE(clock.await_wake_at(notice_ends));
    clock.advance(std::chrono::milliseconds(2500));
    EXPECT_TRUE(eventually([&] { return widget::card(app).card.phase == widget::Phase(widget::Idle{}); }));

    auto id = on_server("Genou");
    auto card_ends = clock.now() + std::chrono::seconds(5);
    consultation::message(app, "info", "Quorvel", "Enregistré");
    auto cards = [&] { return state().store.with([&](auto& store) { return store.pending.size(); }); };
    EXPECT_EQ(cards(), 1u);
    ASSERT_TRUE(clock.await_wake_at(card_ends));
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(eventually([&] { return cards() == 0; }));
    (void)id;
}

// A notice goes into the consultation open at the moment it is shown, or to the pill when none is: never into one of
// its own, started on the server because the doctor left the consultation just as the notice came. Such a
// consultation would be current, and would take the doctor's next take.
TEST_F(ConsultationTest, ANoticeAsTheDoctorLeavesTheConsultationNeverStartsOne) {
    auto opened = on_server("Genou");
    std::atomic<bool> done = false;
    std::thread doctor([&] {
        for (bool open = false; !done; open = !open)
            state().store.with([&](consultation::Consultations& store) {
                store.current = open ? std::optional(opened) : std::nullopt;
            });
    });
    for (int i = 0; i < 300; ++i) {
        consultation::notice(app, "Copié");
        if (i % 50 == 49) clock.advance(std::chrono::seconds(6));  // The notices and cards shown so far go.
    }
    done = true;
    doctor.join();
    EXPECT_EQ(state().store.with([](const consultation::Consultations& store) { return store.items.size(); }), 1u)
        << "a notice started a consultation";
}

// Notices that find no consultation open and the widget busy wait in one task, in the order they came: the same
// words wait once, and of a long wait only the latest ten stay, which go into the consultation that opens.
TEST_F(ConsultationTest, NoticesWaitForTheBusyWidgetInOneTaskEachOnceAndTenAtMost) {
    log::Capture log;
    ASSERT_FALSE(consultation::current_id(app));
    widget::set_phase(app, widget::Transcribing{"Quorvel"});
    std::vector<std::string> told;
    for (int i = 1; i <= 11; ++i) {
        told.push_back(fmt::format("Examen {} · indication non récupérée", i));
        consultation::notice(app, told.back());
        consultation::notice(app, told.back());
    }
    EXPECT_EQ(state().workers.running(), 1u) << "a task for each notice";
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1))) << "the widget is still busy";

    auto id = on_server("Genou");
    clock.advance(std::chrono::seconds(1));
    auto cards = [&] {
        return state().store.with([&](const consultation::Consultations& store) {
            std::vector<std::string> texts;
            for (const auto& card : store.pending)
                if (card.consultation == id) texts.push_back(card.text);
            return texts;
        });
    };
    EXPECT_TRUE(eventually([&] { return cards().size() >= 10; }));
    EXPECT_EQ(cards(), std::vector<std::string>(told.begin() + 1, told.end()));
    EXPECT_TRUE(log.contains(told.front())) << "a notice dropped unlogged";
}

// A notice about one consultation's patient that has to wait for a take never becomes a card in another: shown once
// the page moved on, it goes into the pill, which belongs to no patient. Into its own consultation when that is the
// one open then; to the pill alone when it was told while none was open.
TEST_F(ConsultationTest, ANoticeAboutOneConsultationThatWaitedNeverShowsInAnother) {
    auto genou = on_server("Genou");
    auto epaule = on_server("Épaule");
    struct Case {
        std::string name;
        std::optional<std::string> about;
        std::string open_when_shown;
        bool as_card;
    };
    const std::vector<Case> cases{
        {"the page moved on", genou, epaule, false},
        {"its own consultation open", genou, genou, true},
        {"told while none was open", std::nullopt, epaule, false},
    };
    auto cards_with = [&](const std::string& text) {
        return state().store.with([&](const consultation::Consultations& store) {
            std::vector<std::string> in;
            for (const auto& card : store.pending)
                if (card.text == text) in.push_back(card.consultation);
            return in;
        });
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto before = "Avant · " + each.name;
        auto text = "IRM genou · " + each.name;
        consultation::leave(app);
        widget::set_phase(app, widget::Transcribing{"Quorvel"});
        consultation::notice(app, before);  // Waits: no consultation open, the widget busy.
        consultation::notice_in(app, each.about, text);
        ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));

        ASSERT_TRUE(consultation::switch_to(app, each.open_when_shown));
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(eventually([&] { return cards_with(before).size() == 1; })) << "the notice waiting first";
        if (each.as_card) {
            EXPECT_TRUE(eventually([&] { return cards_with(text) == std::vector{each.open_when_shown}; }));
        } else {
            EXPECT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1))) << "it waits for the pill";
            EXPECT_EQ(cards_with(text), std::vector<std::string>{}) << "a card in another patient's consultation";
            widget::set_phase(app, widget::Idle{});
            clock.advance(std::chrono::seconds(1));
            EXPECT_TRUE(
                eventually([&] { return widget::card(app).card.phase == widget::Phase(widget::Notice{text}); }));
            EXPECT_EQ(cards_with(text), std::vector<std::string>{});
        }
        // The cards and the pill's moment go, and the task that showed them ends.
        widget::set_phase(app, widget::Idle{});
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return state().workers.running() == 0;
        }));
    }
}

// A save started as the agent quits, while the quit still waits for a re-read on the server, is asked to stop at
// once, rather than go on unasked until that re-read ends.
TEST_F(ConsultationTest, ATaskStartedWhileTheStopWaitsIsAskedToStopAtOnce) {
    auto keep = [this](std::function<void(std::stop_token)> work) {
        (void)consultation::run_task(app, "task", std::move(work));
    };
    EXPECT_TRUE(asked_at_once_while_the_stop_waits(keep, [this] { consultation::stop(app); }));
}

// A notice in the pill takes down its own card only: the same words shown again since, by another feature, stay
// their whole moment.
TEST_F(ConsultationTest, ANoticesEndLeavesTheSameWordsShownSinceOnShow) {
    auto shown = clock.now();
    consultation::notice(app, "Copié");
    ASSERT_TRUE(clock.await_wake_at(shown + std::chrono::milliseconds(2500)));
    ASSERT_EQ(state().workers.running(), 1u) << "the notice's timer is the one task at work";
    widget::set_phase(app, widget::Notice{"Copié"});
    auto again = widget::revision(app);
    clock.advance(std::chrono::milliseconds(2500));
    ASSERT_TRUE(eventually([&] { return state().workers.running() == 0; })) << "the timer has ended";
    EXPECT_EQ(widget::revision(app), again);
    EXPECT_EQ(widget::card(app).card.phase, widget::Phase(widget::Notice{"Copié"}));
}

// A card begun while no consultation is open starts one to hold it, while the doctor may open a patient's at that
// very moment: the card then goes into the doctor's, and no consultation of its own is made current over it, which
// would take the doctor's next take. A note's card was left open: the start asks the page to commit it first, and
// the doctor's click lands there.
TEST_F(ConsultationTest, ACardBegunAsTheDoctorOpensAPatientGoesIntoThatPatientsConsultation) {
    auto opened = on_server("Genou");
    consultation::leave(app);
    state().store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
    std::atomic<bool> switched = false;
    shell.on_emit([&](const std::string&, const std::string& event) {
        if (event != "note_commit" || switched.exchange(true)) return;
        EXPECT_TRUE(consultation::switch_to(app, opened));
    });
    auto card = consultation::begin_card_with(app, "info", "Quorvel", "Analyse en cours", true, false, std::nullopt);
    shell.on_emit(nullptr);
    ASSERT_TRUE(switched);
    EXPECT_EQ(consultation::current_id(app), opened) << "the doctor stays with the patient opened";
    auto held_by = state().store.with([&](const consultation::Consultations& store) {
        for (const auto& pending : store.pending)
            if (pending.id == card) return pending.consultation;
        return std::string();
    });
    EXPECT_EQ(held_by, opened);
    EXPECT_EQ(state().store.with([](const consultation::Consultations& store) { return store.items.size(); }), 1u)
        << "a consultation was started for the card";
}

TEST_F(ConsultationTest, ANewDraftIsShownOnceAndDroppedWhenTheDoctorLeaves) {
    consultation::new_draft(app, false);
    consultation::new_draft(app, false);
    auto count = [&] { return state().store.with([](auto& store) { return store.items.size(); }); };
    EXPECT_EQ(count(), 1u);
    call("leave_consultation");
    EXPECT_EQ(count(), 0u);
    EXPECT_FALSE(consultation::current_id(app));
    EXPECT_EQ(server.count("setReport"), 0u) << "an empty draft reached the server";
}

// An inline dictation records into the consultation on show: a new one shown meanwhile would seem to hold it.
TEST_F(ConsultationTest, NoNewDraftWhileAnInlineDictationRecords) {
    auto id = on_server("Genou");
    app.state<flow::State>().inline_state.set(flow::InlineRecording{clock.now()});
    log::Capture lines;
    call("choose_consultation", json::Json::object());
    EXPECT_TRUE(lines.contains("nouveau dossier ignoré : une prise est en cours"));
    EXPECT_EQ(consultation::current_id(app), id);
}

TEST_F(ConsultationTest, OpensTheCurrentConsultationInTheWebApplication) {
    std::vector<std::string> opened;
    state().hooks.open_url = [&](const std::string& url) { opened.push_back(url); };
    call("open_consultation_in_quorvel");
    EXPECT_TRUE(opened.empty());
    auto id = on_server("Genou");
    call("open_consultation_in_quorvel");
    EXPECT_EQ(opened, std::vector<std::string>{"https://app.quorvel.example/reports/" + id});
}

// As start-up connects it: the menu of recent consultations pops up over the widget, a row picked in it opens that
// consultation, and « Ouvrir dans Quorvel » opens it in the default browser.
TEST_F(ConsultationTest, TheConsultationMenuShowsOverTheWidgetAndItsRowsAct) {
    std::vector<std::string> opened;
    app.state<widget::CommandHooks>().open_url = [&](const std::string& url) { opened.push_back(url); };
    auto first = on_server("Genou");
    (void)on_server("Épaule");
    call("show_consultation_menu");
    ASSERT_TRUE(eventually([&] {
        shell.run_posted();
        return shell.open_menu().has_value();
    }));
    EXPECT_EQ(shell.open_menu()->window, "widget");
    ASSERT_TRUE(shell.close_menu("consultation:" + first));
    shell.run_posted();
    EXPECT_EQ(consultation::current_id(app), first);

    call("open_consultation_in_quorvel");
    EXPECT_EQ(opened, std::vector<std::string>{"https://app.quorvel.example/reports/" + first});
}

TEST_F(ConsultationTest, InQuorvelTriesTwiceThenGivesUp) {
    consultation::new_draft(app, false);
    auto id = *consultation::current_id(app);
    server.script_next("setReport", standin::Reply::error(500, "panne"));
    server.script_next("setReport", standin::Reply::error(500, "panne"));
    EXPECT_FALSE(consultation::in_quorvel(app, id));
    EXPECT_TRUE(consultation::in_quorvel(app, id));
}

}  // namespace
}  // namespace quorvel::testing
