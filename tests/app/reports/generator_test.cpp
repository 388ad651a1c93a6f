// The report writing against the stand-in server: what keeps polling, what ends it, and that an earlier report is
// never returned as the new one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/reports/generator.hpp"
#include "base/guarded.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"

namespace quorvel::testing {
namespace {

using standin::Reply;
using namespace std::chrono_literals;

const ReportTemplate consultation_template{.id = "consult", .name = "Consultation", .prompt = "Rédige."};

class GeneratorTest : public StandinTest {
protected:
    GeneratorTest() { standin::install_report_functions(server, {.clock = &clock, .writing_time = 6s}); }

    reports::ReportGenerator generator(bool on_server = false) {
        reports::ReportGenerator made{.api = api, .clock = clock, .on_server = on_server};
        made.timings.process_timeout = 300ms;  // A hung "processReport" ends in real time.
        return made;
    }

    // Shorthand for the test's own thread, where the fixture is alive; it goes through `this` to
    // reach the server, which the static overload takes as a parameter instead.
    void put_report(const std::string& id, json::Json report) { put_report(server, id, std::move(report)); }
    // For a handler, which may run while the fixture is being torn down and so must not reach it.
    static void put_report(standin::Server& server, const std::string& id, json::Json report) {
        report["id"] = id;
        // The assignment replaces the stored record as a whole, under the store's lock: a field
        // that the new JSON does not name, such as an earlier "audios" or "generationMeta", is
        // gone afterwards.
        server.store().with([&](standin::Store& store) { store.reports[id] = std::move(report); });
    }

    // Runs `work` on its own thread and moves the clock on by each poll's pause, calling `at_pause` with the
    // pause's number first, until it ends.
    template <class Work>
    auto run(Work work, const std::function<void(int pause)>& at_pause = {}) {
        // The task holds its own copy of `work`, but the lambdas given here capture the test's
        // locals by reference. `run` therefore stays until the task is ready, so that those locals
        // outlive the work.
        auto task = spawn("generation", [work](std::stop_token) { return work(); });
        for (int pause = 0; !task.ready();) {
            // With no one due to wake exactly 3 s from now, the loop goes round and looks at
            // `ready()` again. A task that ends without another pause is noticed that way, and the
            // clock does not move under work still in progress.
            if (!clock.await_wake_at(clock.now() + 3s, 10ms)) continue;
            // Called before the clock moves: what the callback puts on the server is already there
            // when the poll that follows this pause reads it. Pauses count from 0, so pause 2
            // comes when the clock has moved on by 6 s.
            if (at_pause) at_pause(pause);
            ++pause;
            clock.advance(3s);
        }
        return *task.wait();
    }

    TestClock clock;
    QuorvelApi api = api_for(server);
};

// A 502, a 524 or a time-out leaves open whether the writing began, so `process` goes on to read
// the report and returns the text it finds. A 500 is the server's own answer: it comes back as the
// error, without a single read of the report.
TEST_F(GeneratorTest, GatewayFailuresOfTheWritingRequestKeepPollingAndAServerErrorEndsIt) {
    auto hung = Reply::hang();
    struct Case {
        std::string what;
        Reply reply;
        bool polls;
    };
    for (const auto& [what, reply, polls] : std::vector<Case>{{"502", Reply::error(502, "passerelle"), true},
                                                              {"524", Reply::error(524, "délai"), true},
                                                              {"time-out", hung, true},
                                                              {"500", Reply::error(500, "panne"), false}}) {
        std::string id = "report-" + what;
        put_report(id, {{"status", "pending"}});
        server.script_next("processReport", reply);
        // The server counts requests over all the rows, so the 500 row can show that it read
        // nothing only by comparing with the count taken just before it.
        auto before = server.count("getReport");
        auto result = run([&] { return generator().process(id, consultation_template, std::nullopt); },
                          [&](int) {
                              // Put in again at each pause with the same content, so the first
                              // poll after pause 0 already finds the report completed.
                              put_report(id, {{"status", "completed"}, {"content", "Rapport écrit"}});
                          });
        if (polls) {
            ASSERT_TRUE(result) << what << ": " << result.error().text();
            EXPECT_EQ(*result, "Rapport écrit") << what;
        } else {
            ASSERT_FALSE(result) << what;
            EXPECT_EQ(result.error().as<AgentError::Http>()->status, 500) << what;
            EXPECT_EQ(server.count("getReport"), before) << what;
        }
    }
}

// The server holds a completed report before the rewrite is even asked for. Status "completed"
// alone therefore proves nothing: the rewrite has to tell the new text from the old one, or end
// with an error.
TEST_F(GeneratorTest, AnEarlierReportIsNoResultWhenTheWritingMayNotHaveHappened) {
    struct Case {
        std::string what;
        std::optional<Reply> asked;  // None: the stand-in takes the request.
        // What the server shows from the first pause on; empty leaves the old report untouched
        // until the generation gives up.
        std::string status_after;
        std::string expected_error;  // Empty: the new text comes back.
    };
    for (const auto& [what, asked, status_after, expected_error] : std::vector<Case>{
             {"lost request, then written", Reply::dropped(), "completed", ""},
             {"lost request, never written", Reply::dropped(), "", "génération trop longue (> 5 min)"},
             {"failed with the old text", std::nullopt, "failed", "génération échouée côté serveur"},
         }) {
        std::string id = "old-" + std::to_string(server.count("processReport"));
        put_report(id, {{"status", "completed"}, {"content", "Ancien rapport"}});
        if (asked) server.script_next("processReport", *asked);
        // The pause callback captures this plain reference, since a structured binding such as
        // `status_after` cannot be captured by a lambda before C++20.
        const std::string& after = status_after;
        auto result = run([&] { return generator(true).regenerate(id, consultation_template); },
                          [&](int pause) {
                              // The server's record changes once, at pause 0. In the row that is
                              // never written it does not change at all, and the polls run to the
                              // 5 minute limit: 300 s, or about 100 steps of 3 s, which the test
                              // clock passes without real waiting.
                              if (pause != 0 || after.empty()) return;
                              json::Json report = {{"status", after}, {"content", "Ancien rapport"}};
                              // Only the completed row gets a new text. The failed one keeps
                              // "Ancien rapport", so its error has to come from the status and the
                              // old content must not be handed back with it.
                              if (after == "completed") report["content"] = "Nouveau rapport";
                              put_report(id, report);
                          });
        if (expected_error.empty()) {
            ASSERT_TRUE(result) << what << ": " << result.error().text();
            EXPECT_EQ(*result, "Nouveau rapport") << what;
        } else {
            ASSERT_FALSE(result) << what << " gave " << *result;
            EXPECT_EQ(result.error().text(), expected_error) << what;
        }
    }
}

// Both rows start with a finished report on the server and spoil the reads that would tell it from
// a new one. The generation must then end with the error of the unreadable answer, since any text
// it returned could be the old one.
TEST_F(GeneratorTest, AnUnreadableReadOfTheReportNeverLetsTheEarlierOnePassForNew) {
    const auto unreadable = Reply::text("<html>Maintenance</html>", 200, "text/html");
    struct Case {
        std::string what;
        std::vector<Reply> reads;  // The first answers to "getReport", in order.
        bool streamed;
    };
    auto audio = api::AgentAudio::create(20'000, clock);
    // The rewrite meets the unreadable page at its first read. The streamed take first gets a 500,
    // which does not end it, and the unreadable answer to the next read is what does.
    for (const auto& row : std::vector<Case>{{"rewrite whose request is lost", {unreadable}, false},
                                             {"streamed take", {Reply::error(500, "panne"), unreadable}, true}}) {
        std::string id = "unreadable-" + std::to_string(server.count("getReport"));
        put_report(id, {{"status", "completed"},
                        {"content", "Ancien rapport"},
                        {"generationMeta", {{"finishedAt", "2026-01-05T08:00:00.000Z"}}}});
        for (const auto& read : row.reads) server.script_next("getReport", read);
        if (!row.streamed) server.script_next("processReport", Reply::dropped());
        // Built outside the lambda, which holds it by reference: the generator has to live until
        // `run` has returned.
        auto made = generator(true);
        auto result = run([&] {
            if (!row.streamed) return made.regenerate(id, consultation_template);
            reports::Registration registration;
            return made.generate_on_server(
                id, consultation_template, {audio, "p.wav"}, "fr", 0, [](const std::string&) {}, registration);
        });
        // A row that ends early may leave scripted replies unused, such as the dropped
        // "processReport" of the rewrite. Left in place, they would answer the requests of the
        // next row.
        server.clear_scripts("processReport");
        server.clear_scripts("getReport");
        // A text is a failure here whatever it says. The row is noted and skipped instead of
        // ending the test, so the other row still runs and `error()` is not asked of a result that
        // holds a value.
        if (result) {
            ADD_FAILURE() << row.what << " gave " << *result;
            continue;
        }
        EXPECT_EQ(result.error().text(), "getReport : réponse illisible") << row.what;
    }
}

// With its first read refused, the generation has no earlier "finishedAt" to compare with. The one
// that a later poll finds dates from before the take, and must not make "Ancien rapport" the
// result: the take is still transcribed and written.
TEST_F(GeneratorTest, StreamedTakeNeverTakesAFinishedAtThatWasAlreadyThereForNew) {
    put_report("streamed", {{"status", "completed"},
                            {"content", "Ancien rapport"},
                            {"generationMeta", {{"finishedAt", "2026-01-05T08:00:00.000Z"}}}});
    server.script_next("getReport", Reply::error(500, "panne"));  // The read beside the preparation.
    auto audio = api::AgentAudio::create(700'000, clock);
    std::vector<std::string> transcripts;
    auto result = run([&] {
        reports::Registration registration;
        return generator(true).generate_on_server(
            "streamed", consultation_template, {audio, "reports/streamed/audios/a.wav"}, "fr", 3,
            [&](const std::string& text) { transcripts.push_back(text); }, registration);
    });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, standin::scripted_report);
    // The callback fills this list on the task's thread, and it is read here once `run` has waited
    // for the task. One entry means that the transcript was handed over once, however many polls
    // saw it.
    EXPECT_EQ(transcripts, std::vector<std::string>{std::string(standin::scripted_transcript)});
    EXPECT_EQ(server.count("processReport"), 1u);
    // The 3 given to `generate_on_server` has to arrive unchanged as the number of segments in the
    // audio's registration.
    EXPECT_EQ(server.last("setReportAudio")->json()["audio"]["totalSegments"], 3);
}

// The registration of a streamed take's audio that the server refuses ends the take's writing with that error; one
// that a gateway lost may have reached the server, which goes on transcribing: the polls go on to their limit.
TEST_F(GeneratorTest, StreamedTakeEndsOnARefusedRegistrationOnlyAndPollsOnPastALostOne) {
    auto audio = api::AgentAudio::create(20'000, clock);
    for (int status : {400, 502}) {
        auto id = "registration-" + std::to_string(status);
        put_report(id, {{"status", "pending"}});  // Its audio is never transcribed.
        server.script_next("setReportAudio", Reply::error(status, "refus"));
        auto started = clock.now();
        auto result = run([&] {
            reports::Registration registration;
            return generator(true).generate_on_server(
                id, consultation_template, {audio, "p.wav"}, "fr", 2, [](const std::string&) {}, registration);
        });
        ASSERT_FALSE(result) << status;
        if (status == 400) {
            ASSERT_TRUE(result.error().as<AgentError::Http>()) << result.error().text();
            EXPECT_EQ(result.error().as<AgentError::Http>()->status, 400);
            EXPECT_LT(clock.now() - started, 600s);
        } else {
            EXPECT_EQ(result.error().text(), "transcription ou rédaction trop longue (> 10 min)");
            // The limit of 10 minutes is measured on the test clock: 600 s, or 200 steps of 3 s.
            // The refused registration has to end before that, the lost one not sooner.
            EXPECT_GE(clock.now() - started, 600s);
        }
        // No transcript ever appears in either case, so the agent has nothing to ask a writing
        // for, even while it polls to the limit.
        EXPECT_EQ(server.count("processReport"), 0u) << status;
    }
}

// How the end of the registration's own task weighs on the writing: a task that ended abnormally names what ended
// it, so that the card and the log say more than that something broke.
TEST(RegistrationOutcome, TellsWentThroughFromLostFromEndingTheWriting) {
    struct Case {
        std::string what;
        std::function<ApiResult<void>()> registration;
        // Three outcomes in one optional: true for a registration that went through, false for one
        // that may have been lost on the way, none for an error that ends the writing.
        std::optional<bool> registered;  // None: the writing ends with `error`.
        std::string error;
    };
    for (const auto& row : std::vector<Case>{
             {"accepted", [] { return ApiResult<void>{}; }, true, ""},
             {"time-out", [] { return ApiResult<void>(fail(AgentError::Timeout{95})); }, false, ""},
             {"network", [] { return ApiResult<void>(fail(AgentError::Network{"coupure"})); }, false, ""},
             {"gateway 502",
              [] {
                  return ApiResult<void>(fail(AgentError::Http{"setReportAudio", 502, std::nullopt}));
              },
              false, ""},
             {"gateway 524",
              [] {
                  return ApiResult<void>(fail(AgentError::Http{"setReportAudio", 524, std::nullopt}));
              },
              false, ""},
             {"refused 400",
              [] {
                  return ApiResult<void>(fail(AgentError::Http{"setReportAudio", 400, "refus"}));
              },
              std::nullopt, AgentError(AgentError::Http{"setReportAudio", 400, "refus"}).text()},
             {"ended abnormally", []() -> ApiResult<void> { throw std::runtime_error("mémoire épuisée"); },
              std::nullopt, "enregistrement de l'audio : mémoire épuisée"},
         }) {
        // The task gets its own copy of the row's function, which it may still be running while
        // the test goes on to `registration_outcome` without waiting for it.
        auto task = spawn("registration", [work = row.registration](std::stop_token) { return work(); });
        auto outcome = reports::registration_outcome(task);
        // This asks whether a value is expected, not whether it is true: the lost registrations
        // hold false and still take this branch. The same goes for `outcome`, whose bool is
        // compared separately.
        if (row.registered) {
            ASSERT_TRUE(outcome) << row.what << ": " << outcome.error().text();
            EXPECT_EQ(*outcome, *row.registered) << row.what;
        } else {
            ASSERT_FALSE(outcome) << row.what;
            EXPECT_EQ(outcome.error().text(), row.error) << row.what;
        }
    }
}

// What the server says of a streamed take's own audio: a failed or an empty transcription ends the writing, and
// only the first item of the take's audio counts.
TEST_F(GeneratorTest, StreamedTakeEndsOnAFailedOrEmptyServerTranscriptionOfItsOwnAudio) {
    auto audio = api::AgentAudio::create(20'000, clock);
    json::Json failed = {{"id", audio.id}, {"status", "failed"}};
    // The spaces around the text are deliberate: " Genou droit. " has to reach the callback as
    // "Genou droit.". By the same trimming " \n " becomes empty and counts as an empty
    // transcription, as does the number 12, which is no text.
    json::Json processed = {{"id", audio.id}, {"status", "processed"}, {"transcript", " Genou droit. "}};
    json::Json other_take = {{"id", "autre-prise"}, {"status", "failed"}};
    struct Case {
        std::string what;
        json::Json audios;
        std::string error;  // Empty: the report is written from the transcript.
    };
    // In the last row the failed item of another take is passed over because its id differs, then
    // the processed one is taken, and the failed item with the same id behind it changes nothing.
    for (const auto& row : std::vector<Case>{
             {"failed", json::Json::array({other_take, failed}), "transcription échouée côté serveur"},
             {"blank", json::Json::array({{{"id", audio.id}, {"status", "processed"}, {"transcript", " \n "}}}),
              "transcription vide"},
             {"not a text", json::Json::array({{{"id", audio.id}, {"status", "processed"}, {"transcript", 12}}}),
              "transcription vide"},
             {"first item only", json::Json::array({other_take, processed, failed}), ""},
         }) {
        std::string id = "heard-" + row.what;
        put_report(id, {{"status", "pending"}, {"audios", row.audios}});
        // Registered, the take's audio would be listed as the stand-in hears it, in place of the row's.
        server.script_next("setReportAudio", Reply::error(502, "passerelle"));
        auto asked = server.count("processReport");
        std::vector<std::string> transcripts;
        auto result = run([&] {
            reports::Registration registration;
            return generator(true).generate_on_server(
                id, consultation_template, {audio, "p.wav"}, "fr", 1,
                [&](const std::string& text) { transcripts.push_back(text); }, registration);
        });
        if (row.error.empty()) {
            ASSERT_TRUE(result) << row.what << ": " << result.error().text();
            EXPECT_EQ(*result, standin::scripted_report) << row.what;
            EXPECT_EQ(transcripts, std::vector<std::string>{"Genou droit."}) << row.what;
            EXPECT_EQ(server.count("processReport"), asked + 1) << row.what;
        } else {
            ASSERT_FALSE(result) << row.what << " gave " << *result;
            EXPECT_EQ(result.error().text(), row.error) << row.what;
            EXPECT_TRUE(transcripts.empty()) << row.what;
            EXPECT_EQ(server.count("processReport"), asked) << row.what;
        }
    }
}

// Once the server has transcribed a streamed take, the agent asks for the writing itself: at the first poll that
// finds the audio's registration through, and only 15 s after the transcript when a gateway lost the registration.
TEST_F(GeneratorTest, StreamedTakeAsksForTheWritingOnceItsAudioIsRegisteredOrItsGraceHasPassed) {
    auto audio = api::AgentAudio::create(20'000, clock);
    // Written by the server's handler and read by the test, hence the lock; the handler shares
    // ownership, so the value exists as long as the handler does.
    auto asked_at = std::make_shared<Guarded<std::optional<TimePoint>>>();
    server.on("processReport", [&server = server, &clock = clock, asked_at](const standin::Request& request) {
        auto id = json::string_at(request.json(), "reportId").value_or("");
        // Set before the report is completed: once the generation has returned that report, the
        // time of the request is certain to be there.
        asked_at->set(clock.now());
        put_report(server, id, {{"status", "completed"}, {"content", "Rapport écrit"}});
        return Reply::json({{"ok", true}});
    });
    for (bool lost : {false, true}) {
        std::string id = lost ? "grace-lost" : "grace-registered";
        put_report(id, {{"status", "pending"}});
        if (lost) server.script_next("setReportAudio", Reply::error(502, "passerelle"));
        // Both rounds share the handler, so the time left by the first must go, or the second
        // could be judged by it.
        asked_at->set(std::nullopt);
        std::optional<TimePoint> heard;
        // Declared outside the work, unlike in the other tests, because the pause callback waits
        // on it from the test's thread.
        reports::Registration registration;
        auto result = run(
            [&] {
                return generator(true).generate_on_server(
                    id, consultation_template, {audio, "p.wav"}, "fr", 1,
                    [&](const std::string&) { heard = clock.now(); }, registration);
            },
            [&, id](int pause) {
                // The third pause: the transcript goes in with the clock 6 s on, and the poll
                // after the next step, at 9 s, can hear it.
                if (pause != 2) return;
                // The registration has ended before the server transcribes the take, a few polls in.
                (void)registration.wait();
                put_report(id, {{"status", "pending"},
                                {"audios",
                                 json::Json::array(
                                     {{{"id", audio.id}, {"status", "processed"}, {"transcript", "Genou droit."}}})}});
            });
        ASSERT_TRUE(result) << lost << ": " << result.error().text();
        EXPECT_EQ(*result, "Rapport écrit");
        auto asked = asked_at->get();
        ASSERT_TRUE(heard && asked) << lost;
        if (lost) {
            // Polls come every 3 s, so the request belongs to the first one at or past the 15 s of
            // grace. Heard at 9 s, the transcript leads to a request at 24 s; a gap of 18 s would
            // mean that a poll was let pass.
            EXPECT_GE(*asked - *heard, std::chrono::seconds(15));
            EXPECT_LT(*asked - *heard, std::chrono::seconds(18));
        } else {
            // The poll that finds the transcript may come before the one that finds the registration ended.
            EXPECT_LE(*asked - *heard, std::chrono::seconds(3));
        }
    }
}

// The report is completed by the server while it takes the audio's registration, with a
// "finishedAt" that the pending report did not have. The polls accept that as the take's own
// result, and the agent asks for no writing.
TEST_F(GeneratorTest, StreamedTakeWrittenByTheServerItselfSendsNoWritingRequest) {
    put_report("by-itself", {{"status", "pending"}});
    auto audio = api::AgentAudio::create(20'000, clock);
    // The handler captures a reference to the server and uses the static `put_report`, so it does
    // not go through the fixture's `this`.
    server.on("setReportAudio", [&server = server](const standin::Request&) {
        put_report(server, "by-itself",
                   {{"status", "completed"},
                    {"content", "Écrit par le serveur"},
                    {"generationMeta", {{"finishedAt", "2026-01-05T09:00:00.000Z"}}}});
        return Reply::json({{"ok", true}});
    });
    auto result = run([&] {
        reports::Registration registration;
        return generator().generate_on_server(
            "by-itself", consultation_template, {audio, "p.wav"}, "fr", 0, [](const std::string&) {}, registration);
    });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, "Écrit par le serveur");
    EXPECT_EQ(server.count("processReport"), 0u);
}

}  // namespace
}  // namespace quorvel::testing
