#pragma once
// Placement of takes by patient. The doctor dictates with a patient's record open in the browser; every take goes
// into that patient's consultation, whatever consultation was current when it began: it stays where it is when
// that consultation follows this patient (or follows nobody yet and takes the patient), moves to the patient's
// consultation of today, or to a new consultation named after the patient. A consultation of another day is never
// reopened, and namesakes whose birth dates differ are never taken for one another.
//
// A take is looked at up to twice: 265 s after it began, while it still records, and when it stops. The first
// look that finds a patient decides; the stop reuses that decision. A look that finds nobody, or no answer in
// time, leaves the take where it is. Each look is the take's own: an answer that comes too late is dropped and
// never reaches a later take.
//
// One report id a take. The slot of a take holds the consultation it records into; a move changes it there, in the
// take's streamed upload and in its kept copy together, and the take's report job uses what settle_recording
// returns. So the job, the audio and every request name one consultation, even when the doctor switched the
// widget to another one in mid-take.
//
// Locks, in this order: PLACING (one decision at a time, held across the patient lookup), SLOTS (the takes' slots
// and which one records), then the consultation store. None of them is held by the lookup's own thread.
//
// What the take control calls:
//   start         place_recording(app, {report, started_for, audio_id, streamed}) -> slot number
//   stop          recording_stopped(app) -> slot; settle_recording(app, slot) -> Settled (blocks: at most 6 s
//                 of lookup); the job runs for Settled::report; then discard_left(app, settled)
//   cancel        recording_placed(app)
//   not settled   placed_report(app, slot), then forget_placement(app, slot): a stopped take without a recording
//                 or a transcriber
//   live take     follow_patient(app, patient_on_screen(app)) from the live take's own thread
//   report jobs   reports_in_use(app) holds every slot's report
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/consultation/consultation.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "core/api/records/patient.hpp"

namespace quorvel::consultation {

using api::PatientIdentity;

// The decision, a pure function of what the store holds.

// The take's consultation keeps its patient, or takes this one (`adopts`) when it follows nobody yet or was
// started for the take.
struct Stay {
    bool adopts = false;
    bool operator==(const Stay&) const = default;
};
// Today's consultation of this patient.
struct MoveTo {
    std::string id;
    bool operator==(const MoveTo&) const = default;
};
// No consultation of today follows this patient: a new one, named after them.
struct StartNew {
    bool operator==(const StartNew&) const = default;
};
using Placement = std::variant<Stay, MoveTo, StartNew>;

// `present` is the take's consultation as the store holds it (none when it holds none); `started_here` says that
// the take is still in the consultation that was started for it; `today` holds the consultations created on
// today's local date, in store order.
Placement place(const PatientIdentity& on_screen, const Consultation* present, bool started_here,
                std::span<const Consultation> today);
// The first of today's consultations that follows this patient, provided every one that matches names the same
// patient as the first: an ambiguous patient reopens nothing.
std::optional<std::string> of_patient(std::span<const Consultation> today, std::string_view key);
// The key a consultation follows once this patient was placed into it: the fuller of two keys of one patient,
// else the patient's.
std::string key_after(const std::optional<std::string>& old_key, const std::string& on_screen);
// "Stay", "Adopt", "Reopen(\"{id}\")" or "New": for the log.
std::string describe(const Placement& placement);

// The placement's state.

// What placement needs of a take's streamed upload.
class Streamed {
public:
    virtual ~Streamed() = default;
    // Keeps every segment from leaving until release(), so that a move decided meanwhile takes them all along;
    // false, and nothing held, once a segment has left.
    virtual bool hold() = 0;
    virtual void release() = 0;
    // Points the segments still to come at another report; false once a segment has left under the old one.
    virtual bool retarget(const std::string& report_id) = 0;
};

using SlotNumber = std::uint64_t;

// What a take hands over when it starts recording.
struct TakeStart {
    std::optional<std::string> report;       // The consultation it records into; none outside any.
    std::optional<std::string> started_for;  // Set only when that consultation was started for this take.
    std::optional<std::string> audio_id;     // Its kept copy in the vault.
    std::shared_ptr<Streamed> streamed;      // Its streamed upload, for a streamed take.
};

enum class Decision { pending, kept, moved };

struct Slot {
    TakeStart take;  // `take.report` follows the take's moves.
    Decision decision = Decision::pending;
};

struct Slots {
    SlotNumber last = 0;
    std::map<SlotNumber, Slot> taken;  // Takes not yet finished with.
    std::optional<SlotNumber> active;  // The take recording now.
};

// Where a stopped take belongs now, and the consultation it left behind when it moved.
struct Settled {
    std::optional<std::string> report;
    std::optional<std::string> left;
};

// Reads the text of the browser page in front, blocking; none without a linked browser or when the page gives none.
// It holds what it reads and never the App: a lookup that its look gave up on may still be running at quit.
using PageReader = std::function<std::optional<std::string>()>;

// What placement asks of features beside it; start-up connects them and each may stay empty.
struct PlacementHooks {
    // The reader of the page in front as the browser is linked now, taken on the looking thread.
    std::function<PageReader()> page_reader;
    // A microphone or live take records now.
    std::function<bool()> take_recording;
    // A report job, a streamed upload or a kept copy still uses this report.
    std::function<bool(const std::string& report_id)> report_in_use;
};

struct Placing {
    PlacementHooks hooks;  // Set before the event loop runs.
    std::mutex placing;    // PLACING: one decision at a time.
    Guarded<Slots> slots;  // SLOTS.
};

// Registers the placement's state and names consultations after their documents once they are read again;
// before the event loop, after consultation::install.
Placing& install_placement(App& app);
Placing& placing_of(App& app);

// How long a take records before it is looked at, and how long each look may wait for the patient.
constexpr Duration look_after = std::chrono::seconds(265);
constexpr Duration look_limit_while_recording = std::chrono::seconds(12);
constexpr Duration look_limit_at_stop = std::chrono::seconds(6);

// The take control's side.

// Opens the slot of a take that starts recording and makes it the active one; a slot still active from an older
// take that never stopped is dropped. Starts the look at 265 s. Returns at once.
SlotNumber place_recording(App& app, TakeStart take);
// The slot of the take that recorded, no longer active.
std::optional<SlotNumber> recording_stopped(App& app);
// Drops the active slot: a cancelled take is never placed.
void recording_placed(App& app);
void forget_placement(App& app, std::optional<SlotNumber> slot);
// Blocks while a look decides: the consultation the slot's take records into now, where a look while it recorded
// may have moved it. None when the slot is gone.
std::optional<std::string> placed_report(App& app, std::optional<SlotNumber> slot);
// Blocks: decides the take unless the look while it recorded already did, then frees its slot. None without a
// slot, or when the slot is gone.
std::optional<Settled> settle_recording(App& app, std::optional<SlotNumber> slot);
// Drops, on a task, the consultation a moved take left when nothing uses it any more.
void discard_left(App& app, const Settled& settled);
// The reports that running takes and their jobs still use.
std::vector<std::string> reports_in_use(App& app);

// The decision and its effects.

// Blocks on the browser and the server. The patient whose record the browser shows.
std::optional<PatientIdentity> patient_on_screen(App& app);
// Blocks at most `limit` for the patient on screen; a late answer is dropped. One decision under PLACING.
void settle(App& app, SlotNumber slot, Duration limit, std::stop_token stop = {});
// Places the patient: `present` is the take's consultation, `started_in` the one started for it. Switches to a
// reopened or new consultation, notes the patient's key on the target and names it after the patient. The
// target, or none when the take is in no consultation and should stay there. A take that cannot move (`movable`
// false: its stream could not be held, a segment has left) leaves everything as it is unless the patient's place
// is the present consultation.
std::optional<std::string> follow(App& app, const PatientIdentity& patient, const std::optional<std::string>& present,
                                  const std::optional<std::string>& started_in, bool movable = true);
// For a live take: makes the patient's consultation current; without a patient nothing changes.
void follow_patient(App& app, const std::optional<PatientIdentity>& patient);

}  // namespace quorvel::consultation
