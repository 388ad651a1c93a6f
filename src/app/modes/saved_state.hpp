#pragma once
// "state.json": the few facts of the user interface that outlive a restart (the chosen mode, whether setup and
// the tour were done, the login-item choice ...), one compact JSON object beside config.json. Every write is a
// read-modify-write under the folder's file lock and replaces the file atomically, so writers on several threads
// or processes never lose each other's keys and a reader never sees half a file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}

namespace quorvel::modes {

// Beside config.json; none when there is no data folder.
std::optional<std::filesystem::path> state_path();

// Sets one key (null included, which reads like a missing key). Never fails visibly: without a data folder, or
// when the file cannot be written, the value is simply not remembered. Any thread; blocks on the file lock.
void save_state(std::string_view key, const json::Json& value);
// Sets every key of the object `values` in one write: keys that only mean something together are never found apart,
// by a reader or after a crash. The same guarantees otherwise.
void save_states(const json::Json& values);
// A copy of the key's value, read afresh; null when the file or the key is missing or the file is not an object.
json::Json saved_state(std::string_view key);

// The saved "mode" when it is a string.
std::optional<std::string> saved_mode_key();
// The saved mode when it still counts for this list: always for a radiologist; for anyone else only while the
// web application's default template is the one in force when the mode was chosen.
std::optional<std::string> saved_mode_for(const TemplateList& list);

// Whether the saved mode, resolved against the shared list, is plain or live dictation.
bool saved_is_live(App& app);
// Puts the saved mode (or the base mode) into the shared mode; refreshes the widget when it changed.
void apply_saved(App& app);
// apply_saved, then, for accounts other than radiologists, follows the web application's selected template.
void restore_saved(App& app);
// A report was written into a consultation: a radiologist goes back to live dictation after a template report.
void after_report(App& app);

}  // namespace quorvel::modes
