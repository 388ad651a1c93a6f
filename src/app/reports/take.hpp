#pragma once
// The flow hooks of a captured take; install() connects them.
#include <optional>
#include <string>

#include "app/flow/state.hpp"

namespace quorvel::reports {

flow::CaptureSink prepare_capture(App& app);
void capture_started(App& app, bool started);
flow::StoppedTake stop_capture(App& app);
void cancel_capture(App& app);
// On the stop task of a take stopped while nobody is signed in.
void keep_unsent(App& app, std::string wav, std::shared_ptr<void> take);
// On the take's stop task: placement settles, then the report job runs.
void hand_over(App& app, flow::Handover handover);
// The consultation of the take that records now.
std::optional<std::string> recording_report(App& app);

}  // namespace quorvel::reports
