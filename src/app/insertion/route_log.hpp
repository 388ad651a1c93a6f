#pragma once
// The insertion log's entry of one route's attempt, which every route of this folder writes.
#include <string_view>

#include "app/flow/paste.hpp"
#include "base/clock.hpp"
#include "core/insertion_log/insertion_log.hpp"

namespace quorvel {
class App;
}

namespace quorvel::insertion {

// The entry of `outcome`, checked as `validation` (also its verify method), with the mode and timings of the take,
// its insertion counted from `started`.
InsertionLogEntry log_entry_of(App& app, const flow::Context& context, InsertionOutcome outcome,
                               std::string_view validation, TimePoint started);

}  // namespace quorvel::insertion
