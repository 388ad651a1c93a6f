#pragma once
// What the report jobs ask of the consultations: the consultation a dictation goes into, the take's audio in its
// panel, and a server report opened as a consultation.
#include <optional>
#include <string>
#include <vector>

#include "core/api/records/attachments.hpp"
#include "core/api/records/audio.hpp"

namespace quorvel {
class App;
}

namespace quorvel::consultation {

struct Dossier {
    std::string id;
    bool on_server = false;
    std::vector<api::Note> notes;
};

// Blocks on the server: saves (creates) the consultation first. With `requested`, that consultation when the
// store holds it; without, the current one unless it is an empty draft.
std::optional<Dossier> for_dictation(App& app, const std::optional<std::string>& requested);
// Lists the take's audio with its transcript in the consultation's panel until the server lists it.
void add_local_audio(App& app, const std::string& id, const api::AgentAudio& audio, const std::string& transcript);
// Blocks on the server. Puts the report into the store as a consultation, unless the store or the history holds it
// already; false when it cannot be read, is deleted, or nobody is signed in.
bool hold_report(App& app, const std::string& id);
// The same, and makes it the current consultation.
bool open_report(App& app, const std::string& id);

}  // namespace quorvel::consultation
