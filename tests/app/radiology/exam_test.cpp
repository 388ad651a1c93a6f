// Following the exam that the radiology page shows, and preparing it, against the stand-in server and a browser
// whose page holds the exam report.
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/consultation/acting_for.hpp"
#include "app/menus/menus.hpp"
#include "app/radiology/parked_state.hpp"
#include "app/radiology/radiology_fixture.hpp"
#include "base/log.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

bool menu_has(const menus::Menu& menu, std::string_view id) {
    return std::any_of(menu.begin(), menu.end(), [&](const menus::Entry& entry) {
        const auto* item = std::get_if<menus::Item>(&entry);
        return item && item->id == id;
    });
}

bool holds_exam_shortcut(const FakeShortcuts& shortcuts) {
    auto held = shortcuts.held();
    auto keys = desktop::describe(wiring::keys_of(wiring::GlobalShortcut::prepare_exam));
    return std::find(held.begin(), held.end(), keys) != held.end();
}

json::Json exam_at(std::string key, std::string url, std::string name = "IRM genou droit") {
    auto exam = knee_exam(std::move(key), std::move(name));
    exam["pageUrl"] = std::move(url);
    return exam;
}

// Holds the lock of the notices that wait until let_go(): a notice shown meanwhile waits there, in the middle of the
// step that shows it.
class HeldNotices {
public:
    explicit HeldNotices(App& app)
        : holding_([this, &app] {
              consultation::state_of(app).notices.with([&](consultation::WaitingNotices&) {
                  held_.set_value();
                  let_go_.get_future().wait();
              });
          }) {
        held_.get_future().wait();
    }
    HeldNotices(const HeldNotices&) = delete;
    HeldNotices& operator=(const HeldNotices&) = delete;
    ~HeldNotices() { let_go(); }

    void let_go() {
        if (std::exchange(let_go_at_, true)) return;
        let_go_.set_value();
        holding_.join();
    }

private:
    std::promise<void> held_;
    std::promise<void> let_go_;
    bool let_go_at_ = false;
    std::jthread holding_;  // Last: it starts once the promises are there.
};

// A doctor whose saved mode is a template, which an exam's own template replaces; a third template, which no exam
// takes unless it is given.
void work_from_a_saved_template(App& app, TemplateList list) {
    // After the list that the agent asked the server for at start: that one's arrival would put its own over it.
    ASSERT_TRUE(eventually([&] { return app.state<modes::Modes>().loads.running() == 0; }));
    list.specialty = "cardiology";
    list.templates.push_back(ReportTemplate{.id = "scanner_crane", .name = "Scanner du crâne", .prompt = "Crâne."});
    modes::save_state("mode", std::string("radio_thorax"));
    modes::apply_list(app, list);
}

std::string mode_id(App& app) { return app.state<modes::Modes>().mode.get().id(); }

// An exam prepared earlier, whose consultation is not current: answers the consultation.
std::string prepared_earlier(App& app, const std::string& key, const std::string& exam,
                             const std::string& template_id) {
    auto id = consultation::start_titled(app, "MARTIN Paul");
    EXPECT_TRUE(consultation::leave_if_current(app, id));
    radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
        exams.insert_or_assign(key, exam::Prepared{id, exam, "CT", template_id});
    });
    return id;
}

class ExamFollowing : public RadiologyTest {
protected:
    // A report of the account's own that the server holds, linked to the page at `url`.
    void server_holds(std::string id, std::string url) {
        server.store().with([&](standin::Store& store) {
            store.reports[id] = {{"id", id},
                                 {"title", id},
                                 {"status", "pending"},
                                 {"createdAt", "2026-01-05T08:00:00.000Z"},
                                 {"pageUrls", {url}}};
        });
    }
    // The report as a server may answer it: without repeating its id inside.
    void server_holds_without_id(const std::string& id, const std::string& url) {
        server_holds(id, url);
        server.store().with([&](standin::Store& store) { store.reports[id].erase("id"); });
    }
    void sign_in_as(std::string_view account) {
        ASSERT_TRUE(
            write_signed_in_config(*paths::data_folder() / "config.json", server, {{"account", std::string(account)}}));
        account::load(app);
    }
    // The page showed exam `shown`, whose consultation a dictation made and which is current; the exam `other` was
    // prepared earlier with a consultation of its own. Answers the two consultations.
    std::pair<std::string, std::string> dictating_beside_a_prepared(const std::string& shown,
                                                                    const std::string& other) {
        show_exam(exam_at(shown, "https://xplore.example/" + shown));
        EXPECT_TRUE(eventually([&] { return server.count("findPageReports") == 1 && settled(); }));
        exam::ensure_consultation(app);
        auto dictated = current_consultation().value_or("");
        auto prepared = consultation::start_titled(app, "MARTIN Paul");
        radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
            exams.insert_or_assign(other, exam::Prepared{prepared, "Radio du thorax", "CR", "radio_thorax"});
        });
        EXPECT_TRUE(consultation::switch_to(app, dictated));
        return {dictated, prepared};
    }
    // The page moves on to exam C, whose consultation `c` was prepared earlier, while a notice of exam B waits in
    // `notices`: C's worker makes C's consultation current, or waits for B's step to end. Then B's notice goes on, and
    // the followers settle.
    void move_on_to_c_while_a_notice_waits(HeldNotices& notices, const std::string& c) {
        LoggingThread follower("examen ouvert : Scanner du crâne");
        show_exam(exam_at("exa:c", "https://xplore.example/c", "Scanner du crâne"));
        EXPECT_TRUE(eventually([&] { return current_consultation() == c || follower.waits_on_a_lock(); }));
        notices.let_go();
        ASSERT_TRUE(eventually([&] { return settled(); }));
        EXPECT_EQ(current_consultation(), c);
    }
    // Another doctor signs in while the server holds back its answer; then it answers, and the followers settle.
    void answer_once_another_signed_in() {
        sign_in_as("b@x.ch");
        release();
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return settled();
        }));
    }
};

standin::Reply reports_of(const json::Json& body, std::string_view url, std::string_view id) {
    if (body.value("url", "") != url) return standin::Reply::json({{"reports", json::Json::array()}});
    return standin::Reply::json(
        {{"reports", json::Json::array({{{"reportId", id}, {"owner", "standin"}, {"mine", true}}})}});
}

TEST_F(ExamFollowing, FirstExamSeenTurnsOnTheMenuEntryAndTheShortcut) {
    EXPECT_FALSE(exam::available(app));
    EXPECT_FALSE(menu_has(menus::app_menu(app), "exam-prepare"));
    press(wiring::GlobalShortcut::prepare_exam);
    EXPECT_EQ(page.count("examContext"), 0) << "Ctrl+Alt+E does nothing before the radiology system is seen";

    page.open(knee_exam());
    show_exam(knee_exam());
    // The features turn on first, then the shortcut is registered, on the bridge's thread.
    ASSERT_TRUE(eventually([&] { return exam::available(app) && holds_exam_shortcut(shortcuts); }));
    EXPECT_TRUE(menu_has(menus::app_menu(app), "exam-prepare"));
    press(wiring::GlobalShortcut::prepare_exam);
    EXPECT_TRUE(eventually([&] { return page.count("examContext") == 1; }));
}

TEST_F(ExamFollowing, TheShortcutIsHeldExactlyWhileTheAccountsListSaysEdl) {
    auto& held = app.state<wiring::Shortcuts>().exam_registered;
    auto edl = radiologist_list();
    edl.edl_radiology = true;
    modes::apply_list(app, edl);
    EXPECT_TRUE(exam::available(app));
    EXPECT_TRUE(held);
    modes::apply_list(app, radiologist_list());
    EXPECT_FALSE(exam::available(app));
    EXPECT_FALSE(held);

    // Another program holds it: the exam features say so in their own log.
    shortcuts.taken = {"Ctrl+Alt+e"};
    log::Capture capture;
    modes::apply_list(app, edl);
    EXPECT_FALSE(held);
    auto lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::Line& line) {
        return line.level == log::Level::warn && line.target == "quorvel_agent::exam" &&
               line.message == "⌃⌥E not registered: held by another program";
    }));
}

TEST_F(ExamFollowing, ChangesDuringATakeWaitAndOnlyTheLastActs) {
    // Two exams whose reports the server holds, each linked to its page.
    server_holds("rapport-a", "https://xplore.example/a");
    server_holds("rapport-b", "https://xplore.example/b");
    widget::set_phase(app, widget::Recording{clock.now()});
    show_exam(exam_at("exa:a", "https://xplore.example/a"));
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return radiology::state_of(app).exam_events.load() == 2; }));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(server.count("findPageReports"), 0) << "nothing is followed while the take records";

    widget::set_phase(app, widget::Idle{});
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return current_consultation() == "rapport-b";
    }));
    EXPECT_EQ(server.count("findPageReports"), 1) << "the superseded exam asked nothing";
    EXPECT_EQ(exam::active_exam_key(app), "exa:b");
}

// The page moves on from exam A, whose template is the mode, to exam B, prepared earlier with no template of the
// list: A's template does not stay for B, whose next take would write A's template into B's report. The saved mode
// comes back, as when the page leaves A for an exam not prepared here.
TEST_F(ExamFollowing, APreparedExamWithoutATemplateDoesNotKeepThePreviousExamsTemplate) {
    auto list = radiologist_list();
    list.specialty = "cardiology";  // A doctor whose own mode is a template, and stays one when it is restored.
    modes::apply_list(app, list);
    modes::save_state("mode", std::string("radio_thorax"));
    modes::restore_saved(app);
    const std::string saved = "radio_thorax";
    ASSERT_EQ(app.state<modes::Modes>().mode.get().id(), saved);
    for (const std::optional<std::string>& theirs :
         {std::optional<std::string>(), std::optional<std::string>("gone")}) {
        SCOPED_TRACE(theirs.value_or("no template"));
        auto a = consultation::start_titled(app, "DUPONT Jean");
        auto b = consultation::start_titled(app, "MARTIN Paul");
        ASSERT_TRUE(consultation::leave_if_current(app, b));
        radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
            exams.insert_or_assign("exa:a", exam::Prepared{a, "IRM genou droit", "MR", "irm_genou"});
            exams.insert_or_assign("exa:b", exam::Prepared{b, "Radio du thorax", "CR", theirs});
        });
        show_exam(exam_at("exa:a", "https://xplore.example/a"));
        ASSERT_TRUE(eventually([&] { return current_consultation() == a && settled(); }));
        ASSERT_EQ(app.state<modes::Modes>().mode.get().id(), "irm_genou");

        show_exam(exam_at("exa:b", "https://xplore.example/b"));
        ASSERT_TRUE(eventually([&] { return current_consultation() == b && settled(); }));
        EXPECT_EQ(app.state<modes::Modes>().mode.get().id(), saved) << "B's take would begin with A's template";
    }
}

// A radiologist's exam A was prepared: its exam template is the mode, whatever the saved mode. The page moves on to
// exam B, prepared earlier with a template of its own that the saved live mode does not let become the mode: B's
// take begins from the saved mode, never with A's exam template, which it would write into B's report.
TEST_F(ExamFollowing, AnExamPreparedWithATemplateOfItsOwnNeverKeepsThePreviousExamsTemplate) {
    auto a = consultation::start_titled(app, "DUPONT Jean");
    auto b = prepared_earlier(app, "exa:b", "Radio du thorax", "radio_thorax");
    ASSERT_TRUE(consultation::switch_to(app, a));
    radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
        exams.insert_or_assign("exa:a", exam::Prepared{a, "IRM genou droit", "MR", "irm_genou"});
    });
    app.state<modes::Modes>().mode.set(AgentMode::Template{radiologist_list().templates.front()});
    ASSERT_TRUE(chablon::template_of_mode(app));

    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return current_consultation() == b && settled(); }));
    EXPECT_FALSE(chablon::template_of_mode(app)) << "B's take would write « IRM du genou » into B's report";
    EXPECT_EQ(app.state<modes::Modes>().mode.get(), radiologist_list().base_mode());
}

// The page moves on to exam B just as exam A's worker, past its look at the events, is about to act: here it waits
// for the lock that each switch takes. A's worker then does nothing: it neither asks the server about A's page nor
// makes A's consultation current, which would put the previous patient's consultation under B's page. Whether the
// server holds A's report, or A was prepared here earlier.
TEST_F(ExamFollowing, AWorkerThePageOutranJustBeforeItActsDoesNothing) {
    auto a = "https://xplore.example/a";
    auto b = "https://xplore.example/b";
    server_holds("rapport-a", a);
    Guarded<std::vector<std::string>> asked;
    server.on("findPageReports", [&](const standin::Request& request) {
        auto body = request.json();
        asked.with([&](std::vector<std::string>& urls) { urls.push_back(body.value("url", "")); });
        return reports_of(body, a, "rapport-a");
    });
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared earlier" : "held by the server");
        auto exam_a = exam_at("exa:a", a);
        exam_a["exam"] = "Radio A";
        if (prepared) {
            auto id = consultation::start_titled(app, "MARTIN Paul");
            ASSERT_TRUE(consultation::leave_if_current(app, id));
            radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
                exams.insert_or_assign("exa:a", exam::Prepared{id, "Radio A", "CR", "radio_thorax"});
            });
        }
        asked.set({});
        log::Capture capture;
        auto events = radiology::state_of(app).exam_events.load();
        {
            std::lock_guard held(radiology::state_of(app).following);
            show_exam(exam_a);
            ASSERT_TRUE(eventually([&] { return capture.contains("examen ouvert : Radio A"); }));
            show_exam(exam_at("exa:b", b));
            ASSERT_TRUE(eventually([&] { return radiology::state_of(app).exam_events.load() == events + 2; }));
            EXPECT_EQ(current_consultation(), std::nullopt);
        }
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return settled();
        }));
        EXPECT_EQ(asked.get(), std::vector<std::string>{b}) << "A's page is never asked about";
        EXPECT_EQ(current_consultation(), std::nullopt) << "B's page has no report";
        radiology::state_of(app).exams.with([](std::map<std::string, exam::Prepared>& exams) { exams.clear(); });
    }
}

// The page shows no exam, then the same exam again, just as the first event's worker is about to leave the exam's
// consultation: here it waits for the lock that each leave takes. The exam's consultation stays current all along:
// the second worker finds it current and does nothing, and the first leaves nothing behind its back, which would
// send the next dictation of the exam on the page into a consultation of its own, beside the exam's.
TEST_F(ExamFollowing, AnExamShownAgainJustAsThePageShowedNoneKeepsItsConsultation) {
    auto a = "https://xplore.example/a";
    server_holds("rapport-a", a);
    auto exam_a = exam_at("exa:a", a);
    exam_a["exam"] = "Radio A";
    show_exam(exam_a);
    ASSERT_TRUE(eventually([&] { return current_consultation() == "rapport-a" && settled(); }));

    log::Capture capture;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto events = radiology::state_of(app).exam_events.load();
        {
            std::lock_guard held(radiology::state_of(app).following);
            show_exam({{"examKey", nullptr}});
            ASSERT_TRUE(eventually([&] { return radiology::state_of(app).exam_events.load() == events + 1; }));
            show_exam(exam_a);
            ASSERT_TRUE(eventually([&] { return radiology::state_of(app).exam_events.load() == events + 2; }));
            EXPECT_EQ(current_consultation(), "rapport-a");
        }
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return settled();
        }));
        EXPECT_EQ(current_consultation(), "rapport-a");
    }
    EXPECT_FALSE(capture.contains("examen ouvert")) << "the exam's consultation was never left, so never resumed";
    EXPECT_FALSE(capture.contains("consultation reprise"));
}

TEST_F(ExamFollowing, NeverLogsTheExamKey) {
    log::Capture capture;
    page.open(knee_exam("ipp:1234567-secret"));
    show_exam(knee_exam("ipp:1234567-secret"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") >= 1 && settled(); }));
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return capture.contains("examen : indication insérée dans Xplore"); }));
    EXPECT_FALSE(capture.contains("1234567-secret"));
}

// The server answers late for exam A while the page has moved to B: A's consultation never becomes current, and
// a take begun meanwhile cannot land in the consultation of the exam before A.
// The doctor's own report of the exam is read under the id the page listed, as every other read of a report is:
// an answer that does not repeat the id inside is still that report, and the dictation goes into it rather than into
// a second consultation of the same exam.
TEST_F(ExamFollowing, TheDoctorsOwnReportAnsweredWithoutItsIdIsStillResumed) {
    auto a = "https://xplore.example/a";
    server_holds_without_id("rapport-a", a);
    server.on("findPageReports",
              [a](const standin::Request& request) { return reports_of(request.json(), a, "rapport-a"); });
    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return server.count("findPageReports") >= 1 && settled();
    }));
    EXPECT_EQ(current_consultation(), "rapport-a");
}

TEST_F(ExamFollowing, ALateReplyForAnEarlierExamNeverActs) {
    show_exam(exam_at("exa:x", "https://xplore.example/x"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1 && settled(); }));
    exam::ensure_consultation(app);
    ASSERT_TRUE(exam::current(app));
    auto a = "https://xplore.example/a";
    hold(
        "findPageReports", [a](const json::Json& body) { return body.value("url", "") == a; },
        [a](const json::Json& body) { return reports_of(body, a, "rapport-a"); });

    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 2; }));
    EXPECT_EQ(current_consultation(), std::nullopt) << "the previous exam's consultation is left before the wait";

    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 3; }));
    release();
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(eventually([&] { return exam::active_exam_key(app) == "exa:b" && settled(); }));
    EXPECT_EQ(current_consultation(), std::nullopt);
    EXPECT_FALSE(radiology::state_of(app).exams.get().contains("exa:a")) << "exam A's report is never opened";
}

// The server answers once a report is being written: the worker leaves the widget's step alone and follows the
// exam when the step has ended.
TEST_F(ExamFollowing, AReplyThatComesDuringABusyStepWaitsForItsEnd) {
    log::Capture capture;
    auto a = "https://xplore.example/a";
    server_holds("rapport-a", a);
    hold(
        "findPageReports", [](const json::Json&) { return true; },
        [a](const json::Json& body) { return reports_of(body, a, "rapport-a"); });
    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1; }));
    widget::set_phase(app, widget::Generating{"IRM du genou"});
    release();
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return capture.contains("examen : en attente de la fin de l'étape en cours (generating)");
    }));
    EXPECT_EQ(current_consultation(), std::nullopt) << "nothing is switched during the step";

    widget::set_phase(app, widget::Idle{});
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return current_consultation() == "rapport-a";
    }));
    EXPECT_EQ(exam::active_exam_key(app), "exa:a");
}

// An exam shown while the quit waits for an earlier exam's server call is not followed: its worker, asked to stop
// at once, neither asks the server about the page nor makes a consultation current.
TEST_F(ExamFollowing, AnExamShownAsTheAgentQuitsIsNotFollowed) {
    auto a = "https://xplore.example/a";
    hold(
        "findPageReports", [](const json::Json&) { return true; },
        [](const json::Json&) {
            return standin::Reply::json({{"reports", json::Json::array()}});
        });
    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1; }));
    auto& tasks = radiology::state_of(app).tasks;
    tasks.request_stop();  // The quit's first step; its wait would hold on the server call.
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return radiology::state_of(app).exam_events.load() == 2; }));
    // Only the held worker is left once the late one has ended on the stop.
    EXPECT_TRUE(eventually([&] { return tasks.running() == 1; }));
    EXPECT_EQ(server.count("findPageReports"), 1);
    release();
    radiology::stop(app);
    EXPECT_EQ(current_consultation(), std::nullopt);
}

// The doctor starts a dictation while the server is still asked about the exam just shown: the consultation that
// the dictation makes is this exam's, and the server's answer neither leaves it nor drops the doctor's template.
TEST_F(ExamFollowing, ADictationBegunWhileTheServerAnswersKeepsItsConsultationAndTemplate) {
    hold(
        "findPageReports", [](const json::Json&) { return true; },
        [](const json::Json&) {
            return standin::Reply::json({{"reports", json::Json::array()}});
        });
    AgentMode knee = AgentMode::Template{radiologist_list().templates.front()};
    app.state<modes::Modes>().mode.set(knee);
    show_exam(knee_exam());
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1; }));
    exam::ensure_consultation(app);  // What the dictation's start does first.
    auto made = current_consultation();
    ASSERT_TRUE(made);
    release();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(current_consultation(), made) << "the dictation's consultation stays current";
    EXPECT_EQ(exam::active_exam_key(app), "exa:1234");
    EXPECT_EQ(app.state<modes::Modes>().mode.get().id(), knee.id()) << "the template chosen for the dictation stays";
}

// An exam that holds no report of the account's own starts from the saved mode, even with no consultation to leave:
// a template picked on the previous exam is not this one's.
TEST_F(ExamFollowing, AnExamWithoutAReportOfItsOwnStartsFromTheSavedMode) {
    ASSERT_EQ(current_consultation(), std::nullopt);
    modes::restore_saved(app);
    auto saved = app.state<modes::Modes>().mode.get().id();
    app.state<modes::Modes>().mode.set(AgentMode::Template{radiologist_list().templates.front()});
    show_exam(knee_exam());
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1 && settled(); }));
    EXPECT_EQ(app.state<modes::Modes>().mode.get().id(), saved);
    EXPECT_NE(saved, AgentMode(AgentMode::Template{radiologist_list().templates.front()}).id());
}

// A prepared exam whose consultation is gone is followed as a new exam: the previous patient's consultation
// never takes its dictation.
TEST_F(ExamFollowing, APreparedExamWhoseConsultationIsGoneIsFollowedAnew) {
    show_exam(exam_at("exa:x", "https://xplore.example/x"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1 && settled(); }));
    exam::ensure_consultation(app);
    auto gone = *current_consultation();
    show_exam(exam_at("exa:y", "https://xplore.example/y"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 2 && settled(); }));
    ASSERT_EQ(current_consultation(), std::nullopt);
    exam::ensure_consultation(app);
    ASSERT_TRUE(current_consultation());
    consultation::state_of(app).store.with([&](consultation::Consultations& store) {
        std::erase_if(store.items, [&](const consultation::Consultation& record) { return record.id == gone; });
        std::erase_if(store.recent, [&](const consultation::ReportSummary& summary) { return summary.id == gone; });
    });
    server.store().with([&](standin::Store& store) { store.reports.erase(gone); });

    show_exam(exam_at("exa:x", "https://xplore.example/x"));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 3 && settled(); }));
    EXPECT_EQ(current_consultation(), std::nullopt);
    EXPECT_FALSE(radiology::state_of(app).exams.get().contains("exa:x"));
}

// The follower finds that the consultation of an exam prepared earlier is gone just as a new preparation of the
// exam records the consultation it has made: the follower forgets only the entry it found, and the preparation's
// stays the exam's, so that the follower never leaves that consultation as another exam's.
TEST_F(ExamFollowing, AGoneConsultationIsForgottenWithoutTheOneRecordedMeanwhile) {
    const exam::Prepared gone{"consultation-disparue", "Radio A", "CR", "radio_thorax"};
    const exam::Prepared recorded{"consultation-de-la-preparation", "Radio A", "CR", std::nullopt};
    radiology::state_of(app).exams.with(
        [&](std::map<std::string, exam::Prepared>& exams) { exams.insert_or_assign("exa:a", gone); });
    // The line that the follower writes once it has found the consultation gone: the preparation records there.
    int sink = log::add_sink([&app = app, recorded](const log::Line& line) {
        if (line.message.starts_with("examen : consultation de l'examen introuvable"))
            radiology::state_of(app).exams.with(
                [&](std::map<std::string, exam::Prepared>& exams) { exams.insert_or_assign("exa:a", recorded); });
    });
    log::Capture capture;
    auto exam_a = exam_at("exa:a", "https://xplore.example/a");
    exam_a["exam"] = "Radio A";
    show_exam(exam_a);
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return server.count("findPageReports") == 1 && settled();
    }));
    log::remove_sink(sink);
    ASSERT_TRUE(capture.contains("examen : consultation de l'examen introuvable"));
    auto exams = radiology::state_of(app).exams.get();
    ASSERT_TRUE(exams.contains("exa:a"));
    EXPECT_EQ(exams.at("exa:a"), recorded);
}

// The page moves on to exam C, prepared earlier, just as B's worker has made the doctor's own report of B's page
// current and gives it its template: here that step waits on its look at the saved mode. C's worker makes C's
// consultation current with C's template meanwhile; B's template never replaces it, which C's next take would begin
// with, and B's notice shows in B's report, never in C's consultation.
TEST_F(ExamFollowing, AResumedReportsTemplateAndNoticeNeverLandOnTheExamThePageMovedOnTo) {
    work_from_a_saved_template(app, radiologist_list());
    const std::string b = "https://xplore.example/b";
    server_holds("rapport-b", b);
    server.on("findPageReports", [b](const standin::Request& request) {
        auto reports = json::Json::array();
        if (request.json().value("url", "") == b)
            reports.push_back(
                {{"reportId", "rapport-b"}, {"owner", "standin"}, {"mine", true}, {"templateKey", "irm_genou"}});
        return standin::Reply::json({{"reports", reports}});
    });
    auto c = prepared_earlier(app, "exa:c", "Scanner du crâne", "scanner_crane");
    LoggingThread follower("examen ouvert : Scanner du crâne");
    {
        ParkedState parked(R"({"mode":"radio_thorax"})");
        auto exam_b = exam_at("exa:b", b);
        exam_b["exam"] = "Radio B";
        show_exam(exam_b);
        ASSERT_TRUE(parked.wait_for_look());
        ASSERT_EQ(current_consultation(), "rapport-b");
        auto exam_c = exam_at("exa:c", "https://xplore.example/c");
        exam_c["exam"] = "Scanner du crâne";
        show_exam(exam_c);
        ASSERT_TRUE(eventually([&] {
            return (current_consultation() == c && mode_id(app) == "scanner_crane") || follower.waits_on_a_lock();
        }));
    }  // B's look goes on.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(current_consultation(), c);
    EXPECT_EQ(mode_id(app), "scanner_crane") << "C's take would begin with B's template";
    std::vector<std::string> resumed_in;
    for (const auto& card : cards())
        if (card.text == "Radio B · consultation reprise") resumed_in.push_back(card.consultation);
    EXPECT_EQ(resumed_in, std::vector<std::string>{"rapport-b"});
}

// The page moves on to exam C, prepared earlier, just as B's worker has made B's consultation, prepared earlier too,
// current again and tells the doctor so: here that notice waits for the lock of the notices that wait. C's worker makes
// C's consultation current meanwhile; B's notice shows in B's consultation, never in C's.
TEST_F(ExamFollowing, AResumedPreparedExamsNoticeNeverLandsOnTheExamThePageMovedOnTo) {
    auto b = prepared_earlier(app, "exa:b", "Radio B", "radio_thorax");
    auto c = prepared_earlier(app, "exa:c", "Scanner du crâne", "irm_genou");
    LoggingThread resuming("examen ouvert : Radio B");
    HeldNotices notices(app);
    show_exam(exam_at("exa:b", "https://xplore.example/b", "Radio B"));
    EXPECT_TRUE(eventually([&] { return current_consultation() == b && resuming.waits_on_a_lock(); }));
    ASSERT_NO_FATAL_FAILURE(move_on_to_c_while_a_notice_waits(notices, c));
    std::vector<std::string> resumed_in;
    for (const auto& card : cards())
        if (card.text == "Radio B · consultation reprise") resumed_in.push_back(card.consultation);
    EXPECT_EQ(resumed_in, std::vector<std::string>{b});
}

// The page moves on to exam C, prepared earlier, just as B's worker, which found only a colleague's report of B's page,
// tells the doctor so: here that notice waits for the lock of the notices that wait. C's worker makes C's consultation
// current meanwhile; B's notice never shows in C's consultation.
TEST_F(ExamFollowing, AColleaguesReportNoticeNeverLandsOnTheExamThePageMovedOnTo) {
    const std::string b = "https://xplore.example/b";
    server.on("findPageReports", [b](const standin::Request& request) {
        auto reports = json::Json::array();
        if (request.json().value("url", "") == b)
            reports.push_back({{"reportId", "rapport-b"}, {"owner", "Dr Martin"}, {"mine", false}});
        return standin::Reply::json({{"reports", reports}});
    });
    auto c = prepared_earlier(app, "exa:c", "Scanner du crâne", "irm_genou");
    auto& following = radiology::state_of(app).following;
    LoggingThread telling("examen ouvert : Radio B");
    HeldNotices notices(app);
    show_exam(exam_at("exa:b", b, "Radio B"));
    // Once the server has answered, B's notice waits in the step that decides what B's worker leaves.
    EXPECT_TRUE(eventually([&] {
        if (server.count("findPageReports") == 0 || !telling.waits_on_a_lock()) return false;
        std::unique_lock free(following, std::try_to_lock);
        return !free.owns_lock();
    }));
    ASSERT_NO_FATAL_FAILURE(move_on_to_c_while_a_notice_waits(notices, c));
    for (const auto& card : cards())
        EXPECT_FALSE(card.text == "Radio B · déjà dicté par Dr Martin" && card.consultation == c)
            << "C's consultation tells of B's colleague";
}

// A take's card held the follower back while the page moved on to an exam prepared earlier: the take begun there
// is that exam's, in its consultation and with its template, as the follower would have made them.
TEST_F(ExamFollowing, ATakeBegunOnAPreparedExamThatTheFollowerWaitedForTakesItsTemplate) {
    auto list = radiologist_list();
    list.specialty = "cardiology";  // A doctor whose own mode is a template, and stays one when it is restored.
    modes::apply_list(app, list);
    modes::save_state("mode", std::string("irm_genou"));
    auto [dictated, prepared] = dictating_beside_a_prepared("exa:x", "exa:y");
    ASSERT_FALSE(dictated.empty());
    widget::set_phase(app, widget::Failed{"La dictée n'a pas pu aller dans le compte rendu de l'examen.",
                                          std::string("Ménisque interne fissuré.")});
    show_exam(exam_at("exa:y", "https://xplore.example/y"));
    ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == "exa:y"; }));

    exam::ensure_take_consultation(app);  // What the next take's start does first.
    EXPECT_EQ(current_consultation(), prepared);
    EXPECT_EQ(app.state<modes::Modes>().mode.get().id(), "radio_thorax");
}

// A take begins on exam A just as the page moves on to exam B, prepared earlier, whose consultation the follower
// makes current: here the take's start waits for the lock that each switch takes while the follower acts. The take
// goes into B's consultation, the exam on the page, and never leaves it for A's, the previous patient's.
TEST_F(ExamFollowing, ATakeBegunJustAsThePageMovesOnGoesToTheExamThePageShowsThen) {
    auto [a, b] = dictating_beside_a_prepared("exa:a", "exa:b");
    ASSERT_FALSE(a.empty());

    log::Capture capture;
    std::atomic<pid_t> starting{0};
    std::jthread take;
    {
        std::lock_guard held(radiology::state_of(app).following);
        take = std::jthread([&] {
            starting = ::gettid();
            exam::ensure_take_consultation(app);  // What the take's start does first.
        });
        ASSERT_TRUE(eventually([&] { return starting.load() != 0 && waits_on_a_lock(starting.load()); }));
        // What B's follower does under the lock as B's event comes.
        radiology::state_of(app).open_exam.set(exam::Shown{"exa:b", "Radio du thorax"});
        ASSERT_TRUE(consultation::switch_to(app, b));
    }
    take.join();
    EXPECT_EQ(current_consultation(), b);
    EXPECT_FALSE(capture.contains("examen : prise commencée sur un autre examen"));
}

// A take begins on the exam that the page shows while the doctor opens a patient's consultation at that very
// moment (a note's card was left open, and the start asks the page to commit it first; the doctor's click lands
// there): the doctor stays with the patient opened, and no consultation of the exam is made current over it, which
// would take the dictation. Whether the take found no consultation, or left another exam's first.
TEST_F(ExamFollowing, AnExamsConsultationIsNeverStartedOverThePatientTheDoctorOpensAtThatMoment) {
    enum class Before { none, other_exam };
    for (auto before : {Before::none, Before::other_exam}) {
        SCOPED_TRACE(static_cast<int>(before));
        auto opened = consultation::start_titled(app, "DUPONT Marie");
        consultation::leave(app);
        auto key = "exa:p" + std::to_string(static_cast<int>(before));
        show_exam(exam_at(key, "https://xplore.example/" + key));
        ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == key && settled(); }));
        if (before == Before::other_exam) {
            radiology::state_of(app).open_exam.set(exam::Shown{"exa:autre", "Radio du thorax"});
            exam::ensure_consultation(app);
            ASSERT_EQ(exam::active_exam_key(app), "exa:autre");
            radiology::state_of(app).open_exam.set(exam::Shown{key, "IRM genou droit"});
        }
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
        // Leaving the other exam's consultation asks for the commit too: the doctor's click lands at the start's.
        int commits_before_start = before == Before::other_exam ? 1 : 0;
        std::atomic<int> commits = 0;
        std::atomic<bool> switched = false;
        shell.on_emit([&](const std::string&, const std::string& event) {
            if (event != "note_commit" || commits++ != commits_before_start) return;
            switched = true;
            EXPECT_TRUE(consultation::switch_to(app, opened));
        });
        exam::ensure_take_consultation(app);
        shell.on_emit(nullptr);
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing.reset(); });
        ASSERT_TRUE(switched);
        EXPECT_EQ(current_consultation(), opened) << "the doctor stays with the patient opened";
        EXPECT_FALSE(radiology::state_of(app).exams.get().contains(key)) << "a consultation was made for the exam";
        consultation::leave(app);
    }
}

// A take begins on another exam than its consultation's, and leaves that one first, while the doctor opens a patient's
// consultation at that very moment (the leave asks the page to commit the note's card left open; the doctor's click
// lands there): only the exam's consultation found current is left, and the patient's stays open for the take.
TEST_F(ExamFollowing, LeavingAnExamsConsultationNeverLeavesThePatientTheDoctorOpensAtThatMoment) {
    auto opened = consultation::start_titled(app, "DUPONT Marie");
    consultation::leave(app);
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == "exa:b" && settled(); }));
    radiology::state_of(app).open_exam.set(exam::Shown{"exa:a", "Radio du thorax"});
    exam::ensure_consultation(app);
    ASSERT_EQ(exam::active_exam_key(app), "exa:a");
    radiology::state_of(app).open_exam.set(exam::Shown{"exa:b", "IRM genou droit"});
    consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
    std::atomic<bool> switched = false;
    shell.on_emit([&](const std::string&, const std::string& event) {
        if (event != "note_commit" || switched.exchange(true)) return;
        EXPECT_TRUE(consultation::switch_to(app, opened));
    });
    exam::ensure_take_consultation(app);
    shell.on_emit(nullptr);
    ASSERT_TRUE(switched);
    EXPECT_EQ(current_consultation(), opened) << "the doctor stays with the patient opened";
}

// The agent makes an exam's own consultation current while the doctor opens a patient's at that very moment (a
// note's card was left open, and the switch asks the page to commit it first; the doctor's click lands there): the
// doctor stays with the patient opened, whether the follower brings back a prepared exam or the doctor's own report
// of the page, or a take begins on a prepared exam after leaving another exam's consultation.
TEST_F(ExamFollowing, AnExamsConsultationIsNeverMadeCurrentOverThePatientTheDoctorOpensAtThatMoment) {
    enum class Road { follower_prepared, follower_own_report, take_on_prepared };
    for (auto road : {Road::follower_prepared, Road::follower_own_report, Road::take_on_prepared}) {
        SCOPED_TRACE(static_cast<int>(road));
        auto opened = consultation::start_titled(app, "DUPONT Marie");
        auto key = "exa:r" + std::to_string(static_cast<int>(road));
        auto url = "https://xplore.example/" + key;
        std::string exam_consultation;
        if (road == Road::follower_own_report) {
            exam_consultation = "rapport-" + key;
            server_holds(exam_consultation, url);
            server.on("findPageReports", [url, id = exam_consultation](const standin::Request& request) {
                return reports_of(request.json(), url, id);
            });
        } else {
            exam_consultation = consultation::start_titled(app, "MARTIN Paul");
            radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& all) {
                all.insert_or_assign(key, exam::Prepared{exam_consultation, "IRM genou droit", "MR", std::nullopt});
            });
        }
        consultation::leave(app);
        if (road == Road::take_on_prepared) {
            // The follower waited for a card while the page moved on from another exam, whose consultation is current.
            exam::mark_edl_detected(app);
            radiology::state_of(app).open_exam.set(exam::Shown{"exa:autre", "Radio du thorax"});
            exam::ensure_consultation(app);
            ASSERT_EQ(exam::active_exam_key(app), "exa:autre");
            radiology::state_of(app).open_exam.set(exam::Shown{key, "IRM genou droit", "MR"});
        }
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing = "n-1"; });
        // Leaving the other exam's consultation asks for the commit too: the doctor's click lands at the switch's.
        int commits_before_switch = road == Road::take_on_prepared ? 1 : 0;
        std::atomic<int> commits = 0;
        std::atomic<bool> switched = false;
        shell.on_emit([&](const std::string&, const std::string& event) {
            if (event != "note_commit" || commits++ != commits_before_switch) return;
            switched = true;
            EXPECT_TRUE(consultation::switch_to(app, opened));
        });
        if (road == Road::take_on_prepared) {
            exam::ensure_take_consultation(app);
        } else {
            show_exam(exam_at(key, url));
            ASSERT_TRUE(eventually([&] {
                clock.advance(std::chrono::seconds(1));
                return switched && settled();
            }));
        }
        shell.on_emit(nullptr);
        consultation::state_of(app).store.with([](consultation::Consultations& store) { store.editing.reset(); });
        ASSERT_TRUE(switched);
        EXPECT_EQ(current_consultation(), opened) << "the doctor stays with the patient opened";
        consultation::leave(app);
    }
}

// Another doctor signs in on the same agent and opens an exam that the first one dictated: the first doctor's
// consultation of that exam, which the agent still knows, never takes the new doctor's dictation, whether the page
// shows the exam again, a take begins on it or the exam is prepared.
TEST_F(ExamFollowing, AnotherAccountsConsultationOfAnExamIsNeverReused) {
    // The server lists no report of its own for either doctor.
    server.on("findPageReports", [](const standin::Request&) {
        return standin::Reply::json({{"reports", json::Json::array()}});
    });
    // What brings the exam back under the second doctor, once the follower has been held back by a card.
    enum class Reuse { followed, take, preparation };
    for (auto reuse : {Reuse::followed, Reuse::take, Reuse::preparation}) {
        SCOPED_TRACE(static_cast<int>(reuse));
        auto key = "exa:" + std::to_string(static_cast<int>(reuse));
        auto exam = exam_at(key, "https://xplore.example/" + key);
        sign_in_as("a@x.ch");
        show_exam(exam);
        ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == key && settled(); }));
        exam::ensure_consultation(app);
        auto first_doctors = current_consultation();
        ASSERT_TRUE(first_doctors);
        auto other = key + "-autre";
        show_exam(exam_at(other, "https://xplore.example/" + other));
        ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == other && settled(); }));
        ASSERT_EQ(current_consultation(), std::nullopt);

        sign_in_as("b@x.ch");
        if (reuse == Reuse::take) exam::ensure_consultation(app);  // The second doctor dictates on the other exam.
        if (reuse != Reuse::followed) widget::set_phase(app, widget::Failed{"Carte", std::string("Texte gardé.")});
        show_exam(exam);
        ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == key; }));
        if (reuse == Reuse::followed) {
            ASSERT_TRUE(eventually([&] { return settled(); }));
        } else {
            widget::set_phase(app, widget::Idle{});
        }
        if (reuse == Reuse::take) exam::ensure_take_consultation(app);
        if (reuse == Reuse::preparation) {
            log::Capture log;
            auto fills = server.count("fillRadiologyIndication");
            page.open(exam);
            exam::prepare(app);
            ASSERT_TRUE(eventually([&] { return server.count("fillRadiologyIndication") > fills; }));
            // The indication reaches the page through the extension in real time: the clock moves on only once it
            // is there, or on a slow machine the extension's time-out runs out first and its card stays.
            ASSERT_TRUE(eventually([&] { return log.contains("examen : indication insérée dans Xplore"); }))
                << log.text();
        }
        EXPECT_NE(current_consultation(), first_doctors);
        // The held-back follower looks again, once it sleeps: on a slow machine it may not have gone to sleep yet.
        ASSERT_TRUE(eventually([&] {
            clock.advance(std::chrono::seconds(1));
            return settled();
        }));
        EXPECT_NE(current_consultation(), first_doctors);
        consultation::leave(app);
    }
}

// Another doctor signs in while the server lists the reports of the exam's page: the first doctor's own report,
// listed as "mine" for the first doctor, is never opened as the new doctor's; the page is asked about again.
TEST_F(ExamFollowing, ReportsListedForTheAccountBeforeASignInAreAskedForAgain) {
    auto a = "https://xplore.example/a";
    server_holds("rapport-a", a);
    sign_in_as("a@x.ch");
    // The first doctor's report is listed as theirs; asked by the second doctor, the server lists nothing of theirs.
    auto asked = std::make_shared<std::atomic<int>>(0);
    hold(
        "findPageReports", [](const json::Json&) { return true; },
        [a, asked](const json::Json& body) {
            if ((*asked)++ == 0) return reports_of(body, a, "rapport-a");
            return standin::Reply::json({{"reports", json::Json::array()}});
        });
    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] { return server.count("findPageReports") == 1; }));
    ASSERT_NO_FATAL_FAILURE(answer_once_another_signed_in());
    EXPECT_NE(current_consultation(), "rapport-a");
    EXPECT_EQ(server.count("findPageReports"), 2);
    EXPECT_FALSE(radiology::state_of(app).exams.get().contains("exa:a"));
}

// Another doctor signs in while the first doctor's own report of the page is being read: the consultation read
// stays the first doctor's, so that the new doctor can neither open it nor dictate into it.
TEST_F(ExamFollowing, AReportReadForTheAccountBeforeASignInStaysThatAccounts) {
    auto a = "https://xplore.example/a";
    server_holds("rapport-a", a);
    sign_in_as("a@x.ch");
    auto asked = std::make_shared<std::atomic<int>>(0);
    server.on("findPageReports", [a, asked](const standin::Request& request) {
        if ((*asked)++ == 0) return reports_of(request.json(), a, "rapport-a");
        return standin::Reply::json({{"reports", json::Json::array()}});
    });
    hold(
        "getReport", [](const json::Json&) { return true; },
        [](const json::Json&) {
            return standin::Reply::json({{"report",
                                          {{"id", "rapport-a"},
                                           {"title", "rapport-a"},
                                           {"status", "pending"},
                                           {"createdAt", "2026-01-05T08:00:00.000Z"}}}});
        });
    show_exam(exam_at("exa:a", a));
    ASSERT_TRUE(eventually([&] { return server.count("getReport") == 1; }));
    ASSERT_NO_FATAL_FAILURE(answer_once_another_signed_in());
    EXPECT_EQ(server.count("findPageReports"), 2);
    EXPECT_NE(current_consultation(), "rapport-a");
    EXPECT_FALSE(consultation::switch_to(app, "rapport-a"));
}

class ExamPreparation : public RadiologyTest {
protected:
    ExamPreparation() {
        page.open(knee_exam());
        page.set_report("");
        show_exam(knee_exam());
        eventually([&] { return server.count("findPageReports") >= 1 && settled(); });
        server_chooses("IRM genou droit", "irm_genou");
    }
    void prepare_and_wait() {
        auto cards_before = server.count("selectTemplateForExam") + page.count("examInsertTake");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] {
            auto card = card_titled("Examen normal ?");
            return card && page.count("examInsertTake") > 0 &&
                   server.count("selectTemplateForExam") + page.count("examInsertTake") > cards_before;
        }));
    }
    // Starts a preparation whose choice of template the server holds until release().
    void prepare_while_the_server_chooses() {
        hold(
            "selectTemplateForExam", [](const json::Json&) { return true; },
            [](const json::Json&) {
                return standin::Reply::json({{"templateId", "irm_genou"}});
            });
        exam::prepare(app);
    }
    std::size_t uploads() { return server.count(standin::upload_route); }
    // A take begins while the server chooses the template, which then cannot go into the report; its card waits.
    void fail_the_template_during_a_take(const log::Capture& capture) {
        prepare_while_the_server_chooses();
        ASSERT_TRUE(eventually([&] { return server.count("selectTemplateForExam") == 1; }));
        widget::set_phase(app, widget::Recording{clock.now()});
        page.move_caret_on_next_writes(3);
        release();
        ASSERT_TRUE(eventually([&] { return capture.contains("examen : carte en attente"); }));
        clock.advance(std::chrono::seconds(3));
        EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase())) << "the take keeps the widget";
    }
    // From now on the server serves b@x.ch to the session signed in, as when an assistant changes doctors in the
    // web application; nothing has told the consultations yet. Static, so that a server handler may call it while
    // the fixture is being torn down.
    static void serve_another_account() {
        ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [](json::Json& settings) {
                        settings["account"] = "b@x.ch";
                        settings["namedAccount"] = "b@x.ch";
                    }).has_value());
    }
};

// The server came to serve another account while an exam was being prepared for a@x.ch: the preparation asks the
// server nothing more under that session, which would choose and fill the template for the other account, and
// makes no consultation for it. It stops: its preparing card closes, and no template is written into the report,
// offered, or made the mode.
TEST_F(ExamPreparation, AsksTheServerNothingOnceTheSessionServesAnotherAccount) {
    server.on("selectTemplateForExam", [](const standin::Request&) {
        if (AgentConfig::load().account == "a@x.ch") serve_another_account();
        return standin::Reply::json({{"templateId", "irm_genou"}});
    });
    // The account changes while the follower makes an exam's consultation, which the preparation waits for
    // before it chooses a template; or while the server chooses it, before the indication is filled.
    for (bool while_choosing : {false, true}) {
        SCOPED_TRACE(while_choosing ? "while the server chooses" : "before the server is asked");
        auto key = while_choosing ? "exa:2" : "exa:1";
        log::Capture capture;
        work_for("a@x.ch");
        page.open(knee_exam(key));
        page.set_report("");
        show_exam(knee_exam(key));
        // The event reaches the agent through the browser's link: its worker, once it runs, is waited for, else it
        // would follow the exam beside the preparation, asking the server under the account that the row changes.
        ASSERT_TRUE(eventually([&] { return capture.contains("examen ouvert : IRM genou droit") && settled(); }));
        auto selections = server.count("selectTemplateForExam");
        auto fills = server.count("fillRadiologyIndication");
        auto links = server.count("linkReportPage");
        auto uploaded = uploads();
        {
            std::unique_lock making(radiology::state_of(app).following, std::defer_lock);
            if (!while_choosing) making.lock();
            exam::prepare(app);
            ASSERT_TRUE(eventually([&] { return capture.contains("examen : IRM genou droit (MR)"); }));
            if (!while_choosing) serve_another_account();
        }
        ASSERT_TRUE(eventually([&] { return settled(); }));

        EXPECT_EQ(server.count("selectTemplateForExam"), selections + (while_choosing ? 1 : 0));
        EXPECT_EQ(server.count("fillRadiologyIndication"), fills);
        if (!while_choosing) {
            EXPECT_FALSE(radiology::state_of(app).exams.get().contains(key)) << "no consultation is made for it";
            EXPECT_EQ(server.count("linkReportPage"), links);
            EXPECT_EQ(uploads(), uploaded);
        }
        EXPECT_TRUE(capture.contains("examen : préparation abandonnée")) << capture.text();
        EXPECT_FALSE(card_titled("IRM genou droit")) << "its preparing card is closed";
        EXPECT_FALSE(card_titled("Examen normal ?"));
        EXPECT_EQ(page.count("examInsertTake"), 0);
        EXPECT_EQ(page.report_of(key), "");
        EXPECT_FALSE(radiology::state_of(app).prepared.get().has_value());
        EXPECT_FALSE(chablon::template_of_mode(app));
    }
}

// The configuration came to serve another account while the card waited for the take: the card is still the
// account's that prepared the exam, whose report « Insérer » never updates under the other session.
TEST_F(ExamPreparation, ItsFailureCardShownLateIsTheCardOfTheAccountThatPreparedTheExam) {
    log::Capture capture;
    work_for("a@x.ch");
    auto owner = account::recorded_for(AgentConfig::load());
    fail_the_template_during_a_take(capture);
    ASSERT_NO_FATAL_FAILURE(serve_another_account());
    ASSERT_TRUE(account::moved_away(owner, AgentConfig::load()));
    widget::set_phase(app, widget::Idle{});
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return std::holds_alternative<widget::Failed>(phase());
    }));
    auto card = widget::card(app).card;
    EXPECT_EQ(card.pending_report_id, current_consultation());
    EXPECT_EQ(app.state<flow::State>().pending->ids_for(card.revision), owner) << "the card went to b@x.ch";
}

TEST_F(ExamPreparation, GivesTheExamItsConsultationRequestTemplateIndicationAndCard) {
    prepare_and_wait();
    auto id = current_consultation();
    ASSERT_TRUE(id);
    auto title = consultation::with(app, *id, [](consultation::Consultation& record) { return record.title; });
    EXPECT_EQ(title, "DUPONT Jean · D-77");
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1 && uploads() == 1; }));
    EXPECT_EQ(json::string_at(server.last("linkReportPage")->json(), "url"), "https://xplore.example/exam/1");
    auto selection = server.last("selectTemplateForExam")->json();
    EXPECT_EQ(selection["indicationImage"]["mimeType"], "image/png");
    EXPECT_EQ(selection["modality"], "MR");

    EXPECT_EQ(page.report(), "**Indication**\n" + std::string(standin::scripted_indication) +
                                 "\n\n**Résultats**\nxxx\n\n**Conclusion**\nxxx");
    auto card = card_titled("Examen normal ?");
    EXPECT_EQ(card->text,
              "IRM genou droit · IRM du genou · indication écrite. « Oui » : rien d'autre à ajouter. Sinon, dictez : "
              "le modèle sera complété.");
    EXPECT_EQ(card->action, (consultation::CardAction{"Oui", "exam_normal_yes"}));
    EXPECT_FALSE(card_titled("IRM genou droit")) << "the preparing card is closed";
    EXPECT_EQ(chablon::template_of_mode(app)->id, "irm_genou");
}

// The « Oui » of the « Examen normal ? » card acts from the moment the card shows: the template held for the next
// take knows its card in the same step. Every view built while the card is on show finds the two together; the
// refreshes asked for just before the card are run as they come, so that the card's own is posted, not merged into
// one that waits already.
TEST_F(ExamPreparation, TheNormalExamCardNeverShowsBeforeItsTemplateKnowsIt) {
    auto& hooks = radiology::state_of(app).hooks;
    hooks.warm_up = [this, warm = hooks.warm_up] {
        if (warm) warm();
        shell.run_posted();
    };
    Guarded<std::vector<bool>> known;  // At each view with the card: whether its template knew it.
    shell.on_post([&] {
        auto card = card_titled("Examen normal ?");
        if (!card) return;
        auto prepared = radiology::state_of(app).prepared.get();
        known.with([&](auto& all) { all.push_back(prepared && prepared->card_id == card->id); });
    });
    prepare_and_wait();
    shell.on_post(nullptr);
    auto seen = known.get();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

// Another exam's preparation puts up its template just after this one's, before this one's card shows: the card does
// not become that template's, whose « Oui » would drop it for this exam, and it goes, as its own template did.
TEST_F(ExamPreparation, ItsCardNeverBecomesTheCardOfATemplatePreparedJustBeforeIt) {
    const chablon::PreparedChablon other{"exa:5678", "irm_genou", std::string(knee_example), std::nullopt};
    auto& hooks = radiology::state_of(app).hooks;
    // Warming the live session up is the last step before the card: the other preparation lands there.
    hooks.warm_up = [&app = app, other, warm = hooks.warm_up] {
        if (warm) warm();
        radiology::state_of(app).prepared.set(other);
    };
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") > 0 && settled(); }));
    EXPECT_EQ(radiology::state_of(app).prepared.get(), other) << "the other exam's template knows no card of this one";
    EXPECT_FALSE(card_titled("Examen normal ?"));
}

TEST_F(ExamPreparation, ASecondPreparationReusesWhatTheFirstMade) {
    prepare_and_wait();
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1 && uploads() == 1; }));
    auto first = current_consultation();
    page.set_report("");
    prepare_and_wait();

    EXPECT_EQ(current_consultation(), first);
    EXPECT_EQ(server.count("selectTemplateForExam"), 1) << "the known template is used again";
    EXPECT_EQ(server.count("linkReportPage"), 1);
    EXPECT_EQ(uploads(), 1) << "the request is attached once";
    EXPECT_EQ(server.count("fillRadiologyIndication"), 2);
    EXPECT_TRUE(page.report().starts_with("**Indication**\n" + std::string(standin::scripted_indication)));
}

// Only one template waits for the next take, with its « Examen normal ? » card. A later preparation, of the same
// exam or of the next patient's, puts up its own: the card of the template it replaces goes, whose « Oui » would
// have had nothing behind it and whose « dictez » would have written a second template beside the first.
TEST_F(ExamPreparation, ANewPreparationClosesTheCardOfTheTemplateItReplaces) {
    auto held_card = [&] {
        auto prepared = radiology::state_of(app).prepared.get();
        return prepared ? prepared->card_id : std::nullopt;
    };
    auto normal_cards = [&] {
        std::vector<std::string> ids;
        for (const auto& card : cards())
            if (card.title == "Examen normal ?") ids.push_back(card.id);
        return ids;
    };
    auto next_patient = knee_exam("exa:5678", "IRM genou gauche");
    next_patient["patient"] = "MARTIN Paul";
    for (const auto& next : {knee_exam(), next_patient}) {
        SCOPED_TRACE(next["examKey"].get<std::string>());
        chablon::forget(app);
        page.open(knee_exam());
        page.set_report("");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] { return held_card() && settled(); }));
        auto first = *held_card();

        page.open(next);
        page.set_report("");
        server_chooses(next["exam"], "irm_genou");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] { return held_card() && held_card() != first && settled(); }));

        EXPECT_EQ(normal_cards(), std::vector{*held_card()}) << "the replaced template's card stays";
        EXPECT_EQ(radiology::state_of(app).prepared.get()->exam_key, next["examKey"]);
    }
}

TEST_F(ExamPreparation, WithoutATemplateWritesTheFilledIndicationOnly) {
    server_chooses("IRM genou droit", "radio_thorax");  // A template without exam template text.
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return page.report().find("Indication de remplacement") != std::string::npos; }));
    EXPECT_EQ(page.report(), "**Indication**\n" + std::string(standin::scripted_indication));
    EXPECT_FALSE(card_titled("Examen normal ?"));
}

// The doctor opens the next patient's exam while the page is read: nothing of the exam read is made, attached or
// linked in front of the next patient, whose page the server would otherwise give that consultation back for.
TEST_F(ExamPreparation, StopsWhenTheNextExamIsOpenedWhileThePageIsRead) {
    log::Capture capture;
    auto next = knee_exam("exa:5678", "Radio du thorax");
    next["patient"] = "MARTIN Paul";
    page.open_after_context(next, "https://xplore.example/exam/2");
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return (settled() && page.count("openExam") == 1) || uploads() > 0; }));
    EXPECT_TRUE(capture.contains("examen : préparation abandonnée, la page montre un autre examen"));
    EXPECT_FALSE(radiology::state_of(app).exams.get().contains("exa:1234"));
    EXPECT_EQ(current_consultation(), std::nullopt);
    EXPECT_EQ(server.count("linkReportPage"), 0);
    EXPECT_EQ(uploads(), 0);
}

// The page told that it still shows the exam, then moved on to the next patient's exam, prepared earlier, whose
// consultation the follower made current before the preparation went on: the preparation stops, and the next
// patient's consultation stays current, never replaced by the exam read before.
TEST_F(ExamPreparation, StopsWhenTheFollowerTookTheNextExamJustAfterThePageWasRead) {
    log::Capture capture;
    auto next = knee_exam("exa:5678", "Radio du thorax");
    next["patient"] = "MARTIN Paul";
    next["pageUrl"] = "https://xplore.example/exam/2";
    auto theirs = consultation::start_titled(app, "MARTIN Paul");
    radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
        exams.insert_or_assign("exa:5678", exam::Prepared{theirs, "Radio du thorax", "CR", std::nullopt});
    });
    ASSERT_TRUE(consultation::leave_if_current(app, theirs));
    // The page answers that it shows the exam, and moves on at once; the answer comes once the follower is done.
    browser->set_script([this, next, theirs, moved = std::make_shared<bool>(false)](const json::Json& request) {
        auto answer = page.script()(request);
        if (request.value("op", "") == "openExam" && !std::exchange(*moved, true)) {
            page.open(next);
            show_exam(next);
            (void)eventually([&] { return current_consultation() == theirs; });
        }
        return answer;
    });
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return page.count("openExam") == 1 && settled(); }));

    EXPECT_TRUE(capture.contains("examen : préparation abandonnée, la page montre un autre examen")) << capture.text();
    EXPECT_EQ(current_consultation(), theirs);
    EXPECT_FALSE(radiology::state_of(app).exams.get().contains("exa:1234"));
    EXPECT_EQ(server.count("linkReportPage"), 0);
    EXPECT_EQ(uploads(), 0);
    EXPECT_FALSE(card_titled("IRM genou droit"));
}

// The consultation of the exam's earlier preparation is gone while another patient's is current: the exam gets a
// consultation of its own, so that its dictation never lands in the other patient's.
TEST_F(ExamPreparation, APreparationWhoseEarlierConsultationIsGoneMakesANewOne) {
    prepare_and_wait();
    ASSERT_TRUE(eventually([&] { return server.count("linkReportPage") == 1 && settled(); }));
    auto gone = *current_consultation();
    auto other = consultation::start_titled(app, "MARTIN Paul");
    consultation::state_of(app).store.with([&](consultation::Consultations& store) {
        std::erase_if(store.items, [&](const consultation::Consultation& record) { return record.id == gone; });
        std::erase_if(store.recent, [&](const consultation::ReportSummary& summary) { return summary.id == gone; });
    });
    server.store().with([&](standin::Store& store) { store.reports.erase(gone); });
    page.set_report("");

    prepare_and_wait();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    auto made = current_consultation();
    ASSERT_TRUE(made);
    EXPECT_NE(*made, other) << "the other patient's consultation does not take the exam";
    EXPECT_NE(*made, gone);
    EXPECT_EQ(consultation::with(app, *made, [](consultation::Consultation& record) { return record.title; }),
              "DUPONT Jean · D-77");
    EXPECT_EQ(radiology::state_of(app).exams.get().at("exa:1234").consultation_id, *made);
    EXPECT_EQ(server.count("linkReportPage"), 2) << "the new consultation is linked to the page";
}

// The template could not go into the report, and a take began meanwhile: the take keeps the widget, and the card
// that offers the template waits for its end. It stays only while the page shows its exam.
TEST_F(ExamPreparation, ItsFailureCardWaitsForATakeBegunMeanwhile) {
    log::Capture capture;
    fail_the_template_during_a_take(capture);
    widget::set_phase(app, widget::Idle{});
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return std::holds_alternative<widget::Failed>(phase());
    }));
    auto card = widget::card(app).card;
    EXPECT_EQ(std::get<widget::Failed>(card.phase).message,
              "IRM du genou n'a pas pu être inséré dans Xplore. Cliquez dans le compte rendu, puis « Insérer ».");
    EXPECT_TRUE(
        widget::pending_text(app).value_or("").starts_with("Indication\n" + std::string(standin::scripted_indication)));
    EXPECT_EQ(card.pending_report_id, current_consultation());
    EXPECT_TRUE(card.press_starts_take);

    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return settled();
    }));
    EXPECT_EQ(widget::pending_text(app), std::nullopt) << "the card went with its exam";
}

// The page shows the next exam just as the card goes up: its follower waits for the card's look at the exam in
// front, so that the card never shows this patient's document once the next exam's consultation took over.
TEST_F(ExamPreparation, ItsFailureCardIsNeverShownAfterTheNextExamTookOver) {
    log::Capture capture;
    LoggingThread follower("examen ouvert");
    auto& hooks = radiology::state_of(app).hooks;
    std::optional<std::string> exam_consultation, current_at_show;
    std::atomic<bool> armed{false};
    // Set before any worker runs. The race is placed once, on the first look after the take ended.
    hooks.show_card = [this, &exam_consultation, &current_at_show, &armed, &follower, show = hooks.show_card](
                          const std::string& message, const std::string& text,
                          const std::optional<std::string>& report_id, const account::RecordedFor& owner,
                          const std::string& exam_key) {
        if (armed.exchange(false)) {
            exam_consultation = current_consultation();
            show_exam(exam_at("exa:b", "https://xplore.example/b"));
            EXPECT_TRUE(
                eventually([&] { return current_consultation() != exam_consultation || follower.waits_on_a_lock(); }));
            current_at_show = current_consultation();
        }
        return show(message, text, report_id, owner, exam_key);
    };
    fail_the_template_during_a_take(capture);
    // The card's worker sleeps until its next look; the take ends meanwhile.
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(1)));
    widget::set_phase(app, widget::Idle{});
    armed = true;
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return !armed && settled();
    }));
    ASSERT_TRUE(exam_consultation);
    EXPECT_EQ(current_at_show, exam_consultation) << "the card went up in the next exam's consultation";
    EXPECT_EQ(widget::pending_text(app), std::nullopt) << "the card went with its exam";
}

// The page showed another exam before the take ended: no card offers the template left behind.
TEST_F(ExamPreparation, ItsFailureCardIsDroppedWhenTheExamIsLeftDuringTheTake) {
    log::Capture capture;
    fail_the_template_during_a_take(capture);
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] {
        auto shown = radiology::state_of(app).open_exam.get();
        return shown && shown->exam_key == "exa:b";
    }));
    widget::set_phase(app, widget::Idle{});
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return settled();
    }));
    // Never shown, or, when the card went up in the instant the page changed, taken down at once.
    EXPECT_TRUE(capture.contains("examen : carte non affichée, la page montre un autre examen") ||
                capture.contains("examen : carte retirée, la page montre un autre examen"))
        << capture.text();
    EXPECT_EQ(widget::pending_text(app), std::nullopt);
}

// The card keeps the document of its exam, the indication read from that patient's request in it: « Insérer » puts
// it at the caret only while the page shows that exam, also from the card of an insertion that did not land. The
// page may move on before the card is taken down, and the caret then stands in the next patient's report.
TEST_F(ExamPreparation, ItsFailureCardPutsTheDocumentOnlyIntoItsOwnExam) {
    const std::string other_exam_shown =
        "L'examen affiché n'est pas celui de cette dictée : revenez à l'examen dicté avant « Insérer », ou « Copier ».";
    auto insert = [&] { (void)shell.call("widget", "insert_pending", json::Json::object()); };
    auto refused = [&] {
        auto shown = phase();
        return std::holds_alternative<widget::Failed>(shown) &&
               std::get<widget::Failed>(shown).message == other_exam_shown;
    };
    auto shows = [&](const json::Json& exam) {
        show_exam(exam);
        return eventually([&] {
            auto shown = radiology::state_of(app).open_exam.get();
            return shown && shown->exam_key == exam["examKey"];
        });
    };
    page.move_caret_on_next_writes(3);
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<widget::Failed>(phase()); }));
    auto document = widget::pending_text(app);
    ASSERT_TRUE(document && document->find(standin::scripted_indication) != std::string::npos);

    ASSERT_TRUE(shows(exam_at("exa:b", "https://xplore.example/b")));
    insert();
    EXPECT_TRUE(refused()) << widget::log_name(phase());
    EXPECT_TRUE(desktop->pasted.get().empty()) << "the next patient's report got the document";

    ASSERT_TRUE(shows(knee_exam()));
    desktop->report.set(flow::PasteReport{.destination = "mousepad", .failure = flow::PasteReport::Failure::not_read});
    insert();
    ASSERT_TRUE(eventually([&] {
        auto shown = phase();
        return std::holds_alternative<widget::Failed>(shown) &&
               std::get<widget::Failed>(shown).message.starts_with("Aucun champ texte actif");
    })) << widget::log_name(phase());
    ASSERT_EQ(desktop->pasted.get().size(), 1u);

    ASSERT_TRUE(shows(exam_at("exa:b", "https://xplore.example/b")));
    desktop->report.set(flow::PasteReport{.destination = "mousepad"});
    insert();
    EXPECT_TRUE(refused()) << widget::log_name(phase());
    EXPECT_EQ(desktop->pasted.get().size(), 1u) << "the next patient's report got the document";
    EXPECT_EQ(widget::pending_text(app), document) << "the card still keeps it";
}

// The page moves on to the next patient's exam, prepared earlier with a template of its own, just as the preparation
// makes the template that the server chose the mode: here that step, past the preparation's last look at the page,
// waits on its look at the saved mode. The follower makes the next exam's consultation current with its template
// meanwhile; the template of the exam left never replaces it, which the next patient's take would begin with.
TEST_F(ExamPreparation, ItsTemplateNeverBecomesTheModeOfTheExamThePageMovedOnTo) {
    work_from_a_saved_template(app, radiologist_list());
    auto theirs = prepared_earlier(app, "exa:5678", "Scanner du crâne", "scanner_crane");
    prepare_while_the_server_chooses();
    ASSERT_TRUE(eventually([&] { return server.count("selectTemplateForExam") == 1; }));
    LoggingThread follower("examen ouvert : Scanner du crâne");
    {
        ParkedState parked(R"({"mode":"radio_thorax"})");
        release();
        ASSERT_TRUE(parked.wait_for_look());
        auto next = knee_exam("exa:5678", "Scanner du crâne");
        next["patient"] = "MARTIN Paul";
        show_exam(next);
        ASSERT_TRUE(eventually([&] {
            return (current_consultation() == theirs && mode_id(app) == "scanner_crane") || follower.waits_on_a_lock();
        }));
    }  // The preparation's look goes on.
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return settled();
    }));
    EXPECT_EQ(current_consultation(), theirs);
    EXPECT_EQ(mode_id(app), "scanner_crane") << "the next patient's take would begin with IRM du genou";
    EXPECT_FALSE(card_titled("Examen normal ?"));
}

// The page moves on just as the template is in the report and the live session warms up, the step before the
// « Examen normal ? » card: to the next patient's exam, prepared earlier, or to no exam. The card never goes into the
// next patient's consultation, where its « Oui » would act, nor starts a consultation of its own to show in.
TEST_F(ExamPreparation, ItsNormalExamCardNeverShowsOnceThePageMovedOn) {
    auto theirs = prepared_earlier(app, "exa:5678", "Radio du thorax", "radio_thorax");
    auto next = knee_exam("exa:5678", "Radio du thorax");
    next["patient"] = "MARTIN Paul";
    const std::pair<json::Json, std::optional<std::string>> cases[] = {
        {next, theirs},
        {json::Json{{"examKey", nullptr}}, std::nullopt},
    };
    auto& hooks = radiology::state_of(app).hooks;
    auto warm = hooks.warm_up;
    for (const auto& row : cases) {
        const auto& [moved_to, current_then] = row;
        SCOPED_TRACE(moved_to.dump());
        page.open(knee_exam());
        show_exam(knee_exam());
        ASSERT_TRUE(eventually([&] { return exam::shown_exam_key(app) == "exa:1234" && settled(); }));
        chablon::forget(app);
        page.set_report("");
        hooks.warm_up = [this, warm, row] {
            if (warm) warm();
            show_exam(row.first);
            (void)eventually([&] { return current_consultation() == row.second; });
        };
        auto writes = page.count("examInsertTake");
        exam::prepare(app);
        ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") > writes && settled(); }));
        hooks.warm_up = warm;
        EXPECT_EQ(current_consultation(), current_then) << "the card started a consultation to show in";
        EXPECT_FALSE(card_titled("Examen normal ?"));
    }
}

// The page moves on to the next patient's exam, prepared earlier, while the filled indication is written into the
// report: the notice that it went in is the exam left's, and never shows in the next patient's consultation.
TEST_F(ExamPreparation, ItsIndicationNoticeNeverLandsOnTheExamThePageMovedOnTo) {
    auto theirs = prepared_earlier(app, "exa:5678", "Radio du thorax", "radio_thorax");
    server_chooses("IRM genou droit", "radio_thorax");  // A template without exam template text.
    page.hold_writes();
    exam::prepare(app);
    EXPECT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    auto next = knee_exam("exa:5678", "Radio du thorax");
    next["patient"] = "MARTIN Paul";
    show_exam(next);
    EXPECT_TRUE(eventually([&] { return current_consultation() == theirs; }));
    page.release_writes();
    ASSERT_TRUE(eventually([&] {
        return settled() && page.report_of("exa:1234").find(standin::scripted_indication) != std::string::npos;
    }));
    EXPECT_EQ(current_consultation(), theirs);
    for (const auto& card : cards())
        EXPECT_FALSE(card.text == "IRM genou droit · indication insérée" && card.consultation == theirs)
            << "the next patient's consultation tells of this exam's indication";
}

// The doctor answers « Oui » just as the page moves on to the next patient's exam, prepared earlier with a template of
// its own, whose consultation the follower has made current by the time the answer comes: the answer is the exam
// left's, and never brings the saved mode back over the next patient's template, nor says written.
TEST_F(ExamPreparation, ItsYesNeverActsOnTheExamThePageMovedOnTo) {
    work_from_a_saved_template(app, radiologist_list());
    auto theirs = prepared_earlier(app, "exa:5678", "Scanner du crâne", "scanner_crane");
    prepare_and_wait();
    auto card = card_titled("Examen normal ?")->id;
    auto next = knee_exam("exa:5678", "Scanner du crâne");
    next["patient"] = "MARTIN Paul";
    show_exam(next);
    ASSERT_TRUE(eventually([&] { return current_consultation() == theirs && settled(); }));
    ASSERT_EQ(mode_id(app), "scanner_crane");

    chablon::accept_normal(app, card);
    EXPECT_EQ(mode_id(app), "scanner_crane") << "the next patient's take would begin with the saved mode";
    EXPECT_FALSE(std::holds_alternative<widget::Done>(phase()));
    auto held = radiology::state_of(app).prepared.get();
    EXPECT_TRUE(held && held->exam_key == "exa:1234") << "the knee exam's next take still finds its template";
}

// The page moves on to the next patient's exam just as the preparation, its template written into the report and
// past its last look at the page, makes that template the next take's: here that step waits for the lock of the
// template prepared. The follower leaves the exam's consultation meanwhile and puts the saved mode back; the template
// of the exam left never becomes the mode after that, which would write it into the next patient's report at the
// next take.
TEST_F(ExamPreparation, ItsTemplateIsNeverMadeTheNextTakesOnceThePageMovedOn) {
    auto& state = radiology::state_of(app);
    LoggingThread preparing("chablon : modèle « IRM du genou » préparé");
    LoggingThread follower("examen ouvert : Radio du thorax");
    std::promise<void> let_go;
    std::promise<void> held;
    std::jthread holding([&] {
        state.prepared.with([&](std::optional<chablon::PreparedChablon>&) {
            held.set_value();
            let_go.get_future().wait();
        });
    });
    held.get_future().wait();
    exam::prepare(app);
    EXPECT_TRUE(eventually([&] { return preparing.waits_on_a_lock(); }));
    auto events = state.exam_events.load();
    auto next = exam_at("exa:b", "https://xplore.example/b");
    next["exam"] = "Radio du thorax";
    show_exam(next);
    EXPECT_TRUE(eventually([&] { return state.exam_events.load() == events + 1; }));
    // The follower has ended, or waits for the preparation's step.
    EXPECT_TRUE(eventually([&] { return state.tasks.running() == 1 || follower.waits_on_a_lock(); }));
    let_go.set_value();
    holding.join();
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        return settled();
    }));
    EXPECT_FALSE(chablon::template_of_mode(app)) << "the next patient's take would write IRM du genou";
}

// The page moved on while the server chose the template: the preparation stops instead of writing into the next
// patient's report.
TEST_F(ExamPreparation, APreparationThatOutlivesItsExamStops) {
    log::Capture capture;
    prepare_while_the_server_chooses();
    ASSERT_TRUE(
        eventually([&] { return server.count("selectTemplateForExam") == 1 && card_titled("IRM genou droit"); }));
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return !current_consultation(); }));
    release();
    ASSERT_TRUE(eventually([&] { return capture.contains("préparation abandonnée"); }));
    EXPECT_FALSE(card_titled("IRM genou droit")) << "its preparing card is closed";
    EXPECT_FALSE(card_titled("Examen normal ?"));
    EXPECT_EQ(page.count("examInsertTake"), 0);
    EXPECT_FALSE(chablon::template_of_mode(app));
}

// The page moved on while the template was being written into the report: the template stays there, but it is
// neither the mode nor the template of the next take, and no card offers it for the next patient.
TEST_F(ExamPreparation, APreparationWhoseExamClosesDuringTheWriteStops) {
    log::Capture capture;
    page.hold_writes();
    exam::prepare(app);
    ASSERT_TRUE(eventually([&] { return page.count("examInsertTake") == 1; }));
    show_exam(exam_at("exa:b", "https://xplore.example/b"));
    ASSERT_TRUE(eventually([&] { return !current_consultation(); }));
    page.release_writes();
    ASSERT_TRUE(eventually([&] { return capture.contains("chablon : modèle « IRM du genou » préparé") && settled(); }));
    EXPECT_FALSE(card_titled("Examen normal ?"));
    EXPECT_FALSE(radiology::state_of(app).prepared.get().has_value());
    EXPECT_FALSE(chablon::template_of_mode(app));
    EXPECT_TRUE(capture.contains("examen : préparation abandonnée"));
}

}  // namespace
}  // namespace quorvel::testing
