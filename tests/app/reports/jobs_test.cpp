// The bookkeeping of report jobs: pending audios, the report the doctor waits for, and what an ending job pastes.
#include "reports_fixture.hpp"

namespace quorvel::testing {
namespace {

class JobsTest : public ReportsTest {
protected:
    JobsTest() {
        for (const char* id : {"report-a", "report-b"})
            server.store().with([&](standin::Store& store) {
                store.reports[id] = {{"id", id}, {"status", "completed"}, {"content", std::string("Texte de ") + id}};
            });
    }
    std::vector<std::string> pasted_texts() {
        std::vector<std::string> texts;
        for (const auto& pasted : desktop->pasted.get()) texts.push_back(pasted.text);
        return texts;
    }
};

TEST_F(JobsTest, TheLastJobOfAWaitedReportPastesItAndOnlyThen) {
    EXPECT_FALSE(reports::wait_for(app, "report-a")) << "no job runs for it";
    EXPECT_FALSE(reports::waiting(app));
    auto first = reports::Job::start(app, "report-a");
    auto second = reports::Job::start(app, "report-a");
    EXPECT_EQ(reports::pending_audios(app, "report-a"), 2u);
    *first->flag() = true;
    EXPECT_EQ(reports::pending_audios(app, "report-a"), 1u);
    EXPECT_TRUE(reports::wait_for(app, "report-a"));
    first.reset();
    EXPECT_TRUE(reports::waiting(app));
    second.reset();
    EXPECT_FALSE(reports::waiting(app));
    EXPECT_FALSE(reports::busy(app, "report-a"));
    ASSERT_TRUE(eventually([&] { return !pasted_texts().empty(); }));
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Texte de report-a"});
}

TEST_F(JobsTest, AMovedTakeTakesTheWaitAlongAndNeverPastesTheOldPatientsReport) {
    auto job = reports::Job::start(app, "report-a");
    EXPECT_TRUE(reports::wait_for(app, "report-a"));
    job->move_to("report-b");
    EXPECT_FALSE(reports::busy(app, "report-a"));
    EXPECT_TRUE(reports::busy(app, "report-b"));
    EXPECT_EQ(reports::pending_audios(app, "report-b"), 1u);
    job.reset();
    ASSERT_TRUE(eventually([&] { return !pasted_texts().empty(); }));
    EXPECT_EQ(pasted_texts(), std::vector<std::string>{"Texte de report-b"});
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
