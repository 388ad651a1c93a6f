// The bookkeeping of report jobs: pending audios, the report the doctor waits for, and what an ending job pastes.
#include <latch>
#include <optional>
#include <thread>

#include "app/menus/menus.hpp"
#include "app/modes/modes.hpp"
#include "app/reports/dossier.hpp"
#include "core/config/agent_config.hpp"
#include "reports_fixture.hpp"

namespace quorvel::testing {
namespace {

// Holds the lock of one part of the jobs' bookkeeping on a thread of its own until released: whatever needs that
// lock stops exactly there meanwhile.
template <class T>
class Holding {
public:
    explicit Holding(Guarded<T>& guarded)
        : thread_([this, &guarded] {
              guarded.with([this](T&) {
                  held_.count_down();
                  release_.wait();
              });
          }) {
        held_.wait();
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    ~Holding() { release(); }
    void release() {
        if (!std::exchange(released_, true)) release_.count_down();
    }

private:
    std::latch held_{1};
    std::latch release_{1};
    bool released_ = false;
    std::jthread thread_;
};

class JobsTest : public ReportsTest {
protected:
    JobsTest() {
        for (const char* id : {"report-a", "report-b"})
            server.store().with([&](standin::Store& store) {
                store.reports[id] = {{"id", id}, {"status", "completed"}, {"content", std::string("Texte de ") + id}};
            });
    }
    // The doctor waits only for the report of the consultation open in the widget, and a moved take's consultation
    // is the one the widget follows: an open consultation whose server report has a text.
    std::string open_with_text(std::string_view title) {
        auto id = open_consultation(title);
        server.store().with([&](standin::Store& store) {
            store.reports[id]["status"] = "completed";
            store.reports[id]["content"] = "Texte de " + id;
        });
        return id;
    }
    // A consultation with material whose report an earlier generation still writes, `earlier` holding its writing
    // lock, and a rewrite with the « Lettre » template picked behind that generation.
    std::string rewrite_behind_a_writer(std::unique_lock<std::mutex>& earlier) {
        const ReportTemplate letter{.id = "lettre", .name = "Lettre", .prompt = "Écris une lettre."};
        app.state<modes::Modes>().templates.set(TemplateList{.templates = {consultation_template, letter}});
        use_template();
        auto id = open_consultation("Patient");
        consultation::add_local_audio(app, id, api::AgentAudio{.id = "audio-1"}, "Douleur thoracique.");
        earlier = std::unique_lock(*reports::writing_lock(app, id));
        menus::on_menu(app, "mode:lettre");
        shell.run_posted();
        return id;
    }
    std::vector<std::string> pasted_texts() {
        std::vector<std::string> texts;
        for (const auto& pasted : desktop->pasted.get()) texts.push_back(pasted.text);
        return texts;
    }
};

// A mode picked in the menu writes the open consultation's report again with its template, but never replaces a
// written report of a doctor who is not a radiologist, nor touches a consultation without material.
TEST_F(JobsTest, PickingAnotherTemplateRewritesTheConsultationsReportWhenItHoldsMaterial) {
    const ReportTemplate letter{.id = "lettre", .name = "Lettre", .prompt = "Écris une lettre."};
    app.state<modes::Modes>().templates.set(TemplateList{.templates = {consultation_template, letter}});
    struct Case {
        const char* name;
        bool material;
        bool written;
        const char* picked;
        bool rewritten;
    };
    const std::vector<Case> cases{
        {"material, not written", true, false, "mode:lettre", true},
        {"written", true, true, "mode:lettre", false},
        {"no material", false, false, "mode:lettre", false},
        {"same template again", true, false, "mode:consult", false},
        {"plain dictation", true, false, "mode:dictation", false},
    };
    for (const auto& c : cases) {
        use_template();
        auto id = open_consultation(c.name);
        if (c.material) consultation::add_local_audio(app, id, api::AgentAudio{.id = "audio-1"}, "Douleur thoracique.");
        if (c.written) consultation::written(app, id);
        auto rewrites = [&] {
            std::size_t count = 0;
            for (const auto& request : server.received("setReport"))
                if (auto body = json::parse(request.body);
                    body && json::string_at(*body, "reportId") == id && body->contains("reportPrompts"))
                    ++count;
            return count;
        };
        menus::on_menu(app, c.picked);
        shell.run_posted();
        if (c.rewritten) {
            EXPECT_TRUE(drive([&] { return written(id) && !reports::busy(app, id); })) << c.name;
            EXPECT_EQ(rewrites(), 1u) << c.name;
        } else {
            EXPECT_FALSE(reports::busy(app, id)) << c.name;
            reports::stop_all(app);
            EXPECT_EQ(rewrites(), 0u) << c.name;
        }
    }
}

// A rewrite asked for before the doctor inserted the report by hand, and still waiting for an earlier writer, gives
// way: the inserted text stays the report's content.
TEST_F(JobsTest, ARewriteAskedBeforeTheDoctorsOwnTextDoesNotOverwriteIt) {
    std::unique_lock<std::mutex> earlier;
    auto id = rewrite_behind_a_writer(earlier);
    ASSERT_TRUE(reports::busy(app, id));

    std::atomic<bool> stored{false};
    std::jthread store([&] {
        EXPECT_TRUE(flow::store_inserted_text(app, flow::Context{.mode = "manual"}, id, "Texte relu"));
        stored = true;
    });
    ASSERT_TRUE(eventually([&] { return reports::stores_of(app, id) == 1; }));
    earlier.unlock();
    ASSERT_TRUE(drive([&] { return stored && !reports::busy(app, id); }));
    std::vector<std::string> contents;
    for (const auto& request : server.received("setReport"))
        if (auto body = json::parse(request.body); body && json::string_at(*body, "reportId") == id) {
            if (body->contains("reportPrompts")) contents.emplace_back("rewrite");
            if (auto content = json::string_at(*body, "content"); content && !content->empty())
                contents.push_back(*content);
        }
    EXPECT_EQ(contents, std::vector<std::string>{"Texte relu"});
}

// A rewrite waits behind the report's other writers; by the time it may write, the server may serve another account
// (an assistant went on to another doctor in the web application): the report is that account's no longer, and
// nothing is asked of it.
TEST_F(JobsTest, ARewriteThatWaitedWhileTheAccountChangedWritesNothing) {
    work_for("a@x.ch");
    std::unique_lock<std::mutex> earlier;
    auto id = rewrite_behind_a_writer(earlier);
    ASSERT_TRUE(reports::busy(app, id));
    work_for("b@x.ch");
    earlier.unlock();
    ASSERT_TRUE(drive([&] { return !reports::busy(app, id); }));
    EXPECT_EQ(server.count("processReport"), 0u);
    for (const auto& request : server.received("setReport"))
        EXPECT_FALSE(json::parse(request.body).value_or(json::Json()).contains("reportPrompts")) << request.body;
}

TEST_F(JobsTest, TheLastJobOfAWaitedReportPastesItAndOnlyThen) {
    auto report = open_with_text("Dupont");
    EXPECT_FALSE(reports::wait_for(app, report)) << "no job runs for it";
    EXPECT_FALSE(reports::waiting(app));
    auto first = reports::Job::start(app, report);
    auto second = reports::Job::start(app, report);
    EXPECT_EQ(reports::pending_audios(app, report), 2u);
    *first->flag() = true;
    EXPECT_EQ(reports::pending_audios(app, report), 1u);
    EXPECT_TRUE(reports::wait_for(app, report));
    first.reset();
    EXPECT_TRUE(reports::waiting(app));
    second.reset();
    EXPECT_FALSE(reports::waiting(app));
    EXPECT_FALSE(reports::busy(app, report));
    ASSERT_TRUE(eventually([&] { return !pasted_texts().empty(); }));
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Texte de " + report});
}

// A consultation's report is read from the server before it goes in, whether the doctor waited for its job or
// asked with the report button; a doctor who opens another consultation meanwhile has the next patient's record in
// front, and the report stays in its own consultation.
TEST_F(JobsTest, AConsultationsReportIsNotPastedOnceAnotherConsultationWasOpenedDuringItsRead) {
    for (bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "waited for its job" : "asked with the report button");
        auto report = open_with_text("Dupont");
        // The re-read that follows the consultation's creation reads the report too: it goes by before the valve,
        // which is there for the read of the report to insert.
        ASSERT_TRUE(eventually([&] {
            for (const auto& request : server.received("getReport"))
                if (request.json().value("reportId", "") == report) return true;
            return false;
        }));
        hold_search(report);
        if (waited) {
            auto job = reports::Job::start(app, report);
            ASSERT_TRUE(reports::wait_for(app, report));
            job.reset();
        } else {
            ASSERT_EQ(rejection(*shell.call("widget", "insert_report_button")), "");
        }
        ASSERT_TRUE(std::holds_alternative<widget::Loading>(phase())) << widget::log_name(phase());
        ASSERT_TRUE(search_held());
        auto next = open_with_text("Martin");
        ASSERT_EQ(consultation::current_id(app), next);
        open_search();
        ASSERT_TRUE(drive([&] { return !std::holds_alternative<widget::Loading>(phase()); }));
        EXPECT_TRUE(std::holds_alternative<widget::Idle>(phase())) << widget::log_name(phase());
        EXPECT_TRUE(pasted_texts().empty());
    }
}

TEST_F(JobsTest, AMovedTakeTakesTheWaitAlongAndNeverPastesTheOldPatientsReport) {
    auto patient = open_with_text("Martin");
    auto left = open_with_text("Consultation du matin");
    auto job = reports::Job::start(app, left);
    EXPECT_TRUE(reports::wait_for(app, left));
    job->move_to(patient);
    ASSERT_TRUE(consultation::switch_to(app, patient));  // The widget follows the patient on screen.
    EXPECT_FALSE(reports::busy(app, left));
    EXPECT_TRUE(reports::busy(app, patient));
    EXPECT_EQ(reports::pending_audios(app, patient), 1u);
    job.reset();
    ASSERT_TRUE(eventually([&] { return !pasted_texts().empty(); }));
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Texte de " + patient});
}

// The doctor asks for the report of the consultation that a take is leaving for the patient's, just as it leaves:
// the wait is answered either way, and the widget never shows a wait that no end of a job will take.
TEST_F(JobsTest, AWaitAskedWhileATakeMovesIsNeverLeftUnanswered) {
    auto patient = open_with_text("Martin");
    auto left = open_with_text("Consultation du matin");
    auto job = reports::Job::start(app, left);
    ASSERT_TRUE(reports::wait_for(app, left));
    auto& background = reports::state_of(app).background;
    {
        std::optional<std::jthread> move;  // Joined last, once nothing holds it back.
        Holding waits(background.waiting);
        move.emplace([&] { job->move_to(patient); });
        // The job counts under the patient's consultation, and the move now needs the wait.
        ASSERT_TRUE(eventually([&] { return reports::pending_audios(app, patient) == 1; }));
        Holding flags(background.flags);
        waits.release();
        ASSERT_TRUE(eventually([&] { return background.waiting.get() == std::optional<std::string>(patient); }));
        (void)reports::wait_for(app, left);  // Accepted only while the consultation left still has the job.
        flags.release();
    }
    EXPECT_FALSE(reports::busy(app, left));
    job.reset();
    EXPECT_FALSE(reports::waiting(app));
}

TEST_F(JobsTest, AFailedJobClearsTheWaitInsteadOfPastingAnOldReport) {
    auto job = reports::Job::start(app, "report-a");
    EXPECT_TRUE(reports::wait_for(app, "report-a"));
    job->failed();
    job.reset();
    EXPECT_FALSE(reports::waiting(app));
    EXPECT_EQ(server.count("getReport"), 0u);
    EXPECT_TRUE(pasted_texts().empty());
}

}  // namespace
}  // namespace quorvel::testing
