// Takes of a whole agent placed in the consultation of the patient whose record the browser shows.
#include <future>
#include <memory>
#include <thread>

#include "placement_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {
namespace {

using consultation::Consultation;

// A streamed upload that accepts a move until its first segment has left.
class FakeStream final : public consultation::Streamed {
public:
    explicit FakeStream(bool segment_sent) : segment_sent_(segment_sent) {}
    bool hold() override { return !segment_sent_; }
    void release() override {}
    bool retarget(const std::string& report_id) override {
        if (segment_sent_) return false;
        report.set(report_id);
        return true;
    }
    Guarded<std::optional<std::string>> report;

private:
    bool segment_sent_;
};

// A take whose first segment is cut while the placement decides: it leaves at the first moment the stream is not
// held, under the report the stream then names.
class SegmentDue final : public consultation::Streamed {
public:
    explicit SegmentDue(std::string report_id) : report(std::move(report_id)) {}
    bool hold() override {
        if (left_under.get()) return false;
        held_ = true;
        return true;
    }
    void release() override {
        held_ = false;
        leave();
    }
    bool retarget(const std::string& report_id) override {
        if (!held_) leave();
        if (left_under.get()) return false;
        report.set(report_id);
        return true;
    }
    Guarded<std::string> report;
    Guarded<std::optional<std::string>> left_under;

private:
    void leave() {
        if (!left_under.get()) left_under.set(report.get());
    }
    std::atomic<bool> held_{false};
};

// Patient B on screen while A's consultation is current: the take, its kept copy and its streamed upload all
// go to B's consultation of today, or to a new one bearing B's name. The copy names B's title from then on, never
// A's, which a report made for it at its delivery would otherwise take.
TEST_F(PlacementTest, ATakeGoesToTheConsultationOfThePatientOnScreen) {
    struct Case {
        const char* what;
        Person on_screen;
        std::optional<Person> earlier;  // Whose consultation the store held before.
        int days_ago;
        bool reopens;
    };
    const std::vector<Case> cases = {
        {"today's is reopened", martin, martin, 0, true},
        {"yesterday's is not", bernard, bernard, 1, false},
        {"a namesake born another year is another patient", dupont_1980, dupont, 0, false},
        {"none at all", petit, std::nullopt, 0, false},
    };
    auto a = held_for(dupont);
    for (const auto& c : cases) {
        auto earlier = c.earlier ? std::optional(held_for(*c.earlier, c.days_ago)) : std::nullopt;
        ASSERT_TRUE(consultation::switch_to(app, a));
        auto copy = vault::begin(app, a, AgentConfig::load().account, record(a).title);
        ASSERT_TRUE(copy) << c.what;
        auto stream = std::make_shared<FakeStream>(false);
        show(c.on_screen);

        (void)consultation::place_recording(app, {a, std::nullopt, copy->audio_id(), stream});
        auto settled = consultation::settle_recording(app, consultation::recording_stopped(app));

        ASSERT_TRUE(settled && settled->report) << c.what;
        const auto& target = *settled->report;
        EXPECT_EQ(consultation::current_id(app), target) << c.what;
        EXPECT_EQ(vault::report_of(copy->audio_id()), target) << c.what;
        EXPECT_EQ(json::string_at(vault::read_meta(copy->audio_id()), "title"), record(target).title) << c.what;
        EXPECT_EQ(stream->report.get(), target) << c.what;
        EXPECT_EQ(settled->left, std::nullopt) << c.what;
        EXPECT_EQ(target == earlier, c.reopens) << c.what;
        EXPECT_EQ(record(target).patient_key, c.on_screen.identity().key) << c.what;
        if (!c.reopens) {
            auto name = c.on_screen.identity().name;
            EXPECT_EQ(record(target).title, name) << c.what;
            EXPECT_TRUE(record(target).automatic) << c.what;
            EXPECT_TRUE(eventually([&] { return server_title(target) == name; })) << c.what;
        }
        EXPECT_EQ(record(a).patient_key, dupont.identity().key) << c.what;
        EXPECT_EQ(record(a).title, "Dupont Jean") << c.what;
        copy->close();
        vault::remove(copy->audio_id());
    }
    EXPECT_TRUE(log.contains("patient à l'écran : Reopen(\""));
    EXPECT_TRUE(log.contains("enregistrement rangé dans le dossier du patient à l'écran"));
}

// Today's consultation of the patient on screen that another doctor made on this computer is theirs: the take
// goes to a new one of this doctor's.
TEST_F(PlacementTest, AnotherDoctorsConsultationOfThePatientIsNeverReopened) {
    ASSERT_TRUE(
        write_signed_in_config(*AgentConfig::default_path(), server,
                               {{"webAppUrl", "https://app.quorvel.example/"}, {"account", "doc@example.org"}}));
    auto a = held_for(dupont);
    auto theirs = held_for(martin);
    ASSERT_TRUE(consultation::with(app, theirs, [](Consultation& c) {
        c.account = "autre@example.org";
        return true;
    }));
    ASSERT_TRUE(consultation::switch_to(app, a));
    show(martin);

    auto settled = take(a);

    ASSERT_TRUE(settled && settled->report);
    EXPECT_NE(*settled->report, theirs);
    EXPECT_NE(*settled->report, a);
    EXPECT_EQ(record(*settled->report).patient_key, martin.identity().key);
    EXPECT_EQ(record(theirs).account, "autre@example.org");
}

// A take recorded into one account's consultation, stopped after the server came to serve another account: the
// patient read under the new session neither moves the take into that account's consultations nor names or keys
// the first account's consultation after itself.
TEST_F(PlacementTest, ATakeOfAnotherAccountsConsultationStaysAsItIs) {
    auto sign_in_as = [&](std::string_view account) {
        ASSERT_TRUE(write_signed_in_config(*AgentConfig::default_path(), server, {{"account", std::string(account)}}));
    };
    for (bool follows_a_patient : {true, false}) {
        sign_in_as("a@x.ch");
        auto a = follows_a_patient ? held_for(dupont) : on_server("");
        ASSERT_TRUE(consultation::with(app, a, [](Consultation& c) { return c.account = "a@x.ch"; }));
        auto before = record(a);
        sign_in_as("b@x.ch");
        auto theirs = held_for(martin);
        show(martin);

        auto settled = take(a);

        ASSERT_TRUE(settled && settled->report) << follows_a_patient;
        EXPECT_EQ(*settled->report, a) << follows_a_patient;
        EXPECT_EQ(record(a).patient_key, before.patient_key) << follows_a_patient;
        EXPECT_EQ(record(a).title, before.title) << follows_a_patient;
        EXPECT_NE(consultation::current_id(app), std::optional<std::string>(a)) << follows_a_patient;
        (void)consultation::with(app, theirs, [](Consultation& c) { return c.patient_key.reset(), true; });
    }
}

// The server comes to serve another account just as the decision is logged, before the take reaches its target:
// the take goes where the decision placed it, into a consultation of the account it was decided for, never into
// one made or reopened under the account signed in meanwhile.
TEST_F(PlacementTest, ASignInDuringTheDecisionLeavesTheTakeInTheAccountItWasDecidedFor) {
    auto sign_in_as = [&](std::string_view account) {
        return write_signed_in_config(*AgentConfig::default_path(), server, {{"account", std::string(account)}});
    };
    for (bool reopens : {false, true}) {
        ASSERT_TRUE(sign_in_as("a@x.ch"));
        auto a = held_for(dupont);
        auto todays = reopens ? std::optional(held_for(martin)) : std::nullopt;
        for (const auto& id : {std::optional(a), todays}) {
            if (id) {
                ASSERT_TRUE(consultation::with(app, *id, [](Consultation& c) { return c.account = "a@x.ch"; }));
            }
        }
        ASSERT_TRUE(consultation::switch_to(app, a));
        show(martin);
        // Written on the deciding thread, between the decision and its move: no other thread takes part. The sink
        // runs under the log's own lock, and writing the configuration logs nothing.
        auto signed_in = std::make_shared<std::atomic<bool>>(false);
        auto sink = log::add_sink([signed_in, &sign_in_as](const log::Line& line) {
            if (line.message.starts_with("patient à l'écran : ") && !signed_in->exchange(true))
                (void)sign_in_as("b@x.ch");
        });

        auto settled = take(a);
        log::remove_sink(sink);

        ASSERT_TRUE(signed_in->load()) << reopens;
        ASSERT_TRUE(settled && settled->report) << reopens;
        EXPECT_NE(*settled->report, a) << reopens;
        EXPECT_EQ(record(*settled->report).account, "a@x.ch") << reopens;
        if (todays) {
            EXPECT_EQ(*settled->report, *todays);
        }
        (void)consultation::with(app, *settled->report, [](Consultation& c) { return c.patient_key.reset(), true; });
    }
}

TEST_F(PlacementTest, ATakeWhoseFirstSegmentLeftStaysWhereItIs) {
    auto a = held_for(dupont);
    (void)held_for(martin);
    ASSERT_TRUE(consultation::switch_to(app, a));
    show(martin);
    auto settled = take(a, std::nullopt, std::make_shared<FakeStream>(true));
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->report, a);
    EXPECT_EQ(settled->left, std::nullopt);
    EXPECT_TRUE(log.contains("un segment est déjà parti"));
    EXPECT_EQ(consultation::current_id(app), a) << "the widget stays with the take";
}

// The widget, the take and its streamed segments end in one consultation, the patient's, even when the first
// segment is cut while the placement decides.
TEST_F(PlacementTest, ASegmentCutWhileThePlacementDecidesGoesWithTheTake) {
    auto a = held_for(dupont);
    ASSERT_TRUE(consultation::switch_to(app, a));
    show(petit);
    auto stream = std::make_shared<SegmentDue>(a);
    auto settled = take(a, std::nullopt, stream);
    ASSERT_TRUE(settled && settled->report);
    EXPECT_NE(settled->report, a);
    EXPECT_EQ(consultation::current_id(app), settled->report);
    EXPECT_EQ(stream->report.get(), settled->report);
    EXPECT_EQ(stream->left_under.get(), settled->report);
    EXPECT_EQ(following(petit), 1u);
}

TEST_F(PlacementTest, ATakeStaysWithoutAPatientOnScreen) {
    auto a = held_for(dupont);
    for (bool linked : {false, true}) {
        if (linked) show_nobody();
        auto settled = take(a);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->report, a);
        EXPECT_EQ(consultation::current_id(app), a);
    }
    EXPECT_EQ(server.count("identifyPatientOnPage"), 1u) << "asked without a page";
    EXPECT_TRUE(log.contains("patient à l'écran : non lu, enregistrement laissé dans son dossier"));
}

// Only a consultation started for the take may take the patient on screen; any other keeps its own.
TEST_F(PlacementTest, OnlyAConsultationStartedForTheTakeTakesThePatient) {
    auto a = held_for(dupont);
    show(martin);
    auto settled = take(a);  // The take began in A's consultation, which it did not start.
    ASSERT_TRUE(settled && settled->report);
    EXPECT_NE(settled->report, a);
    EXPECT_EQ(record(a).title, "Dupont Jean");
    EXPECT_EQ(record(a).patient_key, dupont.identity().key);

    auto started = consultation::start_automatic(app);
    show(bernard);
    settled = take(started, started);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->report, started);
    EXPECT_EQ(record(started).title, bernard.identity().name);
    EXPECT_EQ(record(started).patient_key, bernard.identity().key);
    EXPECT_TRUE(eventually([&] { return server_title(started) == bernard.identity().name; }));
}

TEST_F(PlacementTest, ATitleTheDoctorGaveIsKept) {
    auto knee = on_server("Genou droit");
    show(martin);
    auto settled = take(knee);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->report, knee) << "a consultation that follows nobody takes the patient";
    EXPECT_EQ(record(knee).patient_key, martin.identity().key);
    EXPECT_EQ(record(knee).title, "Genou droit");
    consultation::stop(app);  // Every task that could rename it has ended.
    EXPECT_EQ(server_title(knee), "Genou droit");
}

// The server finds the patient of a consultation's files just as a take, with another patient on screen, is placed
// there: the consultation follows one patient and bears that patient's name, never the other's.
TEST_F(PlacementTest, FilesReadWhileATakeIsPlacedNeverNameItsConsultationAfterAnotherPatient) {
    struct Case {
        const char* what;
        bool started_for_the_take;  // Else untitled and following nobody, which the take adopts as well.
        Person on_screen, in_files;
    };
    for (const auto& c :
         {Case{"untitled", false, martin, dupont}, Case{"started for the take", true, bernard, petit}}) {
        auto knee = c.started_for_the_take ? consultation::start_automatic(app) : on_server("");
        // The line that the placement writes once it has decided: the files' patient comes at that moment.
        int sink = log::add_sink([&app = app, knee, in_files = c.in_files](const log::Line& line) {
            if (line.message == "patient à l'écran : Adopt")
                consultation::named_in_documents(app, knee, in_files.identity());
        });
        show(c.on_screen);
        auto settled = c.started_for_the_take ? take(knee, knee) : take(knee);
        log::remove_sink(sink);
        ASSERT_TRUE(settled && settled->report) << c.what;
        EXPECT_EQ(*settled->report, knee) << c.what;
        EXPECT_EQ(record(knee).patient_key, c.on_screen.identity().key) << c.what;
        EXPECT_EQ(record(knee).title, c.on_screen.identity().name) << c.what;
        consultation::stop(app);
    }
}

// The consultation that the agent started for a take that then moved is dropped when it holds nothing.
TEST_F(PlacementTest, TheEmptyConsultationAMovedTakeLeftIsDropped) {
    auto b = held_for(martin);
    for (bool with_note : {false, true}) {
        auto started = consultation::start_automatic(app);
        ASSERT_TRUE(eventually([&] { return stored(started).is_object(); }));
        if (with_note)
            (void)consultation::with(app, started, [&](Consultation& c) {
                c.notes.push_back(api::Note::create("Tension 12/8", clock));
                c.mark_dirty(c.notes.back().id);
                return true;
            });
        show(martin);
        auto settled = take(started, started);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->report, b);
        EXPECT_EQ(settled->left, started);
        consultation::discard_left(app, *settled);
        consultation::stop(app);
        EXPECT_EQ(held(started), with_note);
        EXPECT_EQ(stored(started).contains("deletedAt"), !with_note);
    }
    EXPECT_TRUE(log.contains("consultation vide faite pour la prise retirée (le patient avait la sienne)"));
    EXPECT_TRUE(log.contains("consultation faite pour la prise gardée"));
}

// The doctor puts a note into that consultation, or opens it, while the server deletes it: it stays with what it
// holds, to be made again at its next save, rather than take that with it. Opening it re-reads it, and that re-read
// waits behind the deletion: it must not then read the report as gone.
TEST_F(PlacementTest, AnEmptyConsultationFilledOrOpenedWhileTheServerDeletesItStays) {
    auto b = held_for(martin);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> act;
        bool current;
        std::size_t notes;
    };
    auto put_a_note = [&](const std::string& id) {
        (void)consultation::with(app, id, [&](Consultation& c) {
            c.notes.push_back(api::Note::create("Tension 12/8", clock));
            c.mark_dirty(c.notes.back().id);
            return true;
        });
    };
    auto open_it = [&](const std::string& id) { ASSERT_TRUE(consultation::switch_to(app, id)); };
    for (const auto& c : {Case{"filled", put_a_note, false, 1}, Case{"opened", open_it, true, 0}}) {
        auto under_way = deletion_under_way();
        auto started = under_way.first;
        auto valve = under_way.second;
        ASSERT_TRUE(valve) << c.what;
        c.act(started);
        // Whatever waits for the consultation's turn behind the deletion holds its save lock: the store's copy,
        // the deletion's and, once opened, the re-read's.
        auto holders = [&] {
            return consultation::with(app, started, [](Consultation& c) { return c.save_lock.use_count(); });
        };
        EXPECT_TRUE(eventually([&] { return holders() >= (c.current ? 3 : 2); })) << c.what;
        valve->open();
        consultation::stop(app);
        ASSERT_TRUE(held(started)) << c.what;
        EXPECT_EQ(record(started).notes.size(), c.notes) << c.what;
        EXPECT_FALSE(record(started).on_server) << c.what << ": made again at its next save";
        EXPECT_EQ(consultation::current_id(app) == started, c.current) << c.what;
        consultation::leave(app);
    }
}

// A take of that consultation, opened while the server deletes it, asks for its save before it transcribes. The
// save has nothing to send, yet waits for the deletion's end: the take then goes into the report made again, never
// into the one that the server deletes.
TEST_F(PlacementTest, ASaveOfAConsultationWhoseReportIsBeingDeletedWaitsAndMakesItAgain) {
    auto b = held_for(martin);
    auto under_way = deletion_under_way();
    auto started = under_way.first;
    auto valve = under_way.second;
    ASSERT_TRUE(valve);
    ASSERT_TRUE(consultation::switch_to(app, started));
    auto creations = server.count("setReport");
    auto saved = std::async(std::launch::async, [&app = app, id = started] { consultation::save_now(app, id); });
    // The save waits for its turn, holding the save lock beside the store's copy and the deletion.
    EXPECT_TRUE(eventually([&] {
        return consultation::with(app, started, [](Consultation& c) { return c.save_lock.use_count(); }) >= 3;
    }));
    valve->open();
    saved.get();
    ASSERT_EQ(server.count("setReport"), creations + 1) << "made again before the take goes into it";
    auto made = server.last("setReport")->json();
    EXPECT_EQ(made["reportId"], started);
    EXPECT_TRUE(made.contains("createdAt"));
    consultation::stop(app);
    consultation::leave(app);
}

TEST_F(PlacementTest, AConsultationLeftWhileAnotherTakeUsesItStays) {
    auto b = held_for(martin);
    auto started = consultation::start_automatic(app);
    ASSERT_TRUE(eventually([&] { return stored(started).is_object(); }));
    show(martin);
    auto settled = take(started, started);
    ASSERT_TRUE(settled && settled->report == b);
    (void)consultation::place_recording(app, {started, std::nullopt, std::nullopt, nullptr});  // The next take.
    consultation::discard_left(app, *settled);
    consultation::stop(app);
    EXPECT_TRUE(held(started));
    EXPECT_TRUE(log.contains("consultation faite pour la prise gardée"));
    consultation::recording_placed(app);
}

// A take begins in that consultation while its discard waits for its turn, or while the server deletes it, and the
// doctor opens another one meanwhile: the consultation stays, for the take's report to go into.
TEST_F(PlacementTest, AConsultationATakeBeganInWhileItsDiscardWaitedStays) {
    (void)held_for(martin);  // Where the first take goes, leaving the consultation started for it.
    auto holders = [&](const std::string& id) {
        return consultation::with(app, id, [](Consultation& c) { return c.save_lock.use_count(); }).value_or(0);
    };
    // Each arranges a discard that has come past whatever it checked before waiting, and answers how to let it go on.
    struct Case {
        const char* what;
        std::function<std::pair<std::string, std::function<void()>>()> waiting_discard;
    };
    auto behind_another_exchange = [&]() -> std::pair<std::string, std::function<void()>> {
        auto started = consultation::start_automatic(app);
        EXPECT_TRUE(eventually([&] { return stored(started).is_object(); }));
        consultation::stop(app);
        show(martin);
        auto settled = take(started, started);
        EXPECT_TRUE(settled && settled->left == started);
        auto turn = std::make_shared<std::optional<consultation::ServerTurn>>(consultation::take_turn(app, started));
        consultation::discard_left(app, *settled);
        // The store's copy of the save lock, the held turn's and the discard's, which waits for it.
        EXPECT_TRUE(eventually([&] { return holders(started) >= 3; }));
        return {started, [turn] { turn->reset(); }};
    };
    auto while_the_server_deletes = [&]() -> std::pair<std::string, std::function<void()>> {
        auto [started, valve] = deletion_under_way();
        EXPECT_TRUE(valve);
        return {started, [valve = valve] { valve->open(); }};
    };
    for (const auto& c : {Case{"behind another exchange", behind_another_exchange},
                          Case{"while the server deletes it", while_the_server_deletes}}) {
        auto [started, go_on] = c.waiting_discard();
        ASSERT_NE(consultation::current_id(app), started) << c.what << ": the widget followed the patient";
        (void)consultation::place_recording(app, {started, std::nullopt, std::nullopt, nullptr});
        go_on();
        consultation::stop(app);
        EXPECT_TRUE(held(started)) << c.what;
        consultation::recording_placed(app);
    }
}

// A take that records for long is looked at after 265 s; that decision holds at the stop, and only a look that
// found nobody is made again.
TEST_F(PlacementTest, TheLookWhileRecordingDecidesOnce) {
    auto b = held_for(martin);
    struct Case {
        bool patient_while_recording;
        std::size_t looks;
    };
    for (const auto& c : {Case{true, 1}, Case{false, 2}}) {
        auto a = held_for(dupont);
        auto looks = server.count("identifyPatientOnPage");
        c.patient_while_recording ? show(martin) : show_nobody();
        auto look_at = clock.now() + consultation::look_after;
        (void)consultation::place_recording(app, {a, std::nullopt, std::nullopt, nullptr});
        ASSERT_TRUE(clock.await_wake_at(look_at));
        clock.advance(consultation::look_after);
        ASSERT_TRUE(eventually([&] { return server.count("identifyPatientOnPage") == looks + 1; }));
        if (c.patient_while_recording) {
            EXPECT_TRUE(eventually([&] { return consultation::current_id(app) == b; })) << "moved while recording";
        }
        show(martin);
        auto settled = consultation::settle_recording(app, consultation::recording_stopped(app));
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->report, b);
        EXPECT_EQ(server.count("identifyPatientOnPage"), looks + c.looks);
    }
}

// A look that gave up keeps its answer to itself: it never places a later take, another patient's perhaps.
TEST_F(PlacementTest, ALateAnswerNeverReachesALaterTake) {
    auto a = held_for(dupont);
    hold_back(martin);
    show(martin);
    (void)consultation::place_recording(app, {a, std::nullopt, std::nullopt, nullptr});
    auto slot = consultation::recording_stopped(app);
    auto gives_up = clock.now() + consultation::look_limit_at_stop;
    auto first = spawn("stop", [&](std::stop_token) { return consultation::settle_recording(app, slot); });
    ASSERT_TRUE(eventually([&] { return screen->held_answers == 1; }));
    ASSERT_TRUE(clock.await_wake_at(gives_up));
    clock.advance(consultation::look_limit_at_stop);
    auto settled = first.wait();
    ASSERT_TRUE(settled && *settled);
    EXPECT_EQ((*settled)->report, a);
    EXPECT_TRUE(log.contains("patient à l'écran : pas de réponse à temps"));

    show_nobody();
    (void)consultation::place_recording(app, {a, std::nullopt, std::nullopt, nullptr});
    release();
    ASSERT_TRUE(eventually([&] { return screen->late_answers == 1; }));
    auto second = consultation::settle_recording(app, consultation::recording_stopped(app));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->report, a);
    EXPECT_EQ(consultation::current_id(app), a);
    EXPECT_EQ(following(martin), 0u);
}

// The doctor opens another patient's consultation at the very moment a stopped take moves to the patient on screen
// (a note's card was left open, and the move asks the page to commit it first; the doctor's click lands there): the
// take still goes to the patient on screen, today's consultation or a new one, and the widget stays with the
// consultation that the doctor opened.
TEST_F(PlacementTest, ATakeMovedToThePatientOnScreenLeavesTheWidgetToTheConsultationOpenedAtThatMoment) {
    for (bool reopens : {true, false}) {
        SCOPED_TRACE(reopens);
        auto a = held_for(dupont);
        auto opened = held_for(petit);
        auto earlier = reopens ? std::optional(held_for(martin)) : std::nullopt;
        ASSERT_TRUE(consultation::switch_to(app, a));
        show(martin);
        state().store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
        std::atomic<bool> switched = false;
        shell.on_emit([&](const std::string&, const std::string& event) {
            if (event != "note_commit" || switched.exchange(true)) return;
            EXPECT_TRUE(consultation::switch_to(app, opened));
        });

        auto settled = take(a);
        shell.on_emit(nullptr);
        state().store.with([](consultation::Consultations& store) { store.editing.reset(); });

        ASSERT_TRUE(switched) << "the doctor's click never came while the take moved";
        ASSERT_TRUE(settled && settled->report);
        const auto& target = *settled->report;
        EXPECT_EQ(target, earlier.value_or(target));
        EXPECT_NE(target, opened);
        EXPECT_EQ(record(target).patient_key, martin.identity().key);
        EXPECT_EQ(consultation::current_id(app), opened) << "the doctor stays with the patient opened";
        state().store.with([&](consultation::Consultations& store) {
            std::erase_if(store.items, [&](const Consultation& c) { return c.id == target; });
        });
    }
}

TEST_F(PlacementTest, TheLiveTakeFollowsItsOwnPatient) {
    auto a = held_for(dupont);
    auto b = held_for(martin);
    ASSERT_TRUE(consultation::switch_to(app, a));
    consultation::follow_patient(app, std::nullopt);
    EXPECT_EQ(consultation::current_id(app), a);
    show(martin);
    consultation::follow_patient(app, consultation::patient_on_screen(app));
    EXPECT_EQ(consultation::current_id(app), b);
}

}  // namespace
}  // namespace quorvel::testing
