// Replies of the server's functions: whatever JSON comes back, each reader gives a value or none, never a fault.
#include "base/json.hpp"
#include "core/api/account_requests.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/records/fill_plan.hpp"
#include "core/api/records/page_reports.hpp"
#include "core/api/records/patient.hpp"
#include "core/api/records/registry.hpp"
#include "core/api/records/reports.hpp"
#include "split.hpp"

namespace {

using namespace quorvel;

// Results are dropped: what is tested is that each reader returns at all on a value of any type,
// not only on an object.
void read_report(const json::Json& report) {
    (void)api::ReportSummary::from_json(report);
    (void)api::is_deleted(report);
    (void)api::report_notes(report);
    (void)api::report_attachments(report);
    (void)api::report_audios(report);
    (void)api::report_content(report);
    (void)api::shown_report(report);
}

// One value goes to every reader, so each also meets shapes that belong to another reply.
void read_reply(const json::Json& reply) {
    (void)api::PatientIdentity::read(reply);
    (void)api::parse_field_map(reply);
    (void)api::is_edl_radiology(reply);
    (void)api::is_diagnostic_radiology(reply);
    (void)api::read_page_reports(reply);
    (void)api::read_page_audio_reports(reply);
    (void)api::live_token_of(reply);
    (void)registry_fvsr::RegistryStep::from_json(reply);
    (void)api::Note::from_json(reply);
    (void)api::Attachment::from_json(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view of the fuzzer's buffer, not a copy. The fill plan reader takes this raw text, so it
    // also sees input that is not JSON; the other readers need a parsed value.
    auto text = fuzzing::as_text(data, size);
    (void)api::parse_fill_plan(text);
    auto reply = json::parse(text);
    if (!reply) return 0;
    read_report(*reply);
    read_reply(*reply);
    return 0;
}
