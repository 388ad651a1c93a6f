// The template chosen for an exam, the dictation mode and the server: what a pick in the mode menu records for the
// exam in front, what the exam's template is, and how a new template list turns the exam features' checks on.
#include <unistd.h>

#include "app/radiology/parked_state.hpp"
#include "app/radiology/radiology_fixture.hpp"
#include "app/wiring/browser.hpp"
#include "base/log.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

constexpr std::string_view exam_key = "exa:1234";

class ExamTemplateChoice : public RadiologyTest {
protected:
    // The exam `exam_key` was prepared with `template_id`; its consultation is current when `current` says so.
    void prepared_exam(std::optional<std::string> modality, std::optional<std::string> template_id,
                       bool current = true) {
        auto consultation = consultation::start_titled(app, "DUPONT Jean · D-77");
        if (!current) consultation = "another consultation";
        radiology::state_of(app).exams.with([&](std::map<std::string, exam::Prepared>& exams) {
            exams[std::string(exam_key)] =
                exam::Prepared{consultation, "IRM genou droit", std::move(modality), std::move(template_id)};
        });
    }
    std::optional<std::string> recorded_template() {
        return radiology::state_of(app).exams.get().at(std::string(exam_key)).template_id;
    }
    AgentMode mode() { return app.state<modes::Modes>().mode.get(); }
};

// Only a pick of a listed template that the current exam does not carry yet is recorded, here and on the server,
// with the exam's own name and modality.
TEST_F(ExamTemplateChoice, APickedTemplateIsRecordedForTheCurrentExamOnly) {
    struct Case {
        std::string_view what;
        std::string picked;
        std::optional<std::string> modality;
        std::optional<std::string> recorded;
        bool current;
        std::optional<json::Json> request;  // None: the server is asked nothing.
        std::optional<std::string> recorded_after;
    };
    const Case cases[] = {
        {"another template", "radio_thorax", "MR", "irm_genou", true,
         json::Json{{"exam", "IRM genou droit"}, {"modality", "MR"}, {"chosenTemplateId", "radio_thorax"}},
         "radio_thorax"},
        {"a first template", "irm_genou", "MR", std::nullopt, true,
         json::Json{{"exam", "IRM genou droit"}, {"modality", "MR"}, {"chosenTemplateId", "irm_genou"}}, "irm_genou"},
        {"an exam without modality", "radio_thorax", std::nullopt, "irm_genou", true,
         json::Json{{"exam", "IRM genou droit"}, {"chosenTemplateId", "radio_thorax"}}, "radio_thorax"},
        {"plain dictation", "dictation", "MR", "irm_genou", true, std::nullopt, "irm_genou"},
        {"live dictation", "radiology_live", "MR", "irm_genou", true, std::nullopt, "irm_genou"},
        {"a template no longer listed", "gone", "MR", "irm_genou", true, std::nullopt, "irm_genou"},
        {"the template already recorded", "irm_genou", "MR", "irm_genou", true, std::nullopt, "irm_genou"},
        {"no exam's consultation in front", "radio_thorax", "MR", "irm_genou", false, std::nullopt, "irm_genou"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepared_exam(c.modality, c.recorded, c.current);
        auto before = server.count("selectTemplateForExam");
        exam::on_mode_chosen(app, c.picked);
        ASSERT_TRUE(eventually([&] { return settled(); }));
        EXPECT_EQ(recorded_template(), c.recorded_after);
        if (!c.request) {
            EXPECT_EQ(server.count("selectTemplateForExam"), before);
            continue;
        }
        ASSERT_EQ(server.count("selectTemplateForExam"), before + 1);
        EXPECT_EQ(server.last("selectTemplateForExam")->json(), *c.request);
    }
}

// Another doctor signed in over the session of the doctor whose exam is in front, and the agent has not left that
// exam's consultation yet: a pick then is never recorded on the server under the new doctor's account.
TEST_F(ExamTemplateChoice, APickIsNeverRecordedOnTheServerForAnotherAccountThanTheExams) {
    signed_in_typing("dr.martin@example.ch");
    account::load(app);
    prepared_exam("MR", "irm_genou");
    ASSERT_TRUE(config::edit(*paths::data_folder() / "config.json", [](json::Json& settings) {
                    settings["apiToken"] = "jeton-de-dr.keller";
                    settings["account"] = "dr.keller@example.ch";
                }).has_value());
    exam::on_mode_chosen(app, "radio_thorax");
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(server.count("selectTemplateForExam"), 0u);
}

// The server refuses the doctor's choice: the exam keeps it all the same, and the log says it was not recorded.
TEST_F(ExamTemplateChoice, AChoiceTheServerRefusesIsKeptHereAndLogged) {
    server.script_every("selectTemplateForExam", standin::Reply::error(500, "indisponible"));
    log::Capture capture;
    prepared_exam("MR", "irm_genou");
    exam::on_mode_chosen(app, "radio_thorax");
    ASSERT_TRUE(eventually([&] { return server.count("selectTemplateForExam") == 1 && settled(); }));
    EXPECT_EQ(recorded_template(), "radio_thorax");
    auto lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::Line& line) {
        return line.level == log::Level::warn && line.target == "quorvel_agent::exam" &&
               line.message.starts_with("examen : choix du médecin non enregistré : ");
    })) << capture.text();
}

// The template of the current exam is the list's template of that id, as long as the list holds it.
TEST_F(ExamTemplateChoice, TheExamsTemplateIsTheListedOneOfItsId) {
    EXPECT_FALSE(exam::template_of_current(app)) << "no exam in front";
    prepared_exam("MR", std::nullopt);
    EXPECT_FALSE(exam::template_of_current(app)) << "no template chosen";
    prepared_exam("MR", "irm_genou");
    EXPECT_EQ(exam::template_of_current(app), radiologist_list().templates.front());
    auto without = radiologist_list();
    without.templates.erase(without.templates.begin());
    modes::apply_list(app, without);
    EXPECT_FALSE(exam::template_of_current(app)) << "the list no longer holds it";
}

// A template chosen for an exam becomes the mode unless the saved mode is plain or live dictation; either way its
// name is answered. An id the list does not hold changes nothing.
TEST_F(ExamTemplateChoice, AnExamsTemplateBecomesTheModeUnlessDictationWasSaved) {
    const auto knee = AgentMode(AgentMode::Template{radiologist_list().templates.front()});
    const auto thorax = AgentMode(AgentMode::Template{radiologist_list().templates.back()});
    struct Case {
        std::string_view saved;
        std::optional<std::string> template_id;
        std::optional<std::string> answer;
        AgentMode mode_after;
    };
    const Case cases[] = {
        {"radio_thorax", "irm_genou", "IRM du genou", knee},  {"radiology_live", "irm_genou", "IRM du genou", thorax},
        {"dictation", "irm_genou", "IRM du genou", thorax},   {"radio_thorax", "gone", std::nullopt, thorax},
        {"radio_thorax", std::nullopt, std::nullopt, thorax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + " / " + c.template_id.value_or("none"));
        modes::save_state("mode", std::string(c.saved));
        app.state<modes::Modes>().mode.set(thorax);
        EXPECT_EQ(exam::apply_template(app, c.template_id), c.answer);
        EXPECT_EQ(mode(), c.mode_after);
    }
}

// Another account's list comes while an exam's template is being made the mode, its look at the saved mode held
// on a pipe in place of the state file: the template of the list before never becomes the mode over the new list.
TEST_F(ExamTemplateChoice, ANewAccountsListIsNeverGivenTheTemplateOfTheListBefore) {
    ParkedState parked(R"({"mode":"irm_genou"})");
    std::jthread applying([&] { (void)exam::apply_template(app, "irm_genou"); });
    ASSERT_TRUE(parked.wait_for_look());

    auto other = radiologist_list();
    other.viewer_email = "autre@example.ch";
    other.templates = {ReportTemplate{.id = "scanner_crane", .name = "Scanner du crâne", .prompt = "Crâne."}};
    std::atomic<pid_t> arriving = 0;
    std::atomic<bool> arrived = false;
    std::jthread list([&] {
        arriving = ::gettid();
        modes::apply_list(app, other);
        arrived = true;
    });
    EXPECT_TRUE(eventually([&] { return arrived || (arriving.load() != 0 && waits_on_a_lock(arriving.load())); }));
    parked.feed();
    applying.join();
    list.join();

    EXPECT_EQ(app.state<modes::Modes>().templates.get().viewer_email, other.viewer_email);
    EXPECT_TRUE(mode() == AgentMode::resolve(modes::saved_mode_for(other), other))
        << "the new list's own mode, not « " << modes::template_name(app).value_or("") << " »";
}

// Another account's list comes just as a take's start asks for the exam template of the mode: here the list's
// arrival, the new list installed and its mode not yet, waits on its look at the saved mode. The answer is never the
// template of the list before, the other account's, which the take would write into the report.
TEST_F(ExamTemplateChoice, TheModesExamTemplateIsNeverTheListBeforesOnceANewListCame) {
    app.state<modes::Modes>().mode.set(AgentMode::Template{radiologist_list().templates.front()});
    ASSERT_TRUE(chablon::template_of_mode(app));
    auto other = radiologist_list();
    other.viewer_email = "autre@example.ch";
    other.templates = {ReportTemplate{.id = "scanner_crane", .name = "Scanner du crâne", .prompt = "Crâne."}};
    ParkedState parked(R"({"mode":"radiology_live"})");
    std::jthread list([&] { modes::apply_list(app, other); });
    ASSERT_TRUE(parked.wait_for_look());
    std::atomic<pid_t> looking = 0;
    std::atomic<bool> looked = false;
    std::optional<ReportTemplate> answer;
    std::jthread look([&] {
        looking = ::gettid();
        answer = chablon::template_of_mode(app);
        looked = true;
    });
    EXPECT_TRUE(eventually([&] { return looked || (looking.load() != 0 && waits_on_a_lock(looking.load())); }));
    parked.feed();
    list.join();
    look.join();
    EXPECT_FALSE(answer) << "« " << answer.value_or(ReportTemplate{}).name << " » of the list before";
}

// However many template lists say EDL in one run, the doctor is told once that the extension is not linked, 20 s
// after the first.
TEST_F(ExamTemplateChoice, AMissingExtensionIsToldOnceAfterTheFirstEdlList) {
    browser.reset();
    ASSERT_TRUE(eventually([&] {
        auto handle = app.state<wiring::Browser>().current.get();
        return !handle || !handle->connected();
    }));
    log::Capture capture;
    auto told = [&] {
        auto lines = capture.lines();
        return std::count_if(lines.begin(), lines.end(), [](const log::Line& line) {
            return line.level == log::Level::warn && line.message == "examen : extension Quorvel non reliée";
        });
    };
    auto edl = radiologist_list();
    edl.edl_radiology = true;
    auto deadline = clock.now() + std::chrono::seconds(20);
    modes::apply_list(app, edl);
    modes::apply_list(app, edl);
    ASSERT_TRUE(clock.await_wake_at(deadline));
    clock.advance(std::chrono::seconds(19));
    EXPECT_EQ(told(), 0);
    clock.advance(std::chrono::seconds(1));
    // A second check would still be asleep here, or would have told it twice.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(told(), 1) << capture.text();
}

// Dictation goes to the current consultation's exam, else to the exam that the page shows, but only while the exam
// features are on.
TEST_F(ExamTemplateChoice, DictationGoesToTheCurrentExamElseToTheShownOneWhileTheFeaturesAreOn) {
    radiology::state_of(app).open_exam.set(exam::Shown{.exam_key = "exa:shown", .exam = "Radio du thorax"});
    EXPECT_FALSE(exam::available(app));
    EXPECT_EQ(exam::active_exam_key(app), std::nullopt) << "the features are off";
    prepared_exam("MR", std::nullopt);
    EXPECT_EQ(exam::active_exam_key(app), exam_key) << "the current consultation's exam";
    consultation::leave(app);
    radiology::state_of(app).edl_detected = true;
    EXPECT_EQ(exam::active_exam_key(app), "exa:shown");
    radiology::state_of(app).open_exam.set(exam::Shown{.exam_key = "", .exam = "Compte rendu"});
    EXPECT_EQ(exam::active_exam_key(app), std::nullopt) << "the page shows no exam";
}

// Another thread changes whether the exam features are on just as a template list, having looked at them, lets
// Ctrl+Alt+E go or grabs it: the shortcut ends held exactly while the features are on.
TEST_F(ExamTemplateChoice, TheShortcutFollowsTheFeaturesChangedWhileAListIsApplied) {
    auto& hooks = radiology::state_of(app).hooks;
    const auto enable = hooks.enable_shortcut;
    const auto disable = hooks.disable_shortcut;
    auto held = [&] { return app.state<wiring::Shortcuts>().exam_registered.load(); };
    auto edl = radiologist_list();
    edl.edl_radiology = true;
    {
        SCOPED_TRACE("the page shows the radiology system while a list without EDL turns the features off");
        page.open(knee_exam());
        bool once = true;
        hooks.disable_shortcut = [&] {
            if (std::exchange(once, false)) exam::mark_edl_detected(app);  // On the bridge's thread, just then.
            disable();
        };
        modes::apply_list(app, radiologist_list());
        EXPECT_TRUE(exam::available(app));
        EXPECT_TRUE(held());
        auto before = page.count("examContext");
        press(wiring::GlobalShortcut::prepare_exam);
        EXPECT_TRUE(eventually([&] { return page.count("examContext") == before + 1; }))
            << "Ctrl+Alt+E prepares it once";
    }
    {
        SCOPED_TRACE("a list without EDL lands while an EDL list grabs the shortcut");
        radiology::state_of(app).edl_detected = false;
        hooks.disable_shortcut = disable;
        modes::apply_list(app, radiologist_list());
        ASSERT_FALSE(held());
        bool once = true;
        hooks.enable_shortcut = [&] {
            if (std::exchange(once, false)) modes::apply_list(app, radiologist_list());
            enable();
        };
        modes::apply_list(app, edl);
        EXPECT_FALSE(exam::available(app));
        EXPECT_FALSE(held());
    }
}

}  // namespace
}  // namespace quorvel::testing
