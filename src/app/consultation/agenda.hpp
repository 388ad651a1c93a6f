#pragma once
// Reading the appointments of a day from a picture of the agenda: a zone of the screen captured on the spot, or a
// screenshot, photo or PDF chosen in a file dialog. The server reads the picture; the page shows what it found for
// checking, then prepares the consultations. Nothing is kept: the picture lives for the length of one reading.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel {
class App;
}

namespace quorvel::consultation {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // Without the dot.
};

// What the reading needs of the desktop; start-up connects them. Both block their caller until the doctor is
// done, and are called on a task, never on the main thread.
struct AgendaHooks {
    // Lets the doctor select a zone of the screen: its JPEG bytes, none when cancelled, or the error's text.
    std::function<Result<std::optional<std::string>, std::string>()> capture_screen;
    // A dialog for one file: the chosen path (or a "file:" address), none when it was closed without a choice or
    // `stop` was asked first.
    std::function<std::optional<std::string>(const std::string& title, const FileFilter& filter, std::stop_token stop)>
        choose_file;
};

// The picture of the agenda and its MIME type.
struct AgendaPicture {
    std::string bytes;
    std::string mime_type;
};

// A local path of a dialog's answer; none for an address of another host or scheme.
std::optional<std::string> local_path_of(std::string_view chosen);
// The MIME type sent for a chosen file: that of an attachment by its extension, else "application/octet-stream".
std::string agenda_mime_type(std::string_view path);

// "capture" reads the screen, any other source a chosen file. The server's list of "appointments", null when the
// doctor cancelled, or the failure's text; a reply without the list is a failure, as the page takes null for a
// cancel. Blocks on the doctor and the server; `stop` ends the wait for the file's dialog, as a cancel, and the
// server's reading, as a failure.
Result<json::Json, std::string> read_agenda(App& app, std::string_view source, std::stop_token stop = {});

}  // namespace quorvel::consultation
