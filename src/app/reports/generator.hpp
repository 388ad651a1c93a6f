#pragma once
// Has the server write the report of one dictation: makes sure the server report exists and knows the template,
// starts the writing ("processReport") and polls the report ("getReport") until its text is there, the server says
// it failed, or the time runs out. For a streamed take it also follows the server's transcription of the audio and
// starts the writing itself only when the server has not done it on its own.
//
// A text that was in the report before the writing began is never taken for the new report when the server may
// not have written one (a "processReport" lost on the network, a status "failed" or "error"), so that the doctor
// never receives an earlier report as this dictation's.
//
// Short-lived: built under the report's writing lock, dropped afterwards. Blocks on the server; any thread but the
// main one.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/reports/reports.hpp"
#include "base/json.hpp"
#include "base/task.hpp"
#include "core/api/records/attachments.hpp"

namespace quorvel::reports {

// The registration of a streamed take's audio under its report, which may still be under way when the server's
// report is back.
using Registration = Task<ApiResult<void>>;

// The take's audio as the server will find it.
struct StoredAudio {
    api::AgentAudio audio;
    std::string storage_path;
};

class ReportGenerator {
public:
    const QuorvelApi& api;
    Clock& clock;
    Timings timings;
    std::vector<api::Note> notes;  // Carried into a report created here.
    bool on_server = false;        // The report exists: prepare updates it.
    // Holds the consultation's save lock while the report's notes and attachments are rewritten.
    std::function<std::shared_ptr<void>()> hold_report = [] { return std::shared_ptr<void>(); };
    std::stop_token stop;

    // The report text before the writing: what no lost writing may return as its result.
    using Before = std::optional<std::string>;

    ApiResult<std::string> process(const std::string& report_id, const ReportTemplate& chosen, const Before& before);
    ApiResult<void> prepare(const std::string& report_id, const std::optional<std::string>& note,
                            const ReportTemplate& chosen);
    ApiResult<std::string> generate(const std::string& report_id, const std::string& transcript,
                                    const ReportTemplate& chosen, const std::string& language,
                                    const std::optional<StoredAudio>& audio);
    ApiResult<std::string> regenerate(const std::string& report_id, const ReportTemplate& chosen);
    // Writes a streamed take's report; `registration` is the registration of its audio, which the report may
    // outrun.
    ApiResult<std::string> generate_on_server(const std::string& report_id, const ReportTemplate& chosen,
                                              const StoredAudio& audio, const std::string& language,
                                              std::uint64_t segments,
                                              const std::function<void(const std::string&)>& on_transcript,
                                              Registration& registration);

private:
    ApiResult<json::Json> read_report(const std::string& report_id) const;
    ApiResult<Before> text_before(const std::string& report_id) const;
};

// Whether the server may have taken a request that failed so: a gateway that gave up, or an answer that never came.
bool may_have_reached(const AgentError& error);

// How a streamed take's audio registration ended, once its task is done: true when it went through, false when a
// gateway or the network lost it on the way (the server may have it: the polls go on without it), else the error
// that ends the writing, the failure's own text included when the task ended abnormally.
ApiResult<bool> registration_outcome(const Registration& registration);

// "generationMeta"."finishedAt" of a report, when it is a text.
std::optional<std::string> generation_finished_at(const json::Json& report);

}  // namespace quorvel::reports
