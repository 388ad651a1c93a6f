#pragma once
// What the history panel asks of the server: a search of every report by its text, the deletion of the reports
// the doctor selected, and consultations prepared in advance for the appointments of a day. Each blocks on the
// server: run them on a task, never on the main thread. Their failures are French texts for the page.
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel {
class App;
}

namespace quorvel::consultation {

// One consultation to prepare: the patient's name, the appointment's time (kept as its creation time) and an
// optional note.
struct Appointment {
    std::string name;
    std::string iso;
    std::optional<std::string> note;
    bool operator==(const Appointment&) const = default;
};

// The server's work of the history's commands ends, as a network failure, soon after `stop` is asked.

// The ids of the reports that match, in the server's order.
Result<std::vector<std::string>, std::string> search_reports(App& app, std::string_view query,
                                                             std::stop_token stop = {});
// Deletes them one after the other; a failure is logged and the others go on. The number deleted. A consultation
// that a take records into, or whose dictation is on its way to it, is spared: the others go, and the answer is
// the French text that says why it stays.
Result<std::size_t, std::string> delete_on_server(App& app, const std::vector<std::string>& ids,
                                                  std::stop_token stop = {});
// Takes deleted reports out of the store and the history list; the open one among them is left.
void delete_reports(App& app, const std::vector<std::string>& ids);
// Creates the reports in the given order and stops at the first failure; then reloads the history. Appointments
// that an earlier, failed call created are skipped, so that a retry makes no duplicates. The number
// created.
Result<std::size_t, std::string> create_prepared(App& app, const std::vector<Appointment>& appointments,
                                                 std::stop_token stop = {});

}  // namespace quorvel::consultation
