#pragma once
// Naming a consultation after its patient. A consultation that the agent started by itself has no meaningful
// title; once the patient is known, from the browser page or from the consultation's own documents, it takes the
// patient's name, in the widget at once and in the server report a moment later. A title that the doctor gave is
// kept, and a consultation named after one patient never takes a second patient's name.
#include <string>
#include <string_view>

#include "app/consultation/consultation.hpp"
#include "core/api/records/patient.hpp"

namespace quorvel {
class App;
}

namespace quorvel::consultation {

// Longest text of the documents sent to the server's patient recognition, in characters.
constexpr std::size_t most_document_characters = 20000;

// Gives the consultation the patient's name when it is untitled, or automatic and not yet named after a patient,
// then writes it to the server report on a task. Any thread.
void name_after_patient(App& app, const std::string& id, std::string_view name);
// Once every file of an untitled consultation that follows no patient has been read by the server, sends their
// text to the patient recognition on a task, once; a failed recognition is tried again after a later re-read.
void name_from_documents(App& app, const std::string& id);

// Blocking tasks, for tests and for the tasks above.

// Writes the name as the server report's title unless the report already carries another title and the
// consultation was not started by the agent.
void send_patient_name(App& app, const std::string& id, const std::string& name, bool automatic);
void recognise_documents(App& app, const std::string& id, const std::string& text);
// What a patient found in the consultation's files does: one that follows nobody yet follows them and takes their
// name; one that follows another patient keeps its title.
void named_in_documents(App& app, const std::string& id, const api::PatientIdentity& patient);

}  // namespace quorvel::consultation
