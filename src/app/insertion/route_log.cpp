/*
 * Assembles one attempt's log entry from the context's timings and two clock readings: wall time
 * dates it, the other clock measures it.
 */
#include "app/insertion/route_log.hpp"

#include "app/app.hpp"
#include "app/flow/flow.hpp"

namespace quorvel::insertion {

InsertionLogEntry log_entry_of(App& app, const flow::Context& context, InsertionOutcome outcome,
                               std::string_view validation, TimePoint started) {
    auto entry = InsertionLogEntry::make(outcome, validation, app.clock().wall_now());
    entry.verify_method = std::string(validation);
    entry.mode = context.mode;
    entry.transcribe_ms = context.transcribe_ms;
    entry.generate_ms = context.generate_ms;
    entry.record_ms = context.record_ms;
    // Measured at this call, so it belongs after the insertion has ended.
    entry.insert_ms = flow::whole_ms(app.clock().now() - started);
    return entry;
}

}  // namespace quorvel::insertion
